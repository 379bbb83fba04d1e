#pragma once

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class QListWidget;

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace corvanta {

// A dialog inside the window: a scrim over the whole window and a white card in its middle.
// It is awaited, never run in a loop of its own. A dismissible one also closes, without a
// result, on a click on the scrim or on Esc. It deletes itself once closed.
//
// It belongs to the page of `host`: that page's disposal dismisses it. Only a dialog opened
// outside any page (the window's own) stays with the window. While it is open, the rest of the
// window takes no input, from the mouse or the keyboard, and Tab stays inside it.
//
// Close it only with `finish` or `dismiss`: a dialog deleted while open never resumes its
// waiter (the signal it would send from its destructor does not reach the awaiting task).
class OverlayDialog : public QWidget {
  Q_OBJECT

 public:
  // Placed over the whole of `host`'s window.
  OverlayDialog(QWidget* host, bool dismissible);
  ~OverlayDialog() override;

  // The page it belongs to, or null for a dialog of the window.
  QWidget* owner() const;
  bool isFinished() const { return _finished; }

  void setTitle(const QString& title);
  // Where the dialog's own content goes, between the title and the actions; it scrolls when the
  // window is too low for it.
  QVBoxLayout* body() const { return _body; }
  // A part that stays in view under the body, above the actions, however far the body scrolls.
  void addPinned(QWidget* part);
  // A button that closes the dialog with `result`. Filled buttons are the main action.
  QPushButton* addAction(const QString& text, QVariant result, bool filled);
  QFrame* card() const { return _card; }
  bool isDismissible() const { return _dismissible; }

  // Shows the dialog; completes when it closes, with its result or none.
  QCoro::Task<std::optional<QVariant>> open();
  void finish(QVariant result);
  void dismiss();

 Q_SIGNALS:
  // Invalid when dismissed.
  void finished(QVariant result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _cover();
  void _block();
  void _unblock();

  QPointer<QWidget> _owner;
  QPointer<QWidget> _focusBefore;
  QList<QPointer<QWidget>> _blocked;
  bool _dismissible;
  bool _finished = false;
  QFrame* _card;
  QLabel* _title;
  QScrollArea* _scroll;
  QVBoxLayout* _body;
  QVBoxLayout* _column;
  QHBoxLayout* _actions;
};

// A list of choices in `dialog`'s body, `size` large; a tap on a row closes the dialog with the
// row's Qt::UserRole value.
QListWidget* addChoiceList(OverlayDialog* dialog, const QString& objectName, QSize size);

// A main button that runs `onPressed` instead of closing the dialog.
QPushButton* addCheckedAction(OverlayDialog* dialog, const QString& text, const char* name,
                              QWidget* receiver, std::function<void()> onPressed);

// A yes/no question over `host`: its text, then cancel and the confirming button (the main one).
struct ConfirmQuestion {
  QString dialogName;
  QString title;  // none when empty
  QString text;
  QString textName;
  QString cancel;
  QString confirm;
  QString cancelName = QStringLiteral("cancelButton");
  QString confirmName = QStringLiteral("confirmButton");
};
// True only when the confirming button was pressed.
QCoro::Task<bool> askToConfirm(QWidget* host, ConfirmQuestion question);

}  // namespace corvanta
