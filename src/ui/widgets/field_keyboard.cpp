#include "ui/widgets/field_keyboard.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <utility>

#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/mini_keyboard.h"
#include "ui/widgets/text_controller.h"

namespace corvanta {

namespace {

constexpr int kMinimumWidth = 10 * 48 + 9 * 4 + 16 + 8 + 48;

// Digits only: a validator that takes no letter, or the digits hint.
bool _numeric(const QLineEdit& edit) {
  if (edit.inputMethodHints() & (Qt::ImhDigitsOnly | Qt::ImhFormattedNumbersOnly)) return true;
  const QValidator* validator = edit.validator();
  if (!validator) return false;
  QString letter = QStringLiteral("a");
  int at = 0;
  return validator->validate(letter, at) == QValidator::Invalid;
}

}  // namespace

FieldKeyboard::FieldKeyboard(QWidget* parent)
    : QWidget(parent), _mirror(new TextController(QString(), this)) {
  setObjectName(QStringLiteral("fieldKeyboard"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 8);
  // Ten keys of a finger's width in a row, and the close key: a dialog that holds it widens.
  setMinimumWidth(kMinimumWidth);
  // The keys themselves come with the first field tapped: a screen that is never typed on
  // (most openings of the orders screen) makes none.
  // The number pad has no return key: this one closes either layout.
  auto* close = new QToolButton(this);
  close->setObjectName(QStringLiteral("fieldKeyboardClose"));
  close->setText(QStringLiteral("⌨↓"));
  close->setProperty("variant", QStringLiteral("icon"));
  close->setMinimumSize(48, 48);
  close->setFocusPolicy(Qt::NoFocus);
  connect(close, &QToolButton::clicked, this, [this] { _close(); });
  row->addWidget(close, 0, Qt::AlignTop);
  hide();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!isVisible() || !now) return;
    if (now == _active || isAncestorOf(now)) return;
    if (_fields.contains(now)) return;
    // A press moved the focus: the keyboard goes once it is lifted, so that what it pressed
    // stays under the finger and gets its click. The focus moves before any filter sees the
    // press, so the button held down is what tells.
    if ((_pressed || QGuiApplication::mouseButtons() != Qt::NoButton) &&
        now->window() == window()) {
      _closeOnRelease = true;
      return;
    }
    _close();
  });
}

FieldKeyboard::~FieldKeyboard() = default;

void FieldKeyboard::attachAll(QWidget* form) {
  for (QLineEdit* edit : form->findChildren<QLineEdit*>()) {
    if (qobject_cast<ControlledLineEdit*>(edit) || edit->isReadOnly()) continue;
    // The inner line edit of a drop-down or a number box is not a field of its own.
    if (edit->parentWidget() && (edit->parentWidget()->inherits("QComboBox") ||
                                 edit->parentWidget()->inherits("QAbstractSpinBox")))
      continue;
    attach(edit);
  }
  for (QPlainTextEdit* edit : form->findChildren<QPlainTextEdit*>()) {
    if (!edit->isReadOnly()) attach(edit);
  }
}

void FieldKeyboard::attach(QWidget* field) {
  if (!field || _fields.contains(field)) return;
  _fields.append(field);
  field->installEventFilter(this);
  if (auto* text = qobject_cast<QPlainTextEdit*>(field)) {
    text->viewport()->installEventFilter(this);
    connect(text, &QPlainTextEdit::textChanged, this, [this, field] {
      if (field == _active) _readField();
    });
  } else if (auto* line = qobject_cast<QLineEdit*>(field)) {
    connect(line, &QLineEdit::textChanged, this, [this, field] {
      if (field == _active) _readField();
    });
  }
}

bool FieldKeyboard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp) return false;
  _follow(watched, event);
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // A multi-line field takes its taps on its viewport.
    if (widget && !_fields.contains(widget)) widget = widget->parentWidget();
    if (widget && _fields.contains(widget) && widget->isEnabled()) {
      if (event->type() == QEvent::MouseButtonPress || widget != _active || !isVisible()) {
        _activate(widget);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool FieldKeyboard::_onFieldOrKeys(QWidget* widget) const {
  for (QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == this || _fields.contains(w)) return true;
  }
  return false;
}

// Every press and release of the application while the keyboard shows (the keyboard filters
// them all then): a tap outside the fields and keys, or a drag, closes it when the finger lifts.
void FieldKeyboard::_follow(QObject* watched, QEvent* event) {
  if (!isVisible()) return;
  // The window gets the press, the moves and the release before any widget does, and also
  // when a scroller's gesture keeps them from the widget under the finger (a second drag of a
  // list that still glides).
  QWidget* widget = nullptr;
  if (watched == window()->windowHandle()) {
    if (event->type() == QEvent::MouseButtonRelease) {
      _released();
      return;
    }
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
      widget = QApplication::widgetAt(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    if (!widget && event->type() != QEvent::MouseMove) return;
  } else if (watched->isWidgetType()) {
    widget = static_cast<QWidget*>(watched);
  } else {
    return;
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (widget->window() != window()) return;
      _pressed = true;
      _pressAt = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      _closeOnRelease = !_onFieldOrKeys(widget);
      return;
    }
    case QEvent::MouseMove: {
      const QPoint at = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (_pressed && (at - _pressAt).manhattanLength() > QApplication::startDragDistance())
        _closeOnRelease = true;
      return;
    }
    case QEvent::MouseButtonRelease:
      _released();
      return;
    default:
      return;
  }
}

void FieldKeyboard::_released() {
  if (!_pressed) return;
  _pressed = false;
  if (!std::exchange(_closeOnRelease, false)) return;
  // After the release has reached what it pressed.
  QTimer::singleShot(0, this, [this] {
    if (!_pressed) _close();
  });
}

void FieldKeyboard::_activate(QWidget* field) {
  _active = field;
  const bool numeric = [field] {
    auto* line = qobject_cast<QLineEdit*>(field);
    return line && _numeric(*line);
  }();
  if (!_keyboard) {
    _keyboard = new MiniKeyboard(
        _mirror, MiniKeyboardMode::text, [this](const QString& text) { _apply(text); }, {}, this);
    static_cast<QBoxLayout*>(layout())->insertWidget(0, _keyboard, 1);
  }
  _keyboard->setMode(numeric ? MiniKeyboardMode::numeric : MiniKeyboardMode::text);
  // One line: return is done; several lines: return types a line break.
  _keyboard->setOnSubmit(qobject_cast<QLineEdit*>(field)
                             ? MiniKeyboard::SubmitCallback([this] { _close(); })
                             : MiniKeyboard::SubmitCallback());
  _readField();
  const bool appearing = !isVisible();
  if (appearing) qApp->installEventFilter(this);
  show();
  if (appearing) Q_EMIT shownChanged(true);
  // Laid out now with the keyboard under the form, then the field scrolled into view above it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  _reveal();
}

void FieldKeyboard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The symbol keys are another height than the letters: the field stays in view once the
  // form has taken its new height.
  QTimer::singleShot(0, this, &FieldKeyboard::_reveal);
}

void FieldKeyboard::_reveal() {
  if (!_active || !isVisible()) return;
  keepInView(_active, _mainAction);
}

void FieldKeyboard::_close() {
  qApp->removeEventFilter(this);
  _pressed = false;
  _closeOnRelease = false;
  const bool leaving = isVisible();
  hide();
  _active = nullptr;
  if (leaving) Q_EMIT shownChanged(false);
}

void FieldKeyboard::_readField() {
  if (_applying || !_active) return;
  if (auto* line = qobject_cast<QLineEdit*>(_active.data())) {
    const int caret = line->cursorPosition();
    _mirror->setValue({line->text(), caret, caret});
  } else if (auto* text = qobject_cast<QPlainTextEdit*>(_active.data())) {
    const int caret = text->textCursor().position();
    _mirror->setValue({text->toPlainText(), caret, caret});
  }
}

void FieldKeyboard::_apply(const QString& text) {
  if (!_active) return;
  const int caret = _mirror->selectionEnd();
  _applying = true;
  if (auto* line = qobject_cast<QLineEdit*>(_active.data())) {
    if (line->text() != text) {
      // As typing: the validator decides and the form hears `textEdited`.
      line->selectAll();
      line->insert(text);
    }
    if (line->text() == text) line->setCursorPosition(caret);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(_active.data())) {
    if (edit->toPlainText() != text) edit->setPlainText(text);
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(std::min<int>(caret, int(edit->toPlainText().size())));
    edit->setTextCursor(cursor);
  }
  _applying = false;
  // A text the field refused (a validator, a length limit) is not kept on the keyboard.
  _readField();
}

FieldKeyboard* addFieldKeyboard(QWidget* screen, QWidget* form) {
  auto* keyboard = new FieldKeyboard(screen);
  if (auto* column = qobject_cast<QBoxLayout*>(screen->layout())) column->addWidget(keyboard);
  keyboard->attachAll(form);
  return keyboard;
}

}  // namespace corvanta
