#pragma once

#include <QFrame>
#include <QPointer>
#include <functional>

#include "ui/widgets/text_controller.h"

class QPushButton;
class QStackedWidget;

namespace corvanta {

enum class MiniKeyboardMode { text, numeric };

// A compact AZERTY keyboard with a symbol layout, or a numeric layout, for the sales dialogs.
// Its shift is one-shot and off at first. Return submits when the owner gives a submit action,
// else it types a line break.
class MiniKeyboard : public QFrame {
  Q_OBJECT

 public:
  using ChangedCallback = std::function<void(const QString&)>;
  using SubmitCallback = std::function<void()>;

  MiniKeyboard(TextController* controller, MiniKeyboardMode mode, ChangedCallback onChanged = {},
               SubmitCallback onSubmit = {}, QWidget* parent = nullptr);

  TextController* controller() const { return _controller; }
  void setController(TextController* controller) { _controller = controller; }
  MiniKeyboardMode mode() const { return _mode; }
  // Another mode than before puts shift and symbols back to off.
  void setMode(MiniKeyboardMode mode);
  void setOnChanged(ChangedCallback onChanged) { _onChanged = std::move(onChanged); }
  void setOnSubmit(SubmitCallback onSubmit) { _onSubmit = std::move(onSubmit); }
  bool shift() const { return _shift; }
  bool symbols() const { return _symbols; }

 private:
  QWidget* _letterRows();
  QWidget* _symbolRows();
  void _showSymbols(bool on);
  QWidget* _numericRows();
  void _refresh();

  void _letter(const QString& lower);
  void _insert(const QString& text);
  void _backspace();
  void _clear();
  void _submit();

  QPointer<TextController> _controller;
  MiniKeyboardMode _mode;
  ChangedCallback _onChanged;
  SubmitCallback _onSubmit;
  bool _shift = false;
  bool _symbols = false;
  QStackedWidget* _pages = nullptr;
  QWidget* _letters = nullptr;
  QWidget* _symbolPage = nullptr;
  QWidget* _numeric = nullptr;
  QList<QPushButton*> _letterKeys;
  QPushButton* _shiftKey = nullptr;
};

}  // namespace corvanta
