#pragma once

#include <QLineEdit>
#include <QPointer>

#include "ui/widgets/text_controller.h"

namespace corvanta {

// A line edit that shows a TextController and writes back what is typed or selected in it.
// Keypad-only, it keeps its caret and selection but takes no typing and never asks for the
// system keyboard: the on-screen keyboard beside it fills it.
class ControlledLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit ControlledLineEdit(TextController* controller, QWidget* parent = nullptr);

  TextController* controller() const { return _controller; }
  // Shows another controller's text (one field for two amounts, each keeping its own).
  void setController(TextController* controller);
  void setKeypadOnly(bool on);
  bool isKeypadOnly() const { return _keypadOnly; }
  // Hidden text, each character drawn as a dot.
  void setHiddenText(bool on);

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 Q_SIGNALS:
  // Return or Enter pressed.
  void submitted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void _showController();
  void _takeEdit();
  void _applyKeypadOnly();

  QPointer<TextController> _controller;
  bool _keypadOnly = false;
  bool _syncing = false;
};

// Scrolls the scroll areas holding `field` so that it shows, down to the bottom of `through`
// (what is typed with it: its keyboard, its list) when both fit; the field first when not.
void keepInView(QWidget* field, QWidget* through = nullptr);

}  // namespace corvanta
