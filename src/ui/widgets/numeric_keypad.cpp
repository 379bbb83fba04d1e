/*
 * Lays out twelve keys in a grid and sends every tap, identified by its label, to one handler. The
 * handler edits the controller's value through the shared insert and backspace functions and then
 * calls the owner's change callback. The label is thus both what the key shows and the command it
 * carries.
 */
#include "ui/widgets/numeric_keypad.h"

#include <QGridLayout>

#include "ui/widgets/keyboard_key.h"

namespace corvanta {
namespace {

// Compared with the tapped label in _tap(), so key and handler must use the same constant.
const QString kBackspace = QStringLiteral("⌫");
const QString kClear = QStringLiteral("C");

// Twelve labels in reading order, three to a row, one tap callback for all of them.
class KeyGrid : public QWidget {
 public:
  KeyGrid(const QStringList& labels, int keyHeight, std::function<void(const QString&)> onTap,
          QWidget* parent)
      : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(3, 3, 3, 3);
    grid->setSpacing(6);
    const int fontSize = keyHeight >= 52 ? 22 : 18;
    for (int i = 0; i < labels.size(); ++i) {
      // A copy for the callback, which runs long after the loop has ended.
      const QString label = labels.at(i);
      KeySpec spec{label,
                   label == kBackspace ? QStringLiteral("backspaceKey") : keyObjectName(label),
                   keyHeight, fontSize, false};
      // Index 10, the zero, lands in row 3, column 1.
      grid->addWidget(makeKey(this, spec, [onTap, label] { onTap(label); }), i / 3, i % 3);
    }
  }
};

}  // namespace

NumericKeypad::NumericKeypad(TextController* controller, bool decimal, int keyHeight,
                             std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _decimal(decimal),
      _keyHeight(keyHeight),
      _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("NumericKeypad"));
  // Key rows keep their order in a right-to-left window, as on a physical keyboard.
  setLayoutDirection(Qt::LeftToRight);
  setProperty("keyboard", true);
  QStringList labels;
  for (const char* key : {"1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    labels.append(QString::fromLatin1(key));
  }
  labels << (decimal ? QStringLiteral(".") : kClear) << QStringLiteral("0") << kBackspace;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new KeyGrid(
      labels, keyHeight, [this](const QString& l) { _tap(l); }, this));
}

// With no controller nothing happens. Otherwise the callback runs after every tap, even one that
// changed nothing, such as backspace in an empty field.
void NumericKeypad::_tap(const QString& label) {
  if (!_controller) return;
  if (label == kBackspace) {
    backspaceInto(*_controller);
  } else if (label == kClear) {
    _controller->clear();
  } else {
    insertInto(*_controller, label);
  }
  if (_onChanged) _onChanged();
}

}  // namespace corvanta
