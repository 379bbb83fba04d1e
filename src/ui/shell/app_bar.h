#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;
class QAction;
class QPushButton;
class QToolButton;

namespace corvanta {

class AppStrings;
struct ConnectionStatus;

// The bar at the top of a screen: the back button while there is a page to go back to, its
// title (plain text: it may carry a name from the server), then its action buttons at the far
// end.
class AppBar : public QFrame {
  Q_OBJECT

 public:
  explicit AppBar(QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QLabel* title() const { return _title; }
  // An icon button (a glyph) with its tooltip, at the end of the bar.
  QToolButton* addAction(const QString& objectName, const QString& glyph);
  // Any other control (a drop-down), at the end of the bar.
  void addWidget(QWidget* widget);
  QToolButton* backButton() const { return _back; }
  void setBackVisible(bool shown);
  // A fixed glyph for the back button (a cross for a screen that is closed, not left).
  void setBackGlyph(const QString& glyph);

 Q_SIGNALS:
  void backRequested();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void _pointBack();

  QToolButton* _back;
  QString _backGlyph;
  QLabel* _title;
  QHBoxLayout* _row;
};

// The "⋮" menu of a working screen: the print queue, then the settings.
struct ScreenMenu {
  QToolButton* button;
  QAction* printQueue;
  QAction* settings;
};
ScreenMenu addScreenMenu(AppBar* bar, const QString& objectName);
// Their texts in the current language.
void retranslateScreenMenu(const ScreenMenu& menu, const AppStrings& strings);

// A menu row of a settings list: icon, title, optional subtitle, and a chevron at its far end.
QPushButton* makeEntryRow(QWidget* parent, const char* objectName);
void setEntryRow(QPushButton* row, const QString& icon, const QString& title,
                 const QString& subtitle);

// The connection chip of a working screen, at the end of its bar: a tap opens the network
// diagnostics, which begin with the sync steps that keep failing.
QToolButton* addConnectionChip(AppBar* bar, const QString& objectName);
// Green online, orange offline, a warning while a sync step keeps failing.
void showConnectionChip(QToolButton* chip, const ConnectionStatus& status, const QString& text);

// A screen's frame: the app bar on top, below it a scrolling column, centred and at most
// `maxWidth` wide (0: the full width), whose layout the screen fills.
struct ScreenFrame {
  AppBar* bar;
  QVBoxLayout* column;
  QWidget* columnWidget;
};
ScreenFrame makeScreenFrame(QWidget* screen, int maxWidth);

// The error colour of the screens' messages.
inline constexpr const char* kErrorColor = "#b3261e";

}  // namespace corvanta
