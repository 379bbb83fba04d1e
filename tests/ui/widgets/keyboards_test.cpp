/*
 * Taps the keys of the on-screen keyboards and checks the text and caret they leave in a
 * TextController. The controller is the shared state: keyboards edit it, and a ControlledLineEdit
 * on the same controller shows the result and sends its own caret moves and typing back. The
 * editing functions are tested first on their own with a table of cases, then through the numeric,
 * letter and mini keyboards, then together with the field. The last test lays all the keyboards
 * out in both directions and saves images of them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "ui/shell/theme.h"
#include "ui/ui_fixture.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/letter_keyboard.h"
#include "ui/widgets/mini_keyboard.h"
#include "ui/widgets/numeric_keypad.h"
#include "ui/widgets/text_controller.h"

namespace corvanta {
namespace {

// Taps the visible key named `name` (the key's role, or "key_" and its text).
void tap(QWidget* keyboard, const char* name) {
  QPushButton* key = nullptr;
  // Layouts of one keyboard may hold keys of the same name, so hidden ones are passed over.
  // isVisibleTo() asks whether the key would show if the keyboard did, which works for keyboards
  // that are never shown.
  for (QPushButton* candidate : keyboard->findChildren<QPushButton*>(QString::fromUtf8(name))) {
    if (candidate->isVisibleTo(keyboard)) key = candidate;
  }
  // A failed assertion leaves this helper but not the test that called it, which goes on without
  // the tap.
  ASSERT_NE(key, nullptr) << name;
  QTest::mouseClick(key, Qt::LeftButton);
}

void expectValue(const TextController& c, const QString& text, int caret) {
  EXPECT_EQ(c.text(), text);
  EXPECT_EQ(c.selectionStart(), caret);
  EXPECT_EQ(c.selectionEnd(), caret);
}

TEST(TextEditing, InsertAndBackspaceFollowTheSelection) {
  // A TextValue is the text, the selection's start and its end, counted in UTF-16 units; -1 for
  // both means no selection.
  struct Case {
    const char* what;
    TextValue before;
    bool insert;  // else backspace
    TextValue after;
  };
  const QString s = QStringLiteral("12345");
  // Inserting 9 over positions 1 to 3 of 12345 takes out 23 and gives 1945 with the caret at 2.
  // Backspace removes one unit and not one character, so an emoji loses its second half and a lone
  // surrogate stays.
  const std::vector<Case> cases{
      {"range replaced, caret after", {s, 1, 3}, true, {QStringLiteral("1945"), 2, 2}},
      {"reversed range replaced", {s, 3, 1}, true, {QStringLiteral("1945"), 2, 2}},
      {"no selection appends", {s, -1, -1}, true, {QStringLiteral("123459"), 6, 6}},
      {"range removed", {s, 1, 3}, false, {QStringLiteral("145"), 1, 1}},
      {"one unit before the caret", {s, 2, 2}, false, {QStringLiteral("1345"), 1, 1}},
      {"caret at 0", {s, 0, 0}, false, {s, 0, 0}},
      {"empty field", {QString(), -1, -1}, false, {QString(), -1, -1}},
      {"no selection counts as the end", {s, -1, -1}, false, {QStringLiteral("1234"), 4, 4}},
      {"a surrogate pair is two units",
       {QStringLiteral("a\U0001F600"), 3, 3},
       false,
       {QStringLiteral("a\xD83D"), 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextController controller;
    controller.setValue(c.before);
    // Attached after the starting value is set, so that assignment is not counted.
    QSignalSpy changes(&controller, &TextController::changed);
    if (c.insert) {
      insertInto(controller, QStringLiteral("9"));
    } else {
      backspaceInto(controller);
    }
    EXPECT_EQ(controller.value(), c.after);
    // One assignment of the whole value: listeners hear of it once, or not at all.
    EXPECT_EQ(changes.count(), c.before == c.after ? 0 : 1);
  }
}

TEST(NumericKeypad, TypesDecimalsAndErases) {
  TextController controller;
  int changed = 0;
  // The decimal key takes the place of the clear key, and 52 is the height of the keys. The
  // callback runs once for each tap.
  NumericKeypad keypad(&controller, true, 52, [&] { ++changed; });
  for (const char* key : {"key_1", "key_2", "key_.", "key_5"}) tap(&keypad, key);
  expectValue(controller, QStringLiteral("12.5"), 4);
  tap(&keypad, "backspaceKey");
  expectValue(controller, QStringLiteral("12."), 3);
  // Four typed keys and one backspace.
  EXPECT_EQ(changed, 5);
  EXPECT_TRUE(keypad.findChildren<QPushButton*>(QStringLiteral("key_C")).isEmpty());

  controller.setValue({QStringLiteral("12345"), 1, 3});
  tap(&keypad, "key_9");
  expectValue(controller, QStringLiteral("1945"), 2);

  // Backspace at the start edits nothing, and still reports.
  controller.setValue({QStringLiteral("19"), 0, 0});
  changed = 0;
  tap(&keypad, "backspaceKey");
  expectValue(controller, QStringLiteral("19"), 0);
  EXPECT_EQ(changed, 1);
}

TEST(NumericKeypad, WithoutDecimalTheTenthKeyClears) {
  TextController controller(QStringLiteral("1234"));
  NumericKeypad keypad(&controller, false, 44);
  EXPECT_TRUE(keypad.findChildren<QPushButton*>(QStringLiteral("key_.")).isEmpty());
  tap(&keypad, "key_C");
  // Clearing leaves a real caret at 0, not the -1 of a field without a selection.
  expectValue(controller, QString(), 0);
  // Nothing is checked: a leading zero goes in like any digit.
  tap(&keypad, "key_0");
  tap(&keypad, "key_0");
  expectValue(controller, QStringLiteral("00"), 2);
  const auto keys = keypad.findChildren<QPushButton*>();
  // Ten digits, the clear key and backspace.
  ASSERT_EQ(keys.size(), 12);
  for (QPushButton* key : keys) EXPECT_EQ(key->height(), 44);
}

TEST(LetterKeyboard, ShiftIsOnAtFirstAndOneShot) {
  TextController controller;
  int changed = 0;
  LetterKeyboard keyboard(&controller, [&] { ++changed; });
  EXPECT_TRUE(keyboard.shift());
  tap(&keyboard, "key_q");
  tap(&keyboard, "key_q");
  // The first letter uses shift up, so the second tap on the same key types a small q.
  expectValue(controller, QStringLiteral("Qq"), 2);
  EXPECT_EQ(changed, 2);

  // Shift toggles without editing; digits and symbols keep it on.
  tap(&keyboard, "shiftKey");
  EXPECT_EQ(changed, 2);
  // Shift changes the label of a key but not its object name, so tests find it as key_a in both
  // states.
  EXPECT_EQ(keyboard.findChild<QPushButton*>(QStringLiteral("key_a"))->text(), "A");
  // The digit, the symbols and the space leave shift on; the a is typed as a capital and turns it
  // off.
  for (const char* key : {"key_1", "key_@", "spaceKey", "key_+", "key_a"}) tap(&keyboard, key);
  expectValue(controller, QStringLiteral("Qq1@ +A"), 7);
  EXPECT_FALSE(keyboard.shift());

  controller.setValue({controller.text(), 0, 0});
  changed = 0;
  tap(&keyboard, "backspaceKey");
  EXPECT_EQ(controller.text(), QStringLiteral("Qq1@ +A"));
  // With the caret at 0 nothing is erased, yet the callback runs, unlike in the mini keyboard.
  EXPECT_EQ(changed, 1);
}

TEST(MiniKeyboard, ShiftReturnAndClear) {
  TextController controller;
  QStringList reported;
  MiniKeyboard keyboard(&controller, MiniKeyboardMode::text,
                        [&](const QString& text) { reported << text; });
  EXPECT_EQ(keyboard.objectName(), QStringLiteral("mini-keyboard"));
  // This keyboard starts without shift, so the capital needs a tap on it first.
  tap(&keyboard, "shiftKey");
  tap(&keyboard, "key_e");
  tap(&keyboard, "key_e");
  expectValue(controller, QStringLiteral("Ee"), 2);
  // Two taps cancel each other, so the next letter is small.
  tap(&keyboard, "shiftKey");
  tap(&keyboard, "shiftKey");
  tap(&keyboard, "key_a");
  EXPECT_EQ(controller.text(), QStringLiteral("Eea"));

  // Without a submit action return types a line break at the caret.
  controller.setValue({controller.text(), 1, 1});
  // The break goes in at position 1 of Eea and the caret moves behind it, to 2.
  tap(&keyboard, "returnKey");
  expectValue(controller, QStringLiteral("E\nea"), 2);
  EXPECT_EQ(reported.last(), QStringLiteral("E\nea"));

  int submitted = 0;
  // Once a submit action is set, return calls it and leaves the text alone.
  keyboard.setOnSubmit([&] { ++submitted; });
  tap(&keyboard, "returnKey");
  EXPECT_EQ(submitted, 1);
  EXPECT_EQ(controller.text(), QStringLiteral("E\nea"));

  // Backspace at 0 returns before reporting.
  controller.setValue({controller.text(), 0, 0});
  reported.clear();
  tap(&keyboard, "backspaceKey");
  EXPECT_TRUE(reported.isEmpty());

  // Symbols, and back; shift keeps its state on them.
  tap(&keyboard, "symbolsKey");
  EXPECT_TRUE(keyboard.symbols());
  // The caret is still at 0 from the step before, so the sign lands in front of the text.
  tap(&keyboard, "key_€");
  tap(&keyboard, "lettersKey");
  EXPECT_EQ(controller.text(), QStringLiteral("€E\nea"));
}

TEST(MiniKeyboard, NumericLayoutAndModeChanges) {
  TextController controller;
  QStringList reported;
  MiniKeyboard keyboard(&controller, MiniKeyboardMode::numeric,
                        [&](const QString& text) { reported << text; });
  tap(&keyboard, "key_4");
  tap(&keyboard, "key_2");
  tap(&keyboard, "key_C");
  expectValue(controller, QString(), 0);
  // Clearing is reported too, with an empty text.
  EXPECT_EQ(reported, QStringList({"4", "42", ""}));

  keyboard.setMode(MiniKeyboardMode::text);
  // Shift is set before switching to the symbols, so both states are on when the mode changes.
  // Going to numeric and back must reset both.
  tap(&keyboard, "shiftKey");
  tap(&keyboard, "symbolsKey");
  ASSERT_TRUE(keyboard.shift());
  keyboard.setMode(MiniKeyboardMode::numeric);
  keyboard.setMode(MiniKeyboardMode::text);
  EXPECT_FALSE(keyboard.shift());
  EXPECT_FALSE(keyboard.symbols());
  // An invalid start and a valid end are each taken on their own.
  controller.setValue({QStringLiteral("abc"), -1, 1});
  // The start of -1 counts as the end of the text, 3, while the end stays 1. The reversed range
  // from 1 to 3 is replaced, so bc gives way to z.
  tap(&keyboard, "key_z");
  expectValue(controller, QStringLiteral("az"), 2);
}

TEST(ControlledLineEdit, KeypadOnlyShowsTheCaretButTakesNoTyping) {
  QWidget window;
  // The hidden characters are the application style sheet's.
  theme::apply(&window);
  auto* layout = new QVBoxLayout(&window);
  TextController controller;
  auto* field = new ControlledLineEdit(&controller, &window);
  field->setKeypadOnly(true);
  field->setHiddenText(true);
  auto* keypad = new NumericKeypad(&controller, false, 52, {}, &window);
  layout->addWidget(field);
  layout->addWidget(keypad);
  window.show();
  field->setFocus();
  QApplication::processEvents();

  // With the input method off, the platform has no reason to open a keyboard of its own over the
  // keypad.
  EXPECT_FALSE(field->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_FALSE(field->inputMethodQuery(Qt::ImEnabled).toBool());
  // The field has the focus and still ignores typed characters; its text comes from the keypad
  // through the controller.
  QTest::keyClicks(field, QStringLiteral("77"));
  EXPECT_EQ(controller.text(), QString());

  tap(keypad, "key_1");
  tap(keypad, "key_2");
  tap(keypad, "key_3");
  EXPECT_EQ(field->text(), QStringLiteral("123"));
  EXPECT_EQ(field->cursorPosition(), 3);
  // Tapping the keypad must not take the focus away, or the field would lose its caret.
  EXPECT_TRUE(field->hasFocus());
  // Only the display is masked; text() still returns the digits.
  EXPECT_EQ(field->displayText(), QStringLiteral("•••"));

  // Moving the caret in the field moves where the keypad types.
  QTest::keyClick(field, Qt::Key_Left);
  EXPECT_EQ(controller.selectionStart(), 2);
  tap(keypad, "key_9");
  EXPECT_EQ(controller.text(), QStringLiteral("1293"));

  QSignalSpy submitted(field, &ControlledLineEdit::submitted);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(submitted.count(), 1);
}

TEST(ControlledLineEdit, TypingReachesTheController) {
  TextController controller;
  ControlledLineEdit field(&controller);
  field.show();
  field.setFocus();
  QTest::keyClicks(&field, QStringLiteral("a@b.c"));
  EXPECT_EQ(controller.text(), QStringLiteral("a@b.c"));
  EXPECT_EQ(controller.selectionStart(), 5);
  // The other direction: a text set on the controller appears in the field.
  controller.setText(QStringLiteral("x"));
  EXPECT_EQ(field.text(), QStringLiteral("x"));
}

TEST(Keyboards, Rendered) {
  for (const char* language : {"fr", "ar"}) {
    QWidget window;
    theme::apply(&window);
    window.setLayoutDirection(QLatin1String(language) == QLatin1String("ar") ? Qt::RightToLeft
                                                                             : Qt::LeftToRight);
    auto* layout = new QVBoxLayout(&window);
    TextController controller(QStringLiteral("12.5"));
    layout->addWidget(new LetterKeyboard(
        &controller, [] {}, &window));
    layout->addWidget(new NumericKeypad(&controller, true, 52, {}, &window));
    layout->addWidget(new MiniKeyboard(&controller, MiniKeyboardMode::text, {}, {}, &window));
    layout->addWidget(new MiniKeyboard(&controller, MiniKeyboardMode::numeric, {}, {}, &window));
    // The width is fixed and the height follows from the layout, so the saved image shows all the
    // keyboards.
    window.resize(720, window.sizeHint().height());
    window.show();
    const auto* letters = window.findChild<LetterKeyboard*>();
    EXPECT_EQ(letters->findChild<QPushButton*>(QStringLiteral("key_q"))->height(), 48);
    // There are two mini keyboards; findChild() returns the one added first, which is in text mode
    // and has the letter keys.
    const auto* mini = window.findChild<MiniKeyboard*>();
    EXPECT_EQ(mini->findChild<QPushButton*>(QStringLiteral("key_q"))->height(), 48);
    test::saveScreen(&window, QStringLiteral("keyboards_") + QLatin1String(language));
  }
}

}  // namespace
}  // namespace corvanta
