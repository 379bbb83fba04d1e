/*
 * Keeps a field's text and selection as one value and edits it for the on-screen keys. Every later
 * change passes through setValue(), which limits the selection, drops values equal to the current
 * one and signals after storing, so listeners read the new value.
 */
#include "ui/widgets/text_controller.h"

#include <algorithm>
#include <utility>

namespace corvanta {

TextController::TextController(QObject* parent) : QObject(parent) {}

TextController::TextController(QString text, QObject* parent) : QObject(parent) {
  _value.text = std::move(text);
}

void TextController::setValue(TextValue value) {
  const int length = static_cast<int>(value.text.size());
  // A selection past the text cannot be shown; a value from outside is brought within it.
  value.selectionStart = std::min(value.selectionStart, length);
  // Only the upper bound is applied; a negative position stays as the mark for no selection.
  value.selectionEnd = std::min(value.selectionEnd, length);
  if (value == _value) return;
  _value = std::move(value);
  Q_EMIT changed();
}

void TextController::setText(QString text) { setValue(TextValue{std::move(text), -1, -1}); }

// Differs from setText() with an empty text, whose selection is -1, so clearing an untouched empty
// field still signals a change.
void TextController::clear() { setValue(TextValue{QString(), 0, 0}); }

namespace {

// What a key replaces: the selection, else an empty range at the end of the text.
std::pair<int, int> _editedRange(const TextValue& value) {
  if (!value.hasValidSelection()) {
    const int length = static_cast<int>(value.text.size());
    return {length, length};
  }
  return {std::min(value.selectionStart, value.selectionEnd),
          std::max(value.selectionStart, value.selectionEnd)};
}

}  // namespace

// In "12345" with 2 to 4 selected, "9" gives "1295" and the caret 3.
void insertInto(TextController& controller, const QString& text) {
  const TextValue& old = controller.value();
  const auto [start, end] = _editedRange(old);
  QString next = old.text;
  next.replace(start, end - start, text);
  const int caret = start + static_cast<int>(text.size());
  controller.setValue(TextValue{std::move(next), caret, caret});
}

void backspaceInto(TextController& controller) {
  const TextValue& old = controller.value();
  const auto [start, end] = _editedRange(old);
  if (start != end) {
    QString next = old.text;
    next.remove(start, end - start);
    controller.setValue(TextValue{std::move(next), start, start});
    return;
  }
  // An empty range at 0 has nothing before it; the value stays and no signal is sent.
  if (start == 0) return;
  QString next = old.text;
  next.remove(start - 1, 1);
  controller.setValue(TextValue{std::move(next), start - 1, start - 1});
}

}  // namespace corvanta
