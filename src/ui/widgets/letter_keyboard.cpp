/*
 * Builds five rows of keys and types into a TextController. Each key calls _tap with its own
 * label, which switches shift, deletes, or inserts text, then reports through _onChanged. _shift
 * is the state shared by _tap and _refresh: the first changes it, the second shows it on the
 * letters and on the shift key.
 */
#include "ui/widgets/letter_keyboard.h"

#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/widgets/keyboard_key.h"

namespace corvanta {
namespace {

const QString kShift = QStringLiteral("⇧");
const QString kBackspace = QStringLiteral("⌫");
const QString kSpace = QStringLiteral("␣");

// Takes one byte as one key, so the text must stay within Latin-1.
QStringList characters(const char* text) {
  QStringList keys;
  for (const QChar c : QString::fromLatin1(text)) keys.append(QString(c));
  return keys;
}

// Digits and symbols fall outside a to z, so shift neither changes their labels nor what they
// type.
bool isLetter(const QString& key) {
  return key.size() == 1 && key.at(0) >= QLatin1Char('a') && key.at(0) <= QLatin1Char('z');
}

}  // namespace

LetterKeyboard::LetterKeyboard(TextController* controller, std::function<void()> onChanged,
                               QWidget* parent)
    : QWidget(parent), _controller(controller), _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("LetterKeyboard"));
  // Key rows keep their order in a right-to-left window, as on a physical keyboard.
  setLayoutDirection(Qt::LeftToRight);
  setProperty("keyboard", true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(4);
  const QList<QStringList> rows = {
      characters("1234567890"),
      characters("qwertyuiop"),
      characters("asdfghjkl"),
      QStringList{kShift} + characters("zxcvbnm") + QStringList{kBackspace},
      characters("@.-_") + QStringList{kSpace, QStringLiteral("+")},
  };
  for (const QStringList& keys : rows) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    for (const QString& key : keys) {
      KeySpec spec{key, keyObjectName(key), 48, 18, false};
      if (key == kShift) spec.objectName = QStringLiteral("shiftKey");
      if (key == kBackspace) spec.objectName = QStringLiteral("backspaceKey");
      if (key == kSpace) spec.objectName = QStringLiteral("spaceKey");
      QPushButton* button = makeKey(this, spec, [this, key] { _tap(key); });
      if (isLetter(key)) _letterKeys.append(button);
      if (key == kShift) _shiftKey = button;
      // Equal stretch shares the row's width evenly, so the keys of a nine-key row are wider than
      // those of a ten-key row.
      row->addWidget(button, 1);
    }
    column->addLayout(row);
  }
  _refresh();
}

void LetterKeyboard::_refresh() {
  for (QPushButton* key : _letterKeys) {
    // Drops the four characters of "key_", so "key_q" gives "q". The object name keeps the
    // lower-case letter while the label changes, and renaming letter keys would break this.
    const QString lower = key->objectName().mid(4);
    key->setText(_shift ? lower.toUpper() : lower);
  }
  _shiftKey->setProperty("accent", _shift);
  repolishKey(_shiftKey);
}

void LetterKeyboard::_tap(const QString& key) {
  if (key == kShift) {
    _shift = !_shift;
    _refresh();
    // Shift changes no text, so _onChanged is not called.
    return;
  }
  if (!_controller) return;
  if (key == kBackspace) {
    backspaceInto(*_controller);
  } else if (key == kSpace) {
    insertInto(*_controller, QStringLiteral(" "));
  } else if (isLetter(key) && _shift) {
    insertInto(*_controller, key.toUpper());
    // Shift lasts for one letter; a digit or symbol typed meanwhile leaves it on.
    _shift = false;
    _refresh();
  } else {
    insertInto(*_controller, key);
  }
  if (_onChanged) _onChanged();
}

}  // namespace corvanta
