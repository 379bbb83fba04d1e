#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace corvanta {

class MiniKeyboard;
class TextController;

// The on-screen keyboard of a form's ordinary fields (a settings page's addresses, ports and
// notes): a tap on a field, or its focus, shows the keyboard under the form, bound to that
// field, and brings the field into view above it, with the form's main action when both fit.
// What it types reaches the field as typing does (a line edit's validator and `textEdited`).
// Its own close key puts it away, as Return does on a one-line field; so does a tap outside the
// fields or a drag of the page, once the finger is lifted (what the tap pressed still gets its
// click where it was), and the focus leaving for another control by the keys. A physical
// keyboard still types as before.
class FieldKeyboard : public QWidget {
  Q_OBJECT

 public:
  explicit FieldKeyboard(QWidget* parent = nullptr);
  ~FieldKeyboard() override;

  // Every plain line edit and multi-line field inside `form`; fields with a keyboard of their
  // own (ControlledLineEdit) and read-only ones are left alone.
  void attachAll(QWidget* form);
  void attach(QWidget* field);
  // The field typed into now, or null while the keyboard is hidden.
  QWidget* activeField() const { return isVisible() ? _active.data() : nullptr; }
  // The form's main action ("Enregistrer"), kept in view with the field when both fit.
  void setMainAction(QWidget* action) { _mainAction = action; }

 Q_SIGNALS:
  // The keyboard came up or went away: a screen moves what it floats over its bottom edge.
  void shownChanged(bool shown);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _activate(QWidget* field);
  void _close();
  void _apply(const QString& text);
  void _readField();
  void _reveal();
  void _follow(QObject* watched, QEvent* event);
  void _released();
  bool _onFieldOrKeys(QWidget* widget) const;

  QList<QPointer<QWidget>> _fields;
  QPointer<QWidget> _active;
  QPointer<QWidget> _mainAction;
  // The press under way while the keyboard shows: where it began and whether it stays a tap on a
  // field or a key.
  bool _pressed = false;
  bool _closeOnRelease = false;
  QPoint _pressAt;
  TextController* _mirror;
  MiniKeyboard* _keyboard = nullptr;
  bool _applying = false;
};

// A keyboard for the fields of `form`, at the bottom of `screen`'s own column layout.
FieldKeyboard* addFieldKeyboard(QWidget* screen, QWidget* form);

}  // namespace corvanta
