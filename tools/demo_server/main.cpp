// The demo salon server: the salon of demo_salon.h over HTTP, so a newcomer can run the till end
// to end without a real server. Development only.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTcpServer>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "demo_salon.h"

// Runs the demo salon as an HTTP server for the till. The options are checked first, then one
// Salon is built and a single handler turns each HTTP request into a SalonRequest and its
// SalonReply back into HTTP. The port is bound after that, because the public URL given to the
// salon needs the real port number. Requests are answered once the event loop runs at the end. Bad
// options exit with 2, a failed start or bind with 1.
int main(int argc, char** argv) {
  using namespace corvanta::demo;
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Serveur de salon de démo pour la caisse."));
  parser.addHelpOption();
  const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (0 : libre)."),
                                      QStringLiteral("N"), QStringLiteral("0"));
  const QCommandLineOption bindOption(QStringLiteral("bind"), QStringLiteral("Adresse d'écoute."),
                                      QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption stateOption(QStringLiteral("state"),
                                       QStringLiteral("Fichier JSON où garder l'état."),
                                       QStringLiteral("FILE"));
  const QCommandLineOption portFileOption(
      QStringLiteral("port-file"),
      QStringLiteral("Fichier du port : le port qu'il garde sert encore s'il est libre, "
                     "et le port pris y est écrit."),
      QStringLiteral("FILE"));
  parser.addOptions({portOption, bindOption, stateOption, portFileOption});
  parser.process(app);

  bool portOk = false;
  const uint port = parser.value(portOption).toUInt(&portOk);
  const QHostAddress address(parser.value(bindOption));
  // An address that is not a literal IP, such as a host name, parses to null and is refused. The
  // range check keeps the later quint16 cast exact: 70000 would otherwise wrap to 4464.
  if (!portOk || port > 65535 || address.isNull()) {
    std::fprintf(stderr,
                 "usage: corvanta_demo_server --port N [--bind 127.0.0.1] [--state FILE] "
                 "[--port-file FILE]\n");
    return 2;
  }

  // Declared before the server, so it is destroyed after it: the handler below holds a reference
  // to this pointer.
  std::unique_ptr<Salon> salon;
  try {
    salon = std::make_unique<Salon>(corvanta::systemClock(), parser.value(stateOption));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Démarrage impossible : %s\n", error.what());
    return 1;
  }

  QHttpServer server;
  // No route is registered, so every request lands in this handler.
  server.setMissingHandler(
      [&salon](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        SalonRequest r;
        // The enum key is spelled like "Get"; upper case gives the HTTP spelling compared below.
        r.method = QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                  int(request.method())))
                       .toUpper();
        r.path = request.url().path();
        r.query = request.query();
        r.headers = request.headers();
        r.body = request.body();
        // At most four digits, so the number stays within 0 to 9999 and toInt cannot overflow.
        static const QRegularExpression kPicture(QStringLiteral("^/demo/images/(\\d{1,4})\\.png$"));
        // Pictures are answered without going through handle(); another method on the same path
        // still does.
        if (const QRegularExpressionMatch m = kPicture.match(r.path);
            m.hasMatch() && r.method == "GET") {
          responder.write(Salon::picture(m.captured(1).toInt()), "image/png");
          return;
        }
        const SalonReply reply = salon->handle(r);
        const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
        // A null body sends the status alone, with no JSON "null" behind it.
        if (reply.body.is_null()) {
          responder.write(status);
        } else {
          responder.write(QByteArray::fromStdString(reply.body.dump()), "application/json", status);
        }
      });
  // A till paired with this salon keeps its token only for this exact address: the port of the
  // last run serves again while it is free.
  const QString portFile = parser.value(portFileOption);
  quint16 actual = 0;
  // A port named on the command line wins over the kept one; the file is then only written.
  if (!portFile.isEmpty() && port == 0) {
    QFile kept(portFile);
    bool keptOk = false;
    // A missing or unreadable file leaves keptOk false, and a free port is picked below.
    const uint keptPort = kept.open(QIODevice::ReadOnly)
                              ? QString::fromLatin1(kept.readAll()).trimmed().toUInt(&keptOk)
                              : 0;
    if (keptOk && keptPort > 0 && keptPort <= 65535) {
      actual = server.listen(address, quint16(keptPort));
      if (actual == 0) {
        std::fprintf(stderr,
                     "Le port %u de la dernière fois est pris : un autre est choisi, la caisse "
                     "demandera un nouvel appairage.\n",
                     keptPort);
      }
    }
  }
  // Reached with 0 when no kept port was tried or its bind failed. Asking for port 0 lets the
  // system choose, and listen() returns the number chosen.
  if (actual == 0) actual = server.listen(address, quint16(port));
  if (actual == 0) {
    std::fprintf(stderr, "Écoute impossible sur %s:%u.\n", qPrintable(address.toString()), port);
    return 1;
  }
  // The address the till should use; a wildcard bind is still reached through the loopback.
  const QString host = address == QHostAddress::AnyIPv4 || address == QHostAddress::Any
                           ? QStringLiteral("127.0.0.1")
                       : address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                           : address.toString();
  const QString url = QStringLiteral("http://%1:%2").arg(host).arg(actual);
  if (!portFile.isEmpty()) {
    // The old file is replaced only on commit, so a failed write keeps the former port. Failure is
    // only reported; the server still runs.
    QSaveFile kept(portFile);
    if (!kept.open(QIODevice::WriteOnly) || kept.write(QByteArray::number(actual) + '\n') < 0 ||
        !kept.commit()) {
      std::fprintf(stderr, "Port non gardé dans %s.\n", qPrintable(portFile));
    }
  }
  salon->setPublicUrl(url);
  std::fprintf(stderr, "%s", qPrintable(salon->welcome()));
  std::fflush(stderr);
  std::printf("listening on %s\n", qPrintable(url));
  // A piped stdout is buffered, so without the flush a program waiting for this line would not see
  // it while the loop runs.
  std::fflush(stdout);
  return app.exec();
}
