/*
 * Runs the dialogs that several screens use: language, offline confirmation and network
 * diagnostics. Each builds its content first, then awaits the dialog's closing. Since pages,
 * dialogs and the registry can go away during an await, the code holds them through `QPointer` and
 * checks again after resuming, while services and strings are kept alive by shared pointers.
 */
#include "ui/shell/shared_dialogs.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "data/local/settings_repository.h"
#include "i18n/fixed_texts.h"
#include "net/network_diagnostics.h"
#include "net/sync_health.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/overlay_dialog.h"

namespace corvanta {

namespace {

// The order here is the order of the rows; the dialog matches a row to its code by index.
const std::array<QString, 3> kLanguages{QStringLiteral("fr"), QStringLiteral("ar"),
                                        QStringLiteral("en")};

}  // namespace

QCoro::Task<> showLanguageDialog(QWidget* context, ServiceRegistry& registry) {
  std::shared_ptr<SettingsRepository> settings = registry.settingsProvider.shared();
  std::shared_ptr<const AppStrings> strings = registry.stringsProvider.shared();
  // Shared between the row handlers, which write it, and this coroutine, which reads it after the
  // dialog has closed and its rows may be gone.
  auto chosen = std::make_shared<QString>(registry.localeProvider.value());

  auto* dialog = new OverlayDialog(context, true);
  dialog->setObjectName(QStringLiteral("languageDialog"));
  dialog->setTitle(strings->language());
  QList<QPushButton*> rows;
  for (const QString& code : kLanguages) {
    auto* row = new QPushButton(dialog->card());
    row->setObjectName(QStringLiteral("languageRow_") + code);
    row->setProperty("variant", QStringLiteral("outlined"));
    dialog->body()->addWidget(row);
    rows.append(row);
  }
  auto redraw = [rows, chosen] {
    // With "ar" chosen the rows read "FR", "AR   ✓" and "EN".
    for (int i = 0; i < int(kLanguages.size()); ++i) {
      const bool marked = kLanguages[i] == *chosen;
      rows[i]->setText(kLanguages[i].toUpper() + (marked ? QStringLiteral("   ✓") : QString()));
      rows[i]->setProperty("checked", marked);
    }
  };
  for (int i = 0; i < int(kLanguages.size()); ++i) {
    // A tap only moves the mark. Nothing is stored or applied before the save button closes the
    // dialog.
    QObject::connect(rows[i], &QPushButton::clicked, dialog,
                     [chosen, redraw, code = kLanguages[i]] {
                       *chosen = code;
                       redraw();
                     });
  }
  redraw();
  // An invalid value is also what a dismissal sends, so cancelling and dismissing end the same
  // way; only the save button carries a valid one.
  dialog->addAction(strings->cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  QPushButton* save = dialog->addAction(strings->save(), QVariant(true), true);
  save->setObjectName(QStringLiteral("saveButton"));

  // Both may be destroyed while the dialog is open, and the plain references would then dangle.
  QPointer<ServiceRegistry> alive(&registry);
  QPointer<QWidget> shownOn(context);
  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  if (!result || !alive) co_return;
  const QString code = *chosen;
  try {
    auto storing = settings->setLocale(code);
    co_await storing;
  } catch (...) {
    // The language stays as it was; the person sees why.
    showActionFailed(shownOn, *strings, QStringLiteral("langue"), std::current_exception());
    co_return;
  }
  // The write suspended this coroutine as well, so the earlier check no longer holds.
  if (!alive) co_return;
  // Set only after the write succeeded, so the window never shows a language that was not stored.
  // Joined pages listen to this provider and redraw their texts.
  registry.localeProvider.set(code);
}

QCoro::Task<bool> confirmOfflineMode(QWidget* context, const AppStrings& strings) {
  // The question holds its own copies of the texts, so `strings` need not outlive this call. The
  // button names keep their defaults.
  return askToConfirm(context, {.dialogName = QStringLiteral("offlineModeDialog"),
                                .title = strings.offlineMode(),
                                .text = strings.confirmOfflineMode(),
                                .cancel = strings.cancel(),
                                .confirm = strings.confirm()});
}

QCoro::Task<> showNetworkDiagnostics(QWidget* context, QString baseUrl) {
  auto* dialog = new OverlayDialog(context, true);
  dialog->setObjectName(QStringLiteral("diagnosticsDialog"));
  dialog->setTitle(FixedTexts::networkDiagnostics());
  auto* running = new QWidget(dialog->card());
  running->setObjectName(QStringLiteral("diagnosticsRunning"));
  auto* row = new QHBoxLayout(running);
  auto* spinner = new QProgressBar(running);
  // An equal minimum and maximum turn the bar into a moving busy indicator, as the length of the
  // run is unknown.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 6);
  row->addWidget(spinner);
  row->addWidget(new QLabel(FixedTexts::diagnosticsRunning(), running));
  row->addStretch();
  auto* report = new QLabel(dialog->card());
  report->setObjectName(QStringLiteral("diagnosticsReport"));
  report->setTextFormat(Qt::PlainText);
  report->setTextInteractionFlags(Qt::TextSelectableByMouse);
  report->setWordWrap(true);
  report->setProperty("role", QStringLiteral("report"));
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(13);
  report->setFont(mono);
  // What the till already knows shows before the network answers.
  QStringList known{FixedTexts::serverLine(baseUrl)};
  for (const QString& step : SyncHealth::stalledSteps()) {
    known.append(QStringLiteral("Synchronisation en échec : ") + step);
  }
  // The finished run replaces this whole text, it does not add to it.
  report->setText(known.join(QLatin1Char('\n')));
  dialog->body()->addWidget(report);
  dialog->body()->addWidget(running);
  dialog->addAction(FixedTexts::close(), QVariant(true), false)
      ->setObjectName(QStringLiteral("closeButton"));

  // The dialog deletes itself once closed while the run may still be going, so the run sees its
  // labels only through these.
  QPointer<QLabel> reportShown(report);
  QPointer<QWidget> runningShown(running);
  // The lambda captures nothing on purpose: its parameters are copied into the coroutine's frame,
  // while captures would die with the temporary lambda at the end of this statement, before the
  // run resumes.
  detach(
      [](QString url, QPointer<QLabel> report, QPointer<QWidget> running) -> QCoro::Task<> {
        QStringList lines;
        try {
          auto diagnosing = runNetworkDiagnostics(url);
          lines = co_await diagnosing;
        } catch (const std::exception& error) {
          // A failed run becomes the report itself, so the spinner still goes away and the reason
          // can be read and copied.
          lines = QStringList{FixedTexts::diagnosticsImpossible(),
                              FixedTexts::errorLine(QString::fromUtf8(error.what()))};
        }
        if (!report || !running) co_return;
        running->hide();
        report->setText(lines.join(QLatin1Char('\n')));
      }(baseUrl, reportShown, runningShown),
      QStringLiteral("diagnostic réseau"));
  auto opening = dialog->open();
  // Waits for the closing only; the result is not used, and the run is not awaited here.
  co_await opening;
}

}  // namespace corvanta
