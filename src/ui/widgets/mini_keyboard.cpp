/*
 * Builds three key pages once, letters, symbols and digits, and shows one of them in a stacked
 * widget. Every key carries a callback made with its row; a tap ends in a method that reads the
 * controller's value, works out the new text and caret, writes them back as one value and then
 * tells the owner through the change callback. Mode, shift and symbol flags are plain state, and
 * _refresh() carries them over to the widgets, so a change to a flag must be followed by a call to
 * it.
 */
#include "ui/widgets/mini_keyboard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/widgets/keyboard_key.h"

namespace corvanta {
namespace {

// The keys of the text and symbol rows: touch targets, like every other control.
constexpr int kTextKeyHeight = 48;

// Icons drawn in place of a label.
const QString kShiftIcon = QStringLiteral("⇪");
const QString kBackspaceIcon = QStringLiteral("⌫");
const QString kReturnIcon = QStringLiteral("⏎");

// One key of a row: its label (or icon), its share of the row, what it does.
struct MiniKey {
  // Also the source of the object name when objectName is empty; a key with an icon shows the icon
  // instead of this text.
  QString label;
  std::function<void()> tap;
  QString icon;
  // Stretch factor within the row: with 1, 4 and 1 in the last row, the space bar gets four of six
  // shares.
  int flex = 1;
  bool highlighted = false;
  QString objectName;
};

// The letter and symbol pages both use this, so the object name occurs more than once under one
// keyboard; a lookup by that name has to start from the page it means.
MiniKey backspaceKey(std::function<void()> tap) {
  return MiniKey{QStringLiteral("backspace"),   std::move(tap), kBackspaceIcon, 1, false,
                 QStringLiteral("backspaceKey")};
}

// The last row of both layouts: the switch to the other layout, the space bar and return.
QList<MiniKey> lastRow(const QString& switchLabel, const QString& switchName,
                       std::function<void()> toggle, std::function<void()> space,
                       std::function<void()> submit) {
  return {MiniKey{switchLabel, std::move(toggle), {}, 1, false, switchName},
          MiniKey{QStringLiteral(" "), std::move(space), {}, 4, false, QStringLiteral("spaceKey")},
          MiniKey{QStringLiteral("return"), std::move(submit), kReturnIcon, 1, false,
                  QStringLiteral("returnKey")}};
}

// Splits by UTF-16 unit, so each key's character must fit in one unit, as "€" does; one that needs
// a surrogate pair would become two keys.
QStringList characters(const QString& text) {
  QStringList keys;
  for (const QChar c : text) keys.append(QString(c));
  return keys;
}

}  // namespace

MiniKeyboard::MiniKeyboard(TextController* controller, MiniKeyboardMode mode,
                           ChangedCallback onChanged, SubmitCallback onSubmit, QWidget* parent)
    : QFrame(parent),
      _controller(controller),
      _mode(mode),
      _onChanged(std::move(onChanged)),
      _onSubmit(std::move(onSubmit)) {
  setObjectName(QStringLiteral("mini-keyboard"));
  // Key rows keep their order in a right-to-left window, as on a physical keyboard.
  setLayoutDirection(Qt::LeftToRight);
  setProperty("keyboard", true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  _pages = new QStackedWidget(this);
  // The pages must exist before _refresh() runs below: it selects one of them and uses _shiftKey
  // without a null check, and _letterRows() is what sets that pointer.
  _letters = _letterRows();
  _symbolPage = _symbolRows();
  _numeric = _numericRows();
  _pages->addWidget(_letters);
  _pages->addWidget(_symbolPage);
  _pages->addWidget(_numeric);
  layout->addWidget(_pages);
  _refresh();
}

// Setting the current mode again returns early and so keeps a pending shift and an open symbol
// page. After a real change, coming back to text mode starts on the lower-case letters.
void MiniKeyboard::setMode(MiniKeyboardMode mode) {
  if (mode == _mode) return;
  _mode = mode;
  _shift = false;
  _symbols = false;
  _refresh();
}

namespace {

// Turns key descriptions into a page of buttons, one horizontal layout per row. When `made` is
// given, it receives the buttons in row order so the caller can pick out those it must update
// later; null means the caller needs none.
QWidget* rowsOf(QWidget* parent, const QList<QList<MiniKey>>& rows, int height, bool numeric,
                QList<QPushButton*>* made) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  for (const QList<MiniKey>& keys : rows) {
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    // Rows of ten or more keys get the smaller font: the ten keys of "azertyuiop" use 15, the
    // three keys of the last row 17.
    const int fontSize = numeric ? 20 : (keys.size() >= 10 ? 15 : 17);
    for (const MiniKey& key : keys) {
      const bool icon = !key.icon.isEmpty();
      KeySpec spec{icon ? key.icon : key.label,
                   key.objectName.isEmpty() ? keyObjectName(key.label) : key.objectName, height,
                   icon ? 18 : fontSize, key.highlighted};
      QPushButton* button = makeKey(page, spec, key.tap);
      if (made) made->append(button);
      row->addWidget(button, key.flex);
    }
    column->addLayout(row);
  }
  return page;
}

}  // namespace

// Letter keys go through _letter(), which applies and uses up shift. The apostrophe, full stop and
// space go straight to _insert(), so a pending shift stays on for the next letter.
QWidget* MiniKeyboard::_letterRows() {
  const auto letters = [this](const QString& text) {
    QList<MiniKey> keys;
    for (const QString& c : characters(text)) {
      // The character is captured by value because the callback outlives the temporary list it
      // comes from.
      keys.append(MiniKey{c, [this, c] { _letter(c); }, {}, 1, false, {}});
    }
    return keys;
  };
  QList<MiniKey> third;
  third.append(MiniKey{QStringLiteral("shift"),
                       [this] {
                         // A second tap before any letter takes shift off again.
                         _shift = !_shift;
                         _refresh();
                       },
                       kShiftIcon, 1, false, QStringLiteral("shiftKey")});
  third += letters(QStringLiteral("wxcvbn"));
  for (const QString& c : {QStringLiteral("'"), QStringLiteral(".")}) {
    third.append(MiniKey{c, [this, c] { _insert(c); }, {}, 1, false, {}});
  }
  third.append(backspaceKey([this] { _backspace(); }));
  const QList<MiniKey> fourth = lastRow(
      QStringLiteral("123"), QStringLiteral("symbolsKey"), [this] { _showSymbols(true); },
      [this] { _insert(QStringLiteral(" ")); }, [this] { _submit(); });
  QList<QPushButton*> made;
  QWidget* page = rowsOf(
      this,
      {letters(QStringLiteral("azertyuiop")), letters(QStringLiteral("qsdfghjklm")), third, fourth},
      kTextKeyHeight, false, &made);
  // Finds the keys to relabel by object name: "key_" plus one letter makes five characters, as in
  // "key_a". The shift, space, return and punctuation keys fail this test, so _refresh() leaves
  // their labels alone.
  for (QPushButton* key : made) {
    const QString name = key->objectName();
    if (name == QLatin1String("shiftKey")) _shiftKey = key;
    if (name.size() == 5 && name.startsWith(QLatin1String("key_")) && name.at(4).isLetter()) {
      _letterKeys.append(key);
    }
  }
  return page;
}

// Nothing here depends on shift, so no buttons are collected and the labels stay as built.
QWidget* MiniKeyboard::_symbolRows() {
  const auto typing = [this](const QString& text) {
    QList<MiniKey> keys;
    for (const QString& c : characters(text)) {
      keys.append(MiniKey{c, [this, c] { _insert(c); }, {}, 1, false, {}});
    }
    return keys;
  };
  QList<MiniKey> third = typing(QStringLiteral("#&\"'()[]€"));
  third.append(backspaceKey([this] { _backspace(); }));
  const QList<MiniKey> fourth = lastRow(
      QStringLiteral("ABC"), QStringLiteral("lettersKey"), [this] { _showSymbols(false); },
      [this] { _insert(QStringLiteral(" ")); }, [this] { _submit(); });
  return rowsOf(
      this,
      {typing(QStringLiteral("1234567890")), typing(QStringLiteral("@._-/:;!?+")), third, fourth},
      kTextKeyHeight, false, nullptr);
}

// Twelve keys in four rows of three, with "C" left of the zero to empty the field. This page has
// no return key, so _submit() is not reached from it.
QWidget* MiniKeyboard::_numericRows() {
  const auto digits = [this](const QString& text) {
    QList<MiniKey> keys;
    for (const QString& c : characters(text)) {
      keys.append(MiniKey{c, [this, c] { _insert(c); }, {}, 1, false, {}});
    }
    return keys;
  };
  QList<MiniKey> last = {
      MiniKey{QStringLiteral("C"), [this] { _clear(); }, {}, 1, false, {}},
      MiniKey{QStringLiteral("0"), [this] { _insert(QStringLiteral("0")); }, {}, 1, false, {}},
      MiniKey{QStringLiteral("backspace"), [this] { _backspace(); }, kBackspaceIcon, 1, false,
              QStringLiteral("backspaceKey")},
  };
  return rowsOf(this,
                {digits(QStringLiteral("123")), digits(QStringLiteral("456")),
                 digits(QStringLiteral("789")), last},
                50, true, nullptr);
}

// Leaves _shift as it is, so a shift set before a visit to the symbols still applies on return to
// the letters.
void MiniKeyboard::_showSymbols(bool on) {
  _symbols = on;
  _refresh();
}

void MiniKeyboard::_refresh() {
  // Numeric mode wins over the symbol flag, which matters in text mode alone.
  if (_mode == MiniKeyboardMode::numeric) {
    _pages->setCurrentWidget(_numeric);
  } else {
    _pages->setCurrentWidget(_symbols ? _symbolPage : _letters);
  }
  // Letter labels are rebuilt from the object name, not from the current text, so the lower-case
  // form is never lost: "key_a" gives "a" from position 4, shown as "A" with shift on.
  for (QPushButton* key : _letterKeys) {
    const QString lower = key->objectName().mid(4);
    key->setText(_shift ? lower.toUpper() : lower);
  }
  // Qt does not reapply style sheet rules by itself when a dynamic property changes, so the
  // property is set first and the key is repolished after it.
  _shiftKey->setProperty("accent", _shift);
  repolishKey(_shiftKey);
}

// Shift is read, then cleared and redrawn before the insert, so the change callback already sees
// it off. It is used up even when there is no controller and nothing gets typed.
void MiniKeyboard::_letter(const QString& lower) {
  const bool upper = _shift;
  _shift = false;
  _refresh();
  _insert(upper ? lower.toUpper() : lower);
}

void MiniKeyboard::_insert(const QString& text) {
  // The controller is held by a QPointer, which turns null when the controller is destroyed; from
  // then on typing does nothing and the change callback stays silent.
  if (!_controller) return;
  const TextValue& old = _controller->value();
  const int length = static_cast<int>(old.text.size());
  // A negative end stands for the end of the text, each end on its own; with both negative the key
  // appends.
  const int a = old.selectionStart >= 0 ? old.selectionStart : length;
  const int b = old.selectionEnd >= 0 ? old.selectionEnd : length;
  // A selection made backwards has its start after its end, so the two are ordered first: in
  // "abcd" with 3 and 1, typing "x" replaces "bc" and gives "axd" with the caret at 2.
  const int start = std::min(a, b);
  const int end = std::max(a, b);
  // Edited as a copy, since `old` refers to the controller's own value and setValue() replaces
  // that.
  QString next = old.text;
  next.replace(start, end - start, text);
  const int caret = start + static_cast<int>(text.size());
  _controller->setValue(TextValue{next, caret, caret});
  if (_onChanged) _onChanged(next);
}

// Removes the selection if there is one, else the unit before the caret.
void MiniKeyboard::_backspace() {
  if (!_controller) return;
  const TextValue& old = _controller->value();
  const int length = static_cast<int>(old.text.size());
  const int a = old.selectionStart >= 0 ? old.selectionStart : length;
  const int b = old.selectionEnd >= 0 ? old.selectionEnd : length;
  int start = std::min(a, b);
  const int end = std::max(a, b);
  if (start == end) {
    // Nothing before the caret: returns without writing, so the change callback is not called.
    if (start == 0) return;
    // Widens the empty range by one to the left: a caret at 3 becomes the range 2 to 3.
    --start;
  }
  QString next = old.text;
  next.remove(start, end - start);
  _controller->setValue(TextValue{next, start, start});
  if (_onChanged) _onChanged(next);
}

void MiniKeyboard::_clear() {
  if (!_controller) return;
  _controller->clear();
  if (_onChanged) _onChanged(QString());
}

// A submit action replaces the line break entirely and runs even without a controller.
void MiniKeyboard::_submit() {
  if (_onSubmit) {
    _onSubmit();
    return;
  }
  _insert(QStringLiteral("\n"));
}

}  // namespace corvanta
