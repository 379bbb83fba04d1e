/*
 * Builds the parts that screens share: the bar with its back button and title, the menu and
 * connection chip placed in it, the entry rows of a list, and the scrolling frame below the bar.
 * The functions that create a part leave its translated texts empty; a matching set, show or
 * retranslate function fills them in and can be called again when the language or state changes.
 * Widgets belong to their Qt parents, so the returned pointers and structs own nothing.
 */
#include "ui/shell/app_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/connection_status.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "i18n/app_strings.h"
#include "ui/shell/page.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/theme.h"

namespace corvanta {

AppBar::AppBar(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("appBar"));
  _row = new QHBoxLayout(this);
  _row->setContentsMargins(16, 8, 8, 8);
  setMinimumHeight(64);
  _back = new QToolButton(this);
  _back->setObjectName(QStringLiteral("backButton"));
  _back->setProperty("variant", QStringLiteral("icon"));
  _back->setMinimumSize(48, 48);
  // Stays hidden until setBackVisible(true).
  _back->hide();
  connect(_back, &QToolButton::clicked, this, &AppBar::backRequested);
  _row->addWidget(_back);
  _pointBack();
  _title = new QLabel(this);
  _title->setTextFormat(Qt::PlainText);
  _title->setObjectName(QStringLiteral("pageTitle"));
  _title->setProperty("role", QStringLiteral("appBarTitle"));
  // The title's stretch takes the spare width, which pushes controls added later to the far end.
  _row->addWidget(_title, 1);
}

void AppBar::setTitle(const QString& title) { _title->setText(title); }

void AppBar::setBackVisible(bool shown) { _back->setVisible(shown); }

// An empty glyph brings back the arrow that follows the reading direction.
void AppBar::setBackGlyph(const QString& glyph) {
  _backGlyph = glyph;
  _pointBack();
}

void AppBar::changeEvent(QEvent* event) {
  // The arrow is plain text, which Qt does not mirror, so it is chosen again when the direction
  // changes.
  if (event->type() == QEvent::LayoutDirectionChange) _pointBack();
  QFrame::changeEvent(event);
}

void AppBar::_pointBack() {
  if (!_backGlyph.isEmpty()) {
    _back->setText(_backGlyph);
    return;
  }
  // The button sits where reading starts; its arrow points that way.
  _back->setText(isRightToLeft() ? QStringLiteral("→") : QStringLiteral("←"));
}

QToolButton* AppBar::addAction(const QString& objectName, const QString& glyph) {
  auto* button = new QToolButton(this);
  button->setObjectName(objectName);
  button->setProperty("variant", QStringLiteral("icon"));
  button->setText(glyph);
  button->setMinimumSize(48, 48);
  _row->addWidget(button);
  return button;
}

void AppBar::addWidget(QWidget* widget) { _row->addWidget(widget); }

ScreenMenu addScreenMenu(AppBar* bar, const QString& objectName) {
  QToolButton* button = bar->addAction(objectName, QStringLiteral("⋮"));
  // setMenu() does not take ownership, so the button is made the menu's parent and deletes it.
  auto* menu = new QMenu(button);
  menu->setObjectName(objectName + QStringLiteral("List"));
  // Both actions have no text until retranslateScreenMenu() is called.
  QAction* printQueue = menu->addAction(QString());
  printQueue->setObjectName(QStringLiteral("print_queue"));
  QAction* settings = menu->addAction(QString());
  settings->setObjectName(QStringLiteral("settings"));
  button->setMenu(menu);
  // Opens the menu on press, with no separate click action on the button.
  button->setPopupMode(QToolButton::InstantPopup);
  return {button, printQueue, settings};
}

void retranslateScreenMenu(const ScreenMenu& menu, const AppStrings& strings) {
  menu.printQueue->setText(QStringLiteral("⎙  ") + strings.printQueue());
  menu.settings->setText(QStringLiteral("⚙  ") + strings.settings());
}

QPushButton* makeEntryRow(QWidget* parent, const char* objectName) {
  auto* row = new QPushButton(parent);
  row->setObjectName(QLatin1String(objectName));
  row->setProperty("variant", QStringLiteral("entry"));
  row->setMinimumHeight(56);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 0, 16, 0);
  // The button paints its own text; this layout holds only the chevron, which the stretch pushes
  // to the end.
  layout->addStretch();
  auto* chevron = new QLabel(row);
  chevron->setObjectName(QStringLiteral("chevron"));
  // Without this the label would take the press, and a tap on the chevron would not click the row.
  chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(chevron);
  return row;
}

void setEntryRow(QPushButton* row, const QString& icon, const QString& title,
                 const QString& subtitle) {
  // Icon and title form the first line; a subtitle adds a second, indented with spaces. An empty
  // one leaves a single line.
  QString text = icon + QStringLiteral("   ") + title;
  if (!subtitle.isEmpty()) text += QStringLiteral("\n        ") + subtitle;
  row->setText(text);
  // The layout puts it at the far end; in Arabic the text mirrors it to point the other way.
  if (auto* chevron = row->findChild<QLabel*>(QStringLiteral("chevron")))
    chevron->setText(QStringLiteral("›"));
  // Screen readers get the title alone, without the icon glyph and the subtitle.
  row->setAccessibleName(title);
  // Rows start where the reading starts.
  theme::setState(row, "rtl", row->isRightToLeft());
}

QToolButton* addConnectionChip(AppBar* bar, const QString& objectName) {
  QToolButton* chip = bar->addAction(objectName, QString());
  chip->setProperty("variant", QStringLiteral("connection"));
  // A tap on the chip leaves the keyboard focus where it was.
  chip->setFocusPolicy(Qt::NoFocus);
  QObject::connect(chip, &QToolButton::clicked, chip, [chip] {
    // The page and its registry are looked up at each click, so the chip can be created before the
    // page has a registry; until then a tap does nothing.
    Page* page = pageOf(chip);
    ServiceRegistry* registry = page ? page->registry() : nullptr;
    if (!registry) return;
    detach(showNetworkDiagnostics(chip, registry->configProvider.get().baseUrl()),
           QStringLiteral("diagnostic réseau"));
  });
  return chip;
}

void showConnectionChip(QToolButton* chip, const ConnectionStatus& status, const QString& text) {
  chip->setText(text);
  // Puts each stalled step on its own line. Qt may render a tooltip that looks like HTML as rich
  // text, so markup characters are escaped. With no stalled steps the text is empty and no tooltip
  // appears.
  chip->setToolTip(status.stalledSteps.join(QLatin1Char('\n')).toHtmlEscaped());
  theme::setState(chip, "state", status.styleState());
}

ScreenFrame makeScreenFrame(QWidget* screen, int maxWidth) {
  auto* outer = new QVBoxLayout(screen);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* bar = new AppBar(screen);
  outer->addWidget(bar);
  auto* scroll = new QScrollArea(screen);
  // Lets the canvas follow the width of the viewport; otherwise it would keep its own size hint.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* canvas = new QWidget(scroll);
  auto* centre = new QHBoxLayout(canvas);
  auto* column = new QWidget(canvas);
  // With 600 the column stops growing at 600 pixels on a wider screen; with 0 no limit is set.
  if (maxWidth > 0) column->setMaximumWidth(maxWidth);
  centre->addWidget(column);
  auto* list = new QVBoxLayout(column);
  list->setSpacing(12);
  // The canvas gets its layout before this call, as QScrollArea requires; a layout added later
  // would leave it invisible.
  scroll->setWidget(canvas);
  outer->addWidget(scroll, 1);
  return {bar, list, column};
}

}  // namespace corvanta
