/*
 * Builds the page where updates are looked up, downloaded, installed and deleted. An
 * UpdatesController holds the data; it is made in _start, reached from the second constructor or
 * from the first show, and its changed signal calls _refresh. That either moves the progress
 * display or has _rebuild replace the whole body from the controller's state. Buttons start
 * controller coroutines through _run, and a deletion first waits for a confirmation dialog.
 * _refresh and _rebuild use the controller unchecked, so neither may run before _start has set it.
 */
#include "ui/update/updates_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/terminal_config_controller.h"
#include "core/time_text.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui/update/update_gate.h"

namespace corvanta {

namespace {

// Callers static_cast the card's layout to QVBoxLayout, so the layout made here must stay of that
// type.
QFrame* _card(QWidget* parent, const char* name, bool tinted = false) {
  auto* card = new QFrame(parent);
  card->setObjectName(QLatin1String(name));
  card->setProperty("card", true);
  if (tinted) card->setProperty("tint", QStringLiteral("chip"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(8);
  return card;
}

// Plain text keeps markup in release notes or messages from being interpreted. The label wraps
// unless the caller turns that off, and without a role the property stays unset.
QLabel* _text(QWidget* parent, const QString& text, const char* name, const char* role = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(readingStart(*label) | Qt::AlignVCenter);
  if (role) label->setProperty("role", QLatin1String(role));
  return label;
}

QPushButton* _button(QWidget* parent, const QString& text, const char* name, bool outlined) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QLatin1String(name));
  button->setMinimumHeight(theme::kControlHeight);
  if (outlined) button->setProperty("variant", QStringLiteral("outlined"));
  return button;
}

// An icon, the label, and the value at the row's end in bold on one line.
QWidget* _infoRow(QWidget* parent, const char* name, const QString& icon, const QString& label,
                  const QString& value, bool highlighted) {
  auto* row = new QWidget(parent);
  row->setObjectName(QLatin1String(name));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 4, 0, 4);
  layout->addWidget(new QLabel(icon, row));
  auto* title = new QLabel(label, row);
  layout->addWidget(title, 1);
  auto* shown = new QLabel(row);
  shown->setObjectName(QStringLiteral("value"));
  shown->setTextFormat(Qt::PlainText);
  // Cut at 280 pixels, so a long value cannot push the title out of the row.
  shown->setText(shown->fontMetrics().elidedText(value, Qt::ElideRight, 280));
  shown->setProperty("role", QStringLiteral("version"));
  shown->setProperty("highlighted", highlighted);
  layout->addWidget(shown);
  return row;
}

// A box tinted with the colour at 8 %, with the icon and the text in the colour: "error" or
// "success".
QFrame* _messageBox(QWidget* parent, const char* name, const QString& icon, const QString& text,
                    const char* tone) {
  auto* box = new QFrame(parent);
  box->setObjectName(QLatin1String(name));
  box->setProperty("tone", QLatin1String(tone));
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->addWidget(new QLabel(icon, box));
  layout->addWidget(_text(box, text, "messageText"), 1);
  return box;
}

QLabel* _heading(QWidget* parent, const QString& text, const char* name) {
  return _text(parent, text, name, "sectionHeading");
}

}  // namespace

// Makes only the frame and the refresh button. The controller waits for _start, because its inputs
// may have to come from the registry at the first show.
UpdatesScreen::UpdatesScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("UpdatesScreen"));
  const ScreenFrame frame = makeScreenFrame(this, 760);
  _bar = frame.bar;
  _column = frame.column;
  _refreshButton = _bar->addAction(QStringLiteral("refreshButton"), QStringLiteral("⟳"));
  connect(_refreshButton, &QToolButton::clicked, this, [this] {
    // Before _start there is no controller, and a click does nothing.
    if (_controller) _run(_controller->_load(), "actualisation des mises à jour");
  });
}

// Starts at once with the values given, so the first show finds a controller and does not consult
// the registry.
UpdatesScreen::UpdatesScreen(QString serverUrl, UpdateLabels labels, Json settings,
                             UpdateEnvironment environment, QWidget* parent)
    : UpdatesScreen(parent) {
  _start(std::move(serverUrl), std::move(labels), std::move(settings), std::move(environment));
}

void UpdatesScreen::showEvent(QShowEvent* event) {
  // True for the first show only: later shows keep the controller and what it has loaded. Without
  // a registry the page falls back to an empty server URL, the "fr" labels and empty settings.
  if (!_controller) {
    ServiceRegistry* r = registry();
    const QString serverUrl = r ? r->configProvider.get().baseUrl() : QString();
    const QString language = r ? r->localeProvider.value() : QStringLiteral("fr");
    Json settings = r ? r->terminalConfigProvider().settings() : Json::object();
    _start(serverUrl, UpdateLabels::forLanguage(language), std::move(settings),
           UpdateEnvironment::system());
  }
  Page::showEvent(event);
}

void UpdatesScreen::_start(QString serverUrl, UpdateLabels labels, Json settings,
                           UpdateEnvironment environment) {
  // Each call makes a new controller, so this must run once per screen; both callers see to that.
  // The signal is connected and the body drawn before _load begins, so changes made by the load
  // find a screen ready to be redrawn.
  _controller = new UpdatesController(std::move(serverUrl), std::move(labels), std::move(settings),
                                      std::move(environment), this);
  connect(_controller, &UpdatesController::changed, this, &UpdatesScreen::_refresh);
  _refresh();
  _run(_controller->_load(), "lecture des mises à jour");
}

void UpdatesScreen::_run(QCoro::Task<> task, const char* what) {
  detach(std::move(task), QString::fromLatin1(what));
}

// Steps are powers of 1024: 512 gives "512 o", 2048 gives "2 Ko" and 5767168 gives "5.5 Mo". Zero
// and negative sizes give a dash. Rounding happens inside a step, so 1048575, one byte short of
// the next, reads "1024 Ko".
QString UpdatesScreen::_formatSize(int64_t bytes) {
  if (bytes < 1) return QStringLiteral("—");
  if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" o");
  if (bytes < 1048576) return QString::number(double(bytes) / 1024, 'f', 0) + QStringLiteral(" Ko");
  return QString::number(double(bytes) / 1048576, 'f', 1) + QStringLiteral(" Mo");
}

// Joins what is known: date and size, one of them, or an empty string. A date that does not parse
// is dropped like a missing one. The day is that of the local time zone, which can differ from the
// day in the published text.
QString UpdatesScreen::_subtitle(const AppRelease& release) {
  QStringList pieces;
  if (release.publishedAt) {
    if (const std::optional<QDateTime> time = parseIsoTime(*release.publishedAt)) {
      pieces << time->toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
    }
  }
  if (release.size > 0) pieces << _formatSize(release.size);
  return pieces.join(QStringLiteral(" · "));
}

void UpdatesScreen::_refresh() {
  const UpdatesController& c = *_controller;
  _bar->setTitle(c.labels().title);
  // Qt may read a tool tip as rich text, so the label's markup characters are escaped.
  _refreshButton->setToolTip(c.labels().refresh.toHtmlEscaped());
  _refreshButton->setEnabled(!c.loading() && !c.busy());
  // A progress step alone moves the bar; anything else draws the body again.
  const QString shape = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                            .arg(c.loading())
                            .arg(c.busy())
                            .arg(c.downloadingVersion().value_or(QStringLiteral("-")))
                            .arg(c.message().value_or(QStringLiteral("-")))
                            .arg(c.latest() ? c.latest()->displayVersion() : QStringLiteral("-"))
                            .arg(c.artifacts().size())
                            .arg(c.history().size());
  if (shape == _shape && _content) {
    // Both pointers are set only while the available card shows a running download; otherwise they
    // are null and the step has nothing to move.
    if (_progressBar) _progressBar->setValue(int(std::lround(c.progress() * 1000)));
    if (_percent) _percent->setText(QString::number(std::lround(c.progress() * 100)) + " %");
    return;
  }
  _shape = shape;
  _rebuild();
}

// Throws the old body away and draws a new one, top to bottom: versions, message, one card for the
// latest release, downloaded files, history.
void UpdatesScreen::_rebuild() {
  const UpdatesController& c = *_controller;
  const UpdateLabels& labels = c.labels();
  if (_content) {
    // This can run inside the click handler of a button in the old body, through the controller's
    // changed signal, so deleting it directly would destroy the button while its signal is still
    // being delivered. Hiding it first takes it off the screen until the event loop deletes it.
    _content->hide();
    _content->deleteLater();
  }
  // These pointed into the old body. They are cleared before the early return for loading, or
  // _refresh could later write to deleted widgets.
  _progressBar = nullptr;
  _percent = nullptr;
  _content = new QWidget(_column->parentWidget());
  _content->setObjectName(QStringLiteral("updatesContent"));
  _column->addWidget(_content);
  auto* body = new QVBoxLayout(_content);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(12);

  // While loading, the spinner stands alone in the middle and nothing below is drawn, not even the
  // lists already known.
  if (c.loading()) {
    auto* spinner = new QProgressBar(_content);
    spinner->setObjectName(QStringLiteral("loadingSpinner"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    body->addStretch();
    body->addWidget(spinner, 0, Qt::AlignCenter);
    body->addStretch();
    return;
  }
  const bool busy = c.busy();

  auto* info = _card(_content, "infoCard");
  info->layout()->addWidget(
      _infoRow(info, "installedRow", QStringLiteral("▦"), labels.installedVersion,
               c.installed() ? c.installed()->version : QStringLiteral("—"), false));
  info->layout()->addWidget(
      _infoRow(info, "latestRow", QStringLiteral("★"), labels.latestVersion,
               c.latest() ? c.latest()->displayVersion() : QStringLiteral("—"), c._hasUpdate()));
  // The window row needs a policy with both a start and an end; with only one of them it is left
  // out.
  if (const std::optional<UpdatePolicy> policy = c._policy();
      policy && policy->windowStart() && policy->windowEnd()) {
    info->layout()->addWidget(
        _infoRow(info, "windowRow", QStringLiteral("◷"), labels.updateWindow,
                 *policy->windowStart() + QStringLiteral(" — ") + *policy->windowEnd(), false));
  }
  body->addWidget(info);

  if (c.message()) {
    body->addWidget(
        _messageBox(_content, "messageBox", QStringLiteral("⚠"), *c.message(), "error"));
  }

  // Chooses the card for the latest release. An update without a local file gets the download
  // card, a latest release with a file gets the install card, and one with neither an update nor a
  // file gets the up-to-date box. With no latest release there is no card.
  const std::optional<DownloadedArtifact> latestArtifact =
      c.latest() ? c._artifactFor(c.latest()->version) : std::nullopt;
  if (c._hasUpdate() && !latestArtifact) {
    // Relies on _hasUpdate being true only when a latest release is set; the optional is not
    // tested again here.
    const AppRelease& latest = *c.latest();
    // Only a download of this very version counts. While another version is downloading, this card
    // shows no bar.
    const bool downloading = busy && c.downloadingVersion() == latest.version;
    auto* card = _card(_content, "availableCard");
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    layout->addWidget(_text(card,
                            QStringLiteral("⟳  ") + labels.updateAvailable + QStringLiteral(" · ") +
                                labels.embedded(latest.displayVersion()),
                            "availableTitle", "strong"));
    if (latest.notes && !latest.notes->trimmed().isEmpty()) {
      layout->addWidget(_text(card, latest.notes->trimmed(), "availableNotes"));
    }
    if (latest.publishedAt || latest.size > 0) {
      layout->addWidget(_text(card, _subtitle(latest), "availableSubtitle", "mutedSmall"));
    }
    if (downloading) {
      auto* row = new QHBoxLayout;
      // Kept as a member so that _refresh can move the bar without a rebuild.
      _progressBar = new QProgressBar(card);
      _progressBar->setObjectName(QStringLiteral("availableProgress"));
      _progressBar->setRange(0, 1000);
      _progressBar->setTextVisible(false);
      _progressBar->setValue(int(std::lround(c.progress() * 1000)));
      row->addWidget(_progressBar, 1);
      _percent =
          _text(card, QString::number(std::lround(c.progress() * 100)) + " %", "availablePercent");
      _percent->setWordWrap(false);
      row->addWidget(_percent);
      layout->addLayout(row);
    }
    auto* button = _button(
        card,
        QStringLiteral("⤓  ") + (downloading ? labels.downloading : labels.downloadAndInstall),
        "availableButton", false);
    button->setEnabled(!downloading);
    // The release is captured by copy: the reference points into the controller, whose data may
    // have been replaced by the time of the click.
    connect(button, &QPushButton::clicked, this,
            [this, latest] { _run(_controller->_install(latest), "mise à jour"); });
    layout->addWidget(button);
    body->addWidget(card);
  } else if (c.latest() && latestArtifact) {
    auto* card = _card(_content, "pendingCard", true);
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* title = _text(card,
                        labels.downloadedFile + QStringLiteral(" · ") +
                            labels.embedded(latestArtifact->release.displayVersion()),
                        "pendingTitle", "strong");
    title->setWordWrap(false);
    layout->addWidget(title);
    layout->addWidget(
        _text(card, _subtitle(latestArtifact->release), "pendingSubtitle", "mutedSmall"));
    auto* button = _button(card, QStringLiteral("⤓  ") + labels.installNow, "pendingButton", false);
    button->setEnabled(!busy);
    // Holds its own copy of the artifact, as latestArtifact is a local that is gone once _rebuild
    // returns.
    connect(button, &QPushButton::clicked, this, [this, artifact = *latestArtifact] {
      _run(_controller->_installArtifact(artifact), "installation");
    });
    layout->addWidget(button);
    body->addWidget(card);
  } else if (c.latest()) {
    body->addWidget(
        _messageBox(_content, "upToDateBox", QStringLiteral("✔"), labels.upToDate, "success"));
  }

  body->addWidget(_heading(_content, labels.downloadedFiles, "downloadedHeading"));
  if (c.artifacts().isEmpty()) {
    body->addWidget(_text(_content, labels.noDownloadedFile, "noDownloadedFile"));
  }
  for (const DownloadedArtifact& artifact : c.artifacts()) {
    auto* card = _card(_content, "artifactCard");
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* head = new QHBoxLayout;
    head->addWidget(new QLabel(QStringLiteral("▣"), card));
    auto* texts = new QVBoxLayout;
    texts->addWidget(_text(card,
                           labels.downloadedFile + QLatin1Char(' ') +
                               labels.embedded(artifact.release.displayVersion()),
                           "artifactTitle", "strong"));
    const QString subtitle = _subtitle(artifact.release);
    // A release with neither a readable date nor a size gets no empty line.
    if (!subtitle.isEmpty()) {
      texts->addWidget(_text(card, subtitle, "artifactSubtitle", "mutedSmall"));
    }
    head->addLayout(texts, 1);
    auto* remove = new QToolButton(card);
    remove->setObjectName(QStringLiteral("artifactDelete"));
    remove->setProperty("variant", QStringLiteral("icon"));
    remove->setText(QStringLiteral("✕"));
    remove->setToolTip(labels.delete_.toHtmlEscaped());
    remove->setMinimumSize(48, 48);
    remove->setEnabled(!busy);
    // Unlike the other buttons, this one does not call the controller directly: _confirmDelete
    // asks first.
    connect(remove, &QToolButton::clicked, this,
            [this, artifact] { _run(_confirmDelete(artifact), "suppression du téléchargement"); });
    head->addWidget(remove);
    layout->addLayout(head);
    auto* install = _button(card, QStringLiteral("⤓  ") + labels.install, "artifactInstall", false);
    install->setEnabled(!busy);
    connect(install, &QPushButton::clicked, this,
            [this, artifact] { _run(_controller->_installArtifact(artifact), "installation"); });
    layout->addWidget(install);
    body->addWidget(card);
  }

  body->addWidget(_heading(_content, labels.versionHistory, "historyHeading"));
  if (c.history().isEmpty()) {
    body->addWidget(_text(_content, labels.noPublishedVersion, "noPublishedVersion"));
  }
  for (const AppRelease& release : c.history()) {
    // With no installed version known, no row is marked and every release keeps its install
    // button.
    const bool isInstalled = c.installed() && release.version == c.installed()->version;
    // Looked up while drawing and copied into the click handler below, which then either installs
    // the file already here or has the controller fetch the release first.
    const std::optional<DownloadedArtifact> artifact = c._artifactFor(release.version);
    auto* card = _card(_content, "releaseCard");
    auto* layout = static_cast<QVBoxLayout*>(card->layout());
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(isInstalled ? QStringLiteral("✓") : QStringLiteral("⟳"), card);
    if (isInstalled) icon->setProperty("role", QStringLiteral("installed"));
    head->addWidget(icon);
    auto* title =
        _text(card, labels.version + QLatin1Char(' ') + labels.embedded(release.displayVersion()),
              "releaseTitle", "semibold");
    title->setWordWrap(false);
    head->addWidget(title, 1);
    if (isInstalled) {
      auto* chip = _text(card, labels.installed, "installedChip", "pill");
      chip->setWordWrap(false);
      head->addWidget(chip);
    }
    layout->addLayout(head);
    if (release.notes && !release.notes->trimmed().isEmpty()) {
      layout->addWidget(_text(card, release.notes->trimmed(), "releaseNotes"));
    }
    if (release.publishedAt || release.size > 0) {
      layout->addWidget(_text(card, _subtitle(release), "releaseSubtitle", "mutedSmall"));
    }
    // Any version but the installed one can be chosen, whether it is older or newer. The outlined
    // style sets these buttons apart from those of the cards above.
    if (!isInstalled) {
      auto* install = _button(card, QStringLiteral("⤓  ") + labels.install, "releaseInstall", true);
      install->setEnabled(!busy);
      connect(install, &QPushButton::clicked, this, [this, release, artifact] {
        if (artifact) {
          _run(_controller->_installArtifact(*artifact), "installation");
        } else {
          _run(_controller->_install(release), "installation");
        }
      });
      layout->addWidget(install);
    }
    body->addWidget(card);
  }
  // Takes the spare height, so that a short list stays at the top.
  body->addStretch();
}

// The artifact is taken by value and so lives in the coroutine's frame. A rebuild while the dialog
// is open may destroy the card and the button's lambda, and a reference into them would then
// dangle.
QCoro::Task<> UpdatesScreen::_confirmDelete(DownloadedArtifact artifact) {
  // Tells after the await whether the screen, and with it the controller, still exists.
  QPointer self(this);
  // Read only before the await, so the reference need not stay valid while the dialog is open.
  const UpdateLabels& labels = _controller->labels();
  auto* dialog = new OverlayDialog(this, true);
  dialog->setObjectName(QStringLiteral("deleteDownloadDialog"));
  dialog->setTitle(labels.deleteDownloadTitle);
  auto* text = new QLabel(labels.deleteDownloadBody, dialog->card());
  text->setWordWrap(true);
  text->setAlignment(readingStart(*text) | Qt::AlignTop);
  dialog->body()->addWidget(text);
  auto* cancel = dialog->addAction(labels.cancel, QVariant(false), false);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setProperty("variant", QStringLiteral("text"));
  dialog->addAction(labels.delete_, QVariant(true), true)
      ->setObjectName(QStringLiteral("deleteButton"));
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  // A dialog that ends without an answer counts as a refusal, like the cancel button's false; only
  // an explicit true goes on to delete.
  if (!self || !answer || !answer->toBool()) co_return;
  auto deleting = _controller->_deleteArtifact(artifact);
  co_await deleting;
}

}  // namespace corvanta
