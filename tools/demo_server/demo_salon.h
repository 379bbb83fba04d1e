#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <memory>

#include "core/clock.h"
#include "core/json_text.h"

// The demo salon as a library: the program serves it over HTTP, and tests that need a server
// which keeps orders, payments, days and sessions as a salon's does run it in their process.
namespace corvanta::demo {

struct SalonRequest {
  QByteArray method;
  QString path;  // decoded, without the query
  QUrlQuery query;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  QByteArray header(const QByteArray& name) const {
    for (const auto& h : headers) {
      if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return {};
  }
};

struct SalonReply {
  int status = 200;
  Json body;  // null: no body
};

// The till's REST API under "/api/v1/pos" over an in-memory salon read from the built-in
// fixture; with a state file, what it holds is kept between runs.
class Salon {
 public:
  struct Options {
    // Keeps a second payment of a sale beside the first, and lets splits and merges of paid,
    // merged or cancelled sales through, as a permissive server does.
    bool lenient = false;
    QString statePath;
  };

  explicit Salon(Clock clock, QString statePath = {});
  Salon(Clock clock, Options options);
  ~Salon();
  Salon(const Salon&) = delete;
  Salon& operator=(const Salon&) = delete;

  SalonReply handle(const SalonRequest& request);
  void setPublicUrl(const QString& url);
  // Printed at start for the person running the demo; tokens are never printed.
  QString welcome() const;
  // A catalogue picture, as PNG bytes.
  static QByteArray picture(int seed);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace corvanta::demo
