#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/widgets/text_controller.h"

class QPushButton;
class QVBoxLayout;

namespace corvanta {

// A QWERTY keyboard with a digit row and a row of e-mail characters. Shift is one-shot and on
// when the keyboard is made, so the first letter typed is a capital.
class LetterKeyboard : public QWidget {
  Q_OBJECT

 public:
  LetterKeyboard(TextController* controller, std::function<void()> onChanged,
                 QWidget* parent = nullptr);

  TextController* controller() const { return _controller; }
  void setController(TextController* controller) { _controller = controller; }
  bool shift() const { return _shift; }

 private:
  // `key` is the key's lower-case text, or the shift, backspace or space label.
  void _tap(const QString& key);
  void _refresh();

  QPointer<TextController> _controller;
  std::function<void()> _onChanged;
  bool _shift = true;
  QList<QPushButton*> _letterKeys;
  QPushButton* _shiftKey = nullptr;
};

}  // namespace corvanta
