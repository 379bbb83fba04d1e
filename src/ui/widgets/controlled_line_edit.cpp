/*
 * Keeps a QLineEdit and a TextController equal in both directions. A change of the controller
 * reaches the field through _showController; typing, caret moves and selections go back through
 * _takeEdit. Both set _syncing while they write, so the field's own signals are not taken for new
 * edits. In keypad-only mode the event handlers hold back typing and input methods but let the
 * caret move. keepInView stands apart and scrolls the areas around a field.
 */
#include "ui/widgets/controlled_line_edit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

namespace corvanta {

ControlledLineEdit::ControlledLineEdit(TextController* controller, QWidget* parent)
    : QLineEdit(parent), _controller(controller) {
  connect(_controller, &TextController::changed, this, &ControlledLineEdit::_showController);
  connect(this, &QLineEdit::textEdited, this, &ControlledLineEdit::_takeEdit);
  connect(this, &QLineEdit::cursorPositionChanged, this, &ControlledLineEdit::_takeEdit);
  connect(this, &QLineEdit::selectionChanged, this, &ControlledLineEdit::_takeEdit);
  connect(this, &QLineEdit::returnPressed, this, &ControlledLineEdit::submitted);
  _showController();
}

// A null controller leaves the last text on show, and later edits are then dropped by _takeEdit.
void ControlledLineEdit::setController(TextController* controller) {
  if (controller == _controller) return;
  // Without this the old controller's changes would still call _showController. The QPointer is
  // null if that controller was already destroyed.
  if (_controller) disconnect(_controller, nullptr, this, nullptr);
  _controller = controller;
  if (_controller) {
    connect(_controller, &TextController::changed, this, &ControlledLineEdit::_showController);
  }
  _showController();
}

void ControlledLineEdit::setKeypadOnly(bool on) {
  _keypadOnly = on;
  setContextMenuPolicy(on ? Qt::NoContextMenu : Qt::DefaultContextMenu);
  setAcceptDrops(!on);
  setDragEnabled(false);
  _applyKeypadOnly();
}

void ControlledLineEdit::setHiddenText(bool on) {
  setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
  // U+2022 for every hidden character, whatever the style would draw.
  setProperty("hiddenText", on);
  // Style sheet rules that select on a property are matched again by a repolish.
  style()->unpolish(this);
  style()->polish(this);
  // The field reads its hidden character on a change of style.
  QEvent change(QEvent::StyleChange);
  QCoreApplication::sendEvent(this, &change);
  // Changing the echo mode turns input methods back on.
  _applyKeypadOnly();
}

QVariant ControlledLineEdit::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (_keypadOnly && query == Qt::ImEnabled) return false;
  return QLineEdit::inputMethodQuery(query);
}

void ControlledLineEdit::keyPressEvent(QKeyEvent* event) {
  if (_keypadOnly) {
    const int key = event->key();
    const bool submit = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool moves = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home ||
                       key == Qt::Key_End || event->matches(QKeySequence::SelectAll) ||
                       event->matches(QKeySequence::SelectNextChar) ||
                       event->matches(QKeySequence::SelectPreviousChar);
    // Backspace, Delete and paste are refused along with letters; the ignored event goes on to the
    // parent widget.
    if (!submit && !moves) {
      event->ignore();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void ControlledLineEdit::focusInEvent(QFocusEvent* event) {
  _applyKeypadOnly();
  QLineEdit::focusInEvent(event);
}

void ControlledLineEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // A tap asks for the system keyboard; this field has its own.
  if (_keypadOnly) QGuiApplication::inputMethod()->hide();
}

void ControlledLineEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (_keypadOnly) {
    event->ignore();
    return;
  }
  QLineEdit::inputMethodEvent(event);
}

void ControlledLineEdit::_applyKeypadOnly() {
  if (_keypadOnly) setAttribute(Qt::WA_InputMethodEnabled, false);
}

void ControlledLineEdit::_showController() {
  if (!_controller) return;
  const TextValue& value = _controller->value();
  _syncing = true;
  // setText clears the selection and the undo history, so equal text is left alone and the
  // selection is set afterwards.
  if (QLineEdit::text() != value.text) setText(value.text);
  if (value.hasValidSelection()) {
    // A selection made backwards has its start after its end: 5 and 2 become setSelection(2, 3).
    const int start = std::min(value.selectionStart, value.selectionEnd);
    const int end = std::max(value.selectionStart, value.selectionEnd);
    if (start != end) {
      setSelection(start, end - start);
    } else {
      setCursorPosition(end);
    }
  }
  _syncing = false;
}

void ControlledLineEdit::_takeEdit() {
  if (_syncing || !_controller) return;
  TextValue value;
  value.text = QLineEdit::text();
  if (hasSelectedText()) {
    value.selectionStart = selectionStart();
    value.selectionEnd = selectionEnd();
  } else {
    value.selectionStart = cursorPosition();
    value.selectionEnd = cursorPosition();
  }
  _syncing = true;
  _controller->setValue(std::move(value));
  _syncing = false;
}

// Goes up through all the parents, so nested scroll areas are scrolled from the inside out, and
// positions are measured again for each one.
void keepInView(QWidget* field, QWidget* through) {
  constexpr int kMargin = 4;
  for (QWidget* p = field->parentWidget(); p; p = p->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(p);
    if (!area || !area->widget() || !area->widget()->isAncestorOf(field)) continue;
    QWidget* content = area->widget();
    const QRect own(field->mapTo(content, QPoint(0, 0)), field->size());
    QRect wanted = own;
    if (through && through->isVisible() && content->isAncestorOf(through)) {
      wanted = wanted.united(QRect(through->mapTo(content, QPoint(0, 0)), through->size()));
    }
    const int view = area->viewport()->height();
    // When both do not fit with their margins, `through` is given up and the field alone counts.
    if (wanted.height() + 2 * kMargin > view) wanted = own;
    QScrollBar* bar = area->verticalScrollBar();
    int top = bar->value();
    if (wanted.top() - kMargin < top) {
      top = wanted.top() - kMargin;
    } else if (wanted.bottom() + kMargin >= top + view) {
      // bottom() is the last row inside the rectangle, hence the + 1: with a view of 200 and a
      // bottom of 249, top becomes 54 and rows 54 to 253 show.
      top = wanted.bottom() + kMargin - view + 1;
    }
    bar->setValue(top);
  }
}

}  // namespace corvanta
