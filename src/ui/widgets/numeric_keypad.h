#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "ui/widgets/text_controller.h"

namespace corvanta {

// A 3 × 4 digit keypad. Its tenth key is "." when `decimal`, else "C", which clears the field.
// It types what is tapped; the field's owner checks the text.
class NumericKeypad : public QWidget {
  Q_OBJECT

 public:
  NumericKeypad(TextController* controller, bool decimal, int keyHeight,
                std::function<void()> onChanged = {}, QWidget* parent = nullptr);

  TextController* controller() const { return _controller; }
  void setController(TextController* controller) { _controller = controller; }
  bool isDecimal() const { return _decimal; }
  int keyHeight() const { return _keyHeight; }

 private:
  void _tap(const QString& label);

  QPointer<TextController> _controller;
  bool _decimal;
  int _keyHeight;
  std::function<void()> _onChanged;
};

}  // namespace corvanta
