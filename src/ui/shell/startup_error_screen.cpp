/*
 * Shows why the application could not start: icon, headline, message, log location and a close
 * button in one column. It sets its own colours and font because it may appear before any theme
 * exists. It uses no registry or navigator, so it works when those were never built.
 */
#include "ui/shell/startup_error_screen.h"

#include "app/shell/startup_log.h"
#include "i18n/fixed_texts.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace corvanta {

StartupErrorScreen::StartupErrorScreen(QString message, QWidget* parent)
    : QWidget(parent), _message(std::move(message)) {
  setObjectName(QStringLiteral("StartupErrorScreen"));
  setWindowTitle(QStringLiteral("Lumivo"));
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF2));
  setPalette(background);
  // A plain widget inside another paints no background of its own; without this the grey set above
  // would show only when the screen is a window.
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 32, 32, 32);
  column->setSpacing(16);
  // This stretch and the one after the button share the spare height, which keeps the column in
  // the middle.
  column->addStretch();

  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("errorIcon"));
  // The icon comes from the current Qt style, so it needs no image file.
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(56, 56));
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);

  auto* headline = new QLabel(FixedTexts::startupFailed(), this);
  headline->setObjectName(QStringLiteral("errorHeadline"));
  headline->setAlignment(Qt::AlignCenter);
  headline->setWordWrap(true);
  // Also shown before any theme was set (a start-up that failed): its own font, and the
  // application style sheet's rule when there is one.
  headline->setProperty("role", QStringLiteral("headline"));
  QFont bold = headline->font();
  bold.setBold(true);
  bold.setPixelSize(22);
  headline->setFont(bold);
  column->addWidget(headline);

  auto* text = new QLabel(_message, this);
  text->setObjectName(QStringLiteral("errorMessage"));
  // The message may contain anything an error reports, so it is never read as markup. It can be
  // selected, so that it can be copied.
  text->setTextFormat(Qt::PlainText);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);

  auto* hint = new QLabel(FixedTexts::startupLogHint(diagnosticLogPath()), this);
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
  hint->setObjectName(QStringLiteral("errorLogHint"));
  hint->setAlignment(Qt::AlignCenter);
  hint->setProperty("role", QStringLiteral("muted"));
  QPalette grey = hint->palette();
  grey.setColor(QPalette::WindowText, QColor(0x75, 0x75, 0x75));
  hint->setPalette(grey);
  column->addWidget(hint);

  // The window covers the screen and stays on top: without this a touch till has no way out.
  auto* close = new QPushButton(FixedTexts::startupClose(), this);
  close->setObjectName(QStringLiteral("closeButton"));
  close->setMinimumSize(160, 48);
  // `window()` is the top-level widget, so the whole window closes even when this screen sits
  // inside another one.
  connect(close, &QPushButton::clicked, this, [this] { window()->close(); });
  column->addWidget(close, 0, Qt::AlignHCenter);
  column->addStretch();
}

}  // namespace corvanta
