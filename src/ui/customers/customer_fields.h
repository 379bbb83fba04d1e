#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/widgets/mini_keyboard.h"

class QBoxLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class QPushButton;

namespace corvanta {

class ControlledLineEdit;
class CustomerLookup;
class TextController;

// Opens the dialog and gives the view's selection once it closes with one.
template <class Result, class View>
QCoro::Task<std::optional<Result>> awaitSelection(OverlayDialog* dialog, View* view) {
  auto result = std::make_shared<std::optional<Result>>();
  QObject::connect(dialog, &OverlayDialog::finished, view,
                   [view, result] { *result = view->selection(); });
  auto opening = dialog->open();
  const std::optional<QVariant> answer = co_await opening;
  if (!answer) co_return std::nullopt;
  std::optional<Result> chosen = *result;
  co_return chosen;
}

// The text with its own order kept in a right-to-left list when it is left-to-right.
QString orderedText(const QString& text);

// Whether a dialog over a window of this size puts the numeric keypad beside its fields: wide
// enough for both, too short for the keypad under them.
inline bool keypadBeside(QSize window) { return window.width() >= 960 && window.height() < 760; }

// The keyboard switch at the top of the customer and delivery dialogs.
QToolButton* keyboardModeButton(QWidget* parent);
void showKeyboardMode(QToolButton* button, bool systemKeyboard);

// The profile of a found customer: orders, total spent, last visit, favourites and the note.
class CustomerProfileSummary : public QWidget {
  Q_OBJECT

 public:
  explicit CustomerProfileSummary(QWidget* parent = nullptr);
  void setProfile(const Json& profile);

 private:
  QVBoxLayout* _column;
};

// What the customer and delivery dialogs share: the name, phone and address fields typed on the
// built-in keyboard or the system's, the customer and address suggestions, the profile and the
// message, in a scrolling area above the keyboard.
class CustomerFields : public QWidget {
  Q_OBJECT

 public:
  enum class Field { name, phone, address };
  struct Labels {
    QString name;
    QString phone;
    QString phoneHint;
    QString address;
  };
  // `checkReplacesSearch`: the found check stands in place of the search button.
  CustomerFields(const Labels& labels, bool checkReplacesSearch, QWidget* parent = nullptr);

  TextController* controller(Field field) const;
  ControlledLineEdit* edit(Field field) const;
  QString text(Field field) const;
  void setText(Field field, const QString& text);
  // Rows of the scrolling area, to insert a dialog's own rows.
  QVBoxLayout* rows() const { return _rows; }
  int phoneRowIndex() const;
  QToolButton* keyboardSwitch() const { return _switch; }
  MiniKeyboard* keyboard() const { return _keyboard; }

  Field activeField() const { return _active; }
  bool systemKeyboard() const { return _systemKeyboard; }
  bool miniKeyboardVisible() const { return _miniKeyboardVisible; }
  void activate(Field field);
  void toggleSystemKeyboard();
  void closeKeyboard();
  // What shows with a field while it is typed into (the recent numbers under the phone).
  void keepWithField(Field field, QWidget* companion);
  // The numeric keypad stands beside the fields rather than under them (a wide, short window).
  void setKeypadBeside(bool beside);
  static constexpr int kKeypadBesideWidth = 270;

  void setLookingUp(bool lookingUp);
  void setFound(bool found);
  void showSuggestions(const std::vector<Json>& customers);
  // The address suggestions of the profile for the address text.
  void showProfile(const std::optional<Json>& profile);
  void refreshAddressSuggestions();
  void setError(const std::optional<QString>& message);
  // Shows the look-up's progress and clears the message when one starts.
  void follow(CustomerLookup* lookup);
  // A phone chosen from a list: in the field, suggestions gone, keyboard closed, looked up.
  void usePhone(CustomerLookup* lookup, const QString& phone);

  // What a person does here; the dialog decides.
  std::function<void(const QString&)> onPhoneChanged;
  std::function<void()> onAddressChanged;
  std::function<void()> onSubmit;
  std::function<void(const Json&)> onSuggestion;
  std::function<void()> onDirectory;
  std::function<void()> onSearch;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _refreshFields();
  void _refreshPhoneEnd();
  void _changed(Field field, const QString& text);
  void _keepActiveInView();

  TextController* _controllers[3];
  ControlledLineEdit* _edits[3];
  bool _checkReplacesSearch;
  Field _active = Field::phone;
  bool _systemKeyboard = false;
  bool _miniKeyboardVisible = false;
  bool _lookingUp = false;
  bool _found = false;
  bool _settingText = false;
  std::optional<Json> _profile;
  std::vector<Json> _suggestionMaps;
  std::vector<Json> _addressMaps;

  QToolButton* _switch;
  QScrollArea* _scroll;
  QWidget* _content;
  QVBoxLayout* _rows;
  QWidget* _phoneRow;
  QLabel* _check;
  QToolButton* _history;
  QProgressBar* _spinner;
  QToolButton* _search;
  QListWidget* _suggestions;
  QListWidget* _addresses;
  CustomerProfileSummary* _summary;
  QLabel* _error;
  QWidget* _keyboardArea;
  MiniKeyboard* _keyboard;
  QBoxLayout* _outer;
  bool _keypadBeside = false;
  QWidget* _companions[3] = {nullptr, nullptr, nullptr};
};

}  // namespace corvanta
