/*
 * Builds the dialogs that selling opens over a window and hands each answer back as a task. The
 * price and weight questions differ only in a `KeypadQuestion`, which `_askOnKeypad` turns into a
 * dialog; the callers then convert the confirmed text. `pickOptions` builds its own dialog, with
 * check rows and a comment field. Typed text and ticks live in shared objects held by the
 * coroutine, not in widgets, so they can still be read once the dialog is gone. Cancel and a
 * dismissal both give an empty optional from these three.
 */
#include "ui/till/selling_dialogs.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "i18n/app_strings.h"
#include "i18n/bidi.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/mini_keyboard.h"
#include "ui/widgets/numeric_keypad.h"
#include "ui/widgets/text_controller.h"

namespace corvanta {

namespace {

constexpr int kPriceDialogWidth = 340;
// Wide enough for the comment keyboard's ten keys of a touch target each.
constexpr int kOptionDialogWidth = 620;

// Runs `onTap` after a tap on the watched widget has been handled by it.
class TapWatcher : public QObject {
 public:
  // The watched widget becomes the parent, so the watcher dies with it and callers need not keep
  // the pointer.
  TapWatcher(QWidget* watched, std::function<void()> onTap)
      : QObject(watched), _onTap(std::move(onTap)) {
    watched->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) {
      // The filter runs before the widget sees the release. If `_onTap` ran at once, the widget's
      // own click handling would follow and could undo a selection made there, so the call waits
      // for the event loop. With `this` as context it is dropped if the watcher is destroyed
      // first.
      QTimer::singleShot(0, this, [this] { _onTap(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> _onTap;
};

// A check row: a tap anywhere on it ticks, not only on the box and its text.
class CheckRow : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

QLabel* _plain(QWidget* parent, const QString& text, const char* name) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Selects from 0 to the end, so the next key typed replaces the whole text: for a text of five
// characters the bounds are 0 and 5.
void _selectAll(TextController& field) {
  field.setValue({field.text(), 0, int(field.text().size())});
}

}  // namespace

namespace {

// One number asked on the keypad: what the dialog shows and which texts it takes.
struct KeypadQuestion {
  const char* dialogName;
  const char* prefix;  // of the item, label, field and suffix names
  QString title;
  QString name;
  QString label;
  QString start;
  std::optional<QString> suffix;
  // Has to agree with the conversion applied to the confirmed text; both callers use one parser
  // for the two.
  std::function<bool(const QString&)> accepts;
};

// The confirmed text, or nothing after Cancel or a dismissal; Valider is on only for a text the
// question accepts.
QCoro::Task<std::optional<QString>> _askOnKeypad(QWidget* context, const AppStrings& strings,
                                                 KeypadQuestion question) {
  // Outlives the dialog, which deletes itself once closed.
  auto field = std::make_shared<TextController>(question.start);
  _selectAll(*field);
  const QString prefix = QLatin1String(question.prefix);
  // Joins prefix and role: `unitPrice` and `Field` give `unitPriceField`. The returned byte array
  // is a temporary, so its `constData()` is valid only to the end of the statement, which is
  // enough for `_plain` because the object name is a copy.
  const auto named = [&prefix](const char* role) {
    return (prefix + QLatin1String(role)).toLatin1();
  };

  auto* dialog = new OverlayDialog(context, true);
  dialog->setObjectName(QLatin1String(question.dialogName));
  dialog->setTitle(question.title);
  dialog->card()->setFixedWidth(kPriceDialogWidth);
  dialog->body()->addWidget(_plain(dialog->card(), question.name, named("Item").constData()));
  dialog->body()->addWidget(_plain(dialog->card(), question.label, named("Label").constData()));
  auto* row = new QWidget(dialog->card());
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  auto* edit = new ControlledLineEdit(field.get(), row);
  edit->setObjectName(QString::fromLatin1(named("Field")));
  edit->setKeypadOnly(true);
  edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  edit->setMinimumHeight(52);
  edit->setProperty("role", QStringLiteral("price"));
  rowLayout->addWidget(edit, 1);
  if (question.suffix) {
    rowLayout->addWidget(_plain(row, *question.suffix, named("Suffix").constData()));
  }
  dialog->body()->addWidget(row);
  new TapWatcher(edit, [f = field.get()] { _selectAll(*f); });
  auto* keypad = new NumericKeypad(field.get(), true, theme::kControlHeight, {}, dialog->card());
  dialog->body()->addWidget(keypad);

  dialog->addAction(strings.cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  QPushButton* confirm = dialog->addAction(strings.confirm(), QVariant(true), true);
  confirm->setObjectName(QStringLiteral("confirmButton"));
  auto check = [confirm, f = field.get(), accepts = question.accepts] {
    confirm->setEnabled(accepts(f->text()));
  };
  // The button is the context object, so this connection ends with the dialog although the
  // controller lives on. `check` holds its own copy of `accepts`.
  QObject::connect(field.get(), &TextController::changed, confirm, check);
  // The starting text was set before the connection, so it is judged once here; otherwise the
  // button would keep its initial state until the first key.
  check();

  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  // Cancel carries a null QVariant, whose `toBool()` is false; a result without a value is the
  // dismissal. Both end here.
  if (!result || !result->toBool()) co_return std::nullopt;
  co_return field->text();
}

}  // namespace

QCoro::Task<std::optional<int64_t>> askUnitPrice(QWidget* context, const AppStrings& strings,
                                                 QString name, std::optional<int64_t> cents,
                                                 std::optional<QString> currency) {
  // The values follow the field order of `KeypadQuestion`. Title, name, label and start are all
  // strings, so two swapped ones would still compile.
  KeypadQuestion question{"unitPriceDialog",
                          "unitPrice",
                          strings.enterPrice(),
                          std::move(name),
                          strings.unitPriceLabel(),
                          priceFieldText(cents),
                          std::move(currency),
                          [](const QString& text) { return priceCentsFromText(text).has_value(); }};
  auto asking = _askOnKeypad(context, strings, std::move(question));
  const std::optional<QString> text = co_await asking;
  if (!text) co_return std::nullopt;
  co_return priceCentsFromText(*text);
}

QCoro::Task<std::optional<double>> askWeight(QWidget* context, const AppStrings& strings,
                                             QString name, QString unit) {
  // The start is empty, unlike the price. The unit always fills the optional suffix, so the suffix
  // label is built even for an empty unit.
  KeypadQuestion question{
      "weightDialog",        "weight",
      strings.enterWeight(), std::move(name),
      strings.weightLabel(), QString(),
      std::move(unit),       [](const QString& text) { return weightFromText(text).has_value(); }};
  auto asking = _askOnKeypad(context, strings, std::move(question));
  const std::optional<QString> text = co_await asking;
  if (!text) co_return std::nullopt;
  co_return weightFromText(*text);
}

QCoro::Task<std::optional<ChosenOptions>> pickOptions(QWidget* context, const AppStrings& strings,
                                                      QString name, std::vector<ItemOption> options,
                                                      std::function<QString(int64_t)> money) {
  auto comment = std::make_shared<TextController>();
  auto ticked = std::make_shared<QList<int64_t>>();

  auto* dialog = new OverlayDialog(context, true);
  dialog->setObjectName(QStringLiteral("optionPickerDialog"));
  dialog->setTitle(strings.options() + QStringLiteral(" · ") + name);
  dialog->card()->setFixedWidth(kOptionDialogWidth);

  // The dialog's own content scrolls when the options and the comment outgrow the window.
  auto* content = new QWidget(dialog->card());
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  dialog->body()->addWidget(content);

  // The comment section: field, its two keyboard buttons, the built-in keyboard.
  auto* commentBox = new QWidget(content);
  commentBox->setObjectName(QStringLiteral("commentSection"));
  auto* commentColumn = new QVBoxLayout(commentBox);
  commentColumn->setContentsMargins(0, 0, 0, 0);
  commentColumn->addWidget(_plain(commentBox, QStringLiteral("Commentaire libre"), "commentLabel"));
  auto* fieldRow = new QWidget(commentBox);
  auto* fieldLayout = new QHBoxLayout(fieldRow);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  auto* edit = new ControlledLineEdit(comment.get(), fieldRow);
  edit->setObjectName(QStringLiteral("commentField"));
  edit->setKeypadOnly(true);
  edit->setMinimumHeight(48);
  auto* builtIn = new QToolButton(fieldRow);
  builtIn->setObjectName(QStringLiteral("builtInKeyboardButton"));
  builtIn->setToolTip(QStringLiteral("Clavier intégré"));
  builtIn->setMinimumSize(48, 48);
  auto* system = new QToolButton(fieldRow);
  system->setObjectName(QStringLiteral("systemKeyboardButton"));
  system->setMinimumSize(48, 48);
  fieldLayout->addWidget(edit, 1);
  fieldLayout->addWidget(builtIn);
  fieldLayout->addWidget(system);
  commentColumn->addWidget(fieldRow);
  auto* keyboard = new MiniKeyboard(comment.get(), MiniKeyboardMode::text, {}, {}, commentBox);
  commentColumn->addWidget(keyboard);
  column->addWidget(commentBox);

  auto* toggle = new QPushButton(content);
  toggle->setObjectName(QStringLiteral("commentToggle"));
  toggle->setProperty("variant", QStringLiteral("text"));
  toggle->setMinimumHeight(48);
  column->addWidget(toggle);

  // These flags are the state of the comment section; the handlers change them and call `redraw`,
  // which derives visibility, button texts and keypad mode from them.
  struct State {
    bool commentShown = false;
    bool keyboardShown = false;
    bool systemMode = false;
  };
  auto state = std::make_shared<State>();
  auto redraw = [=] {
    commentBox->setVisible(state->commentShown);
    // All three conditions count. With comment and keyboard both on, system mode still hides the
    // built-in keyboard. Hiding the comment leaves `keyboardShown` alone, so the keyboard comes
    // back with it.
    keyboard->setVisible(state->commentShown && state->keyboardShown && !state->systemMode);
    toggle->setText(state->commentShown ? QStringLiteral("✕ Masquer le commentaire")
                                        : QStringLiteral("✎ Commentaire libre"));
    builtIn->setVisible(!state->systemMode);
    builtIn->setText(state->keyboardShown ? QStringLiteral("⌨↓") : QStringLiteral("⌨"));
    system->setText(state->systemMode ? QStringLiteral("⌨") : QStringLiteral("⇄"));
    system->setToolTip(state->systemMode ? QStringLiteral("Revenir au clavier intégré")
                                         : QStringLiteral("Clavier système"));
    edit->setKeypadOnly(!state->systemMode);
    // The field and its keyboard in view, once the layout has made their room.
    if (keyboard->isVisibleTo(dialog)) {
      QTimer::singleShot(0, keyboard, [edit, keyboard] { keepInView(edit, keyboard); });
    }
  };
  QObject::connect(toggle, &QPushButton::clicked, dialog, [=] {
    state->commentShown = !state->commentShown;
    redraw();
  });
  QObject::connect(builtIn, &QToolButton::clicked, dialog, [=] {
    state->keyboardShown = !state->keyboardShown;
    redraw();
  });
  QObject::connect(system, &QToolButton::clicked, dialog, [=] {
    state->systemMode = !state->systemMode;
    // Focus is dropped before `redraw` takes the field out of keypad-only mode and given back
    // afterwards. A field that kept the focus would get no new focus event from `setFocus()`, and
    // that event is what normally calls up the system keyboard.
    if (state->systemMode) edit->clearFocus();
    state->keyboardShown = !state->systemMode;
    redraw();
    if (state->systemMode) edit->setFocus();
  });
  // On each key too: the caret stays in view as the comment grows.
  QObject::connect(comment.get(), &TextController::changed, keyboard, [edit, keyboard] {
    if (keyboard->isVisible()) keepInView(edit, keyboard);
  });
  new TapWatcher(edit, [=] {
    if (state->systemMode || state->keyboardShown) return;
    state->keyboardShown = true;
    redraw();
  });

  for (const ItemOption& option : options) {
    auto* row = new QWidget(content);
    auto* rowLayout = new QVBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto* check = new CheckRow(row);
    check->setObjectName(QStringLiteral("option_%1").arg(option.id));
    check->setMinimumHeight(48);
    // Option names come from the server: shown as they are, never as markup.
    check->setText(option.name);
    rowLayout->addWidget(check);
    // No label for a zero change. A change of 150 becomes a plus sign followed by `money(150)`;
    // one of -50 gets no sign here, so the minus is left to `money(-50)`.
    if (option.priceDeltaCents != 0) {
      // The sign is the amount's: one isolate with it.
      const QString delta =
          amountInLine((option.priceDeltaCents > 0 ? QStringLiteral("+") : QString()) +
                           money(option.priceDeltaCents),
                       strings.isRtl());
      auto* deltaLabel = _plain(row, delta, "optionDelta");
      deltaLabel->setObjectName(QStringLiteral("optionDelta_%1").arg(option.id));
      deltaLabel->setContentsMargins(28, 0, 28, 0);
      rowLayout->addWidget(deltaLabel);
    }
    QObject::connect(check, &QCheckBox::toggled, dialog, [ticked, id = option.id](bool on) {
      // Removing first keeps an id in the list at most once and puts a new tick last. Ticking 3
      // and 7, unticking 3 and ticking it again leaves 7, 3.
      ticked->removeAll(id);
      if (on) ticked->append(id);
    });
    column->addWidget(row);
  }
  column->addStretch(1);
  // Needed before the dialog opens: the toggle and both keyboard buttons have no text until this
  // call, and the comment section would start out visible.
  redraw();

  dialog->addAction(strings.cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  dialog->addAction(strings.add(), QVariant(true), true)
      ->setObjectName(QStringLiteral("addButton"));

  auto opening = dialog->open();
  const std::optional<QVariant> result = co_await opening;
  if (!result || !result->toBool()) co_return std::nullopt;
  // Confirming with nothing ticked and no comment still returns a value, with an empty list and
  // text, which differs from Cancel. A comment that was typed and then hidden is returned too,
  // because hiding changes only the display.
  co_return ChosenOptions{*ticked, comment->text()};
}

// Not a coroutine itself: it hands on the task from `askToConfirm`, with the texts already read
// from `strings`.
QCoro::Task<bool> confirmHold(QWidget* context, const AppStrings& strings) {
  return askToConfirm(context,
                      {.dialogName = QStringLiteral("holdDialog"),
                       .title = QStringLiteral("Mettre en attente"),
                       .text = QStringLiteral("Confirmer la mise en attente de cette commande ?"),
                       .textName = QStringLiteral("holdText"),
                       .cancel = strings.cancel(),
                       .confirm = QStringLiteral("Confirmer")});
}

}  // namespace corvanta
