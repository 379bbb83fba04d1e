/*
 * Builds and drives the form where a customer's name, phone and address are typed, with suggestion
 * lists, a profile summary and a keyboard below or beside it. Typing reaches the owner by one of
 * two routes: the built-in keyboard's callback, or the controllers' change signal while the system
 * keyboard is in use. The owner answers by pushing results back through the setters, which store
 * state and then refresh what is visible. Both keyboard flags and the active field feed one
 * refresh method, so a change to any of them has to be followed by it.
 */
#include "ui/customers/customer_fields.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include "app/customers/customer_lookup.h"
#include "app/customers/customer_maps.h"
#include "i18n/fixed_texts.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/text_controller.h"

namespace corvanta {

// The direction comes from the first strongly directional character, so "12 rue" and a bare phone
// number both count as left-to-right and get the mark. Empty text becomes the mark alone, so test
// for emptiness before calling. The result is for display, not for storing.
QString orderedText(const QString& text) {
  // A left mark before it: the number that starts an address stays in front.
  return text.isRightToLeft() ? text : QStringLiteral("\u200E") + text;
}

namespace {

// Plain text format matters because names, notes and addresses come from data: a "<b>" in them is
// shown as typed instead of being read as markup.
QLabel* _plain(const QString& text, QWidget* parent, const char* name = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  if (name) label->setObjectName(QLatin1String(name));
  return label;
}

QFrame* _line(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setProperty("role", QStringLiteral("divider"));
  return line;
}

// A panel of suggestions: thin outline, rounded corners, scrolling past its height.
QListWidget* _suggestionPanel(QWidget* parent, const char* name, int maxHeight) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QLatin1String(name));
  list->setMaximumHeight(maxHeight);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setTextElideMode(Qt::ElideRight);
  list->setWordWrap(true);
  list->setProperty("role", QStringLiteral("outlined"));
  list->hide();
  return list;
}

constexpr int kRowHeight = 56;

// Height of a list showing all its rows up to its maximum (rows of two lines, touch height).
void _fitRows(QListWidget* list, int maxHeight) {
  // With a maximum of 190, three rows give 3 * 56 + 6 = 174 and all show; four give 230, so the
  // list stays at 190 and scrolls. An empty list would be 6 high, but the callers hide it.
  for (int i = 0; i < list->count(); ++i) list->item(i)->setSizeHint(QSize(0, kRowHeight));
  list->setFixedHeight(std::min(list->count() * kRowHeight + 6, maxHeight));
}

QToolButton* _iconButton(const QString& glyph, const QString& tip, QWidget* parent,
                         const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setText(glyph);
  button->setToolTip(tip.toHtmlEscaped());
  button->setProperty("variant", QStringLiteral("icon"));
  button->setFixedSize(48, 48);
  // A tap must not take the focus away from the field being typed into.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QWidget* _stat(const QString& label, const QString& value, QWidget* parent) {
  auto* block = new QWidget(parent);
  block->setObjectName(QStringLiteral("customerStat"));
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 16, 0);
  column->setSpacing(2);
  QLabel* top = _plain(label, block);
  top->setProperty("role", QStringLiteral("caption"));
  QLabel* bottom = _plain(value, block);
  bottom->setProperty("role", QStringLiteral("value"));
  column->addWidget(top);
  column->addWidget(bottom);
  return block;
}

}  // namespace

QToolButton* keyboardModeButton(QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QStringLiteral("keyboardModeButton"));
  button->setProperty("variant", QStringLiteral("icon"));
  button->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // As the button never takes focus, toggleSystemKeyboard can still find the focused field through
  // focusWidget() and clear it.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The text names the keyboard a tap would switch to, not the one in use.
void showKeyboardMode(QToolButton* button, bool systemKeyboard) {
  button->setText(systemKeyboard ? QStringLiteral("⌨  ") + FixedTexts::builtInKeyboard()
                                 : QStringLiteral("⌨  ") + FixedTexts::systemKeyboard());
  button->setProperty("variant", QStringLiteral("keyboardMode"));
}

CustomerProfileSummary::CustomerProfileSummary(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("customerProfileSummary"));
  _column = new QVBoxLayout(this);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(8);
}

// Rebuilds the whole column on each call, so nothing of the previous customer is carried over.
// takeAt gives null once the layout is empty, which ends the loop. Deleting a layout item does not
// delete its widget, hence the separate deleteLater.
void CustomerProfileSummary::setProfile(const Json& profile) {
  while (QLayoutItem* item = _column->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  _column->addWidget(_line(this));
  auto* stats = new QWidget(this);
  auto* statFlow = new FlowLayout(stats, 8);
  statFlow->setContentsMargins(0, 0, 0, 0);
  const Json none;
  // Returns a reference, so the null fallback has to live outside the lambda. The contains test
  // comes first because indexing a const object needs the key to exist.
  const auto member = [&profile, &none](const char* key) -> const Json& {
    return profile.is_object() && profile.contains(key) ? profile[key] : none;
  };
  statFlow->addWidget(_stat(FixedTexts::orders(),
                            QString::number(jsonInteger(profile, "orders_count").value_or(0)),
                            stats));
  statFlow->addWidget(
      _stat(FixedTexts::totalSpent(), customerMoney(member("orders_total")), stats));
  statFlow->addWidget(
      _stat(FixedTexts::lastVisit(), customerShortDate(member("last_order_at")), stats));
  _column->addWidget(stats);

  // An absent or empty list adds neither heading nor chips, so no title stands alone.
  const auto favourites = [this, &profile](const char* key, const QString& heading) {
    const std::vector<Json> maps = jsonMaps(profile, key);
    if (maps.empty()) return;
    QLabel* title = _plain(heading, this);
    title->setProperty("role", QStringLiteral("semibold"));
    _column->addWidget(title);
    auto* chips = new QWidget(this);
    auto* flow = new FlowLayout(chips, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const Json& m : maps) {
      const auto q = m.find("quantity");
      // Missing or null reads as "0". A string is taken by its content, since dump() would keep
      // the quotes: "2" stored as text shows 2. Numbers go through dump(), so 3 shows as 3.
      const QString quantity = q == m.end() || q->is_null()
                                   ? QStringLiteral("0")
                                   : (q->is_string() ? QString::fromStdString(q->get<std::string>())
                                                     : QString::fromStdString(q->dump()));
      QLabel* chip =
          _plain(jsonText(m, "name").value_or(QString()) + QStringLiteral(" × ") + quantity, chips,
                 "favouriteChip");
      chip->setProperty("role", QStringLiteral("chip"));
      flow->addWidget(chip);
    }
    _column->addWidget(chips);
  };
  favourites("favorite_items", FixedTexts::favoriteItems());
  favourites("favorite_options", FixedTexts::favoriteOptions());
  // Trimming only decides whether there is a note to show; the text itself keeps its spaces and
  // line breaks.
  if (std::optional<QString> note = jsonText(profile, "preferences_note");
      note && !note->trimmed().isEmpty()) {
    QLabel* text = _plain(*note, this, "preferencesNote");
    text->setWordWrap(true);
    _column->addWidget(text);
  }
}

CustomerFields::CustomerFields(const Labels& labels, bool checkReplacesSearch, QWidget* parent)
    : QWidget(parent), _checkReplacesSearch(checkReplacesSearch) {
  setObjectName(QStringLiteral("customerFields"));
  _switch = keyboardModeButton(this);
  connect(_switch, &QToolButton::clicked, this, [this] { toggleSystemKeyboard(); });

  auto* outer = new QVBoxLayout(this);
  _outer = outer;
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(6);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("customerScroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setProperty("transparent", true);
  _scroll->viewport()->setAutoFillBackground(false);
  _content = new QWidget(_scroll);
  _content->setObjectName(QStringLiteral("customerRows"));
  _content->setProperty("transparent", true);
  _rows = new QVBoxLayout(_content);
  _rows->setContentsMargins(2, 2, 10, 2);
  _rows->setSpacing(10);
  _scroll->setWidget(_content);
  outer->addWidget(_scroll, 1);

  const char* names[] = {"nameField", "phoneField", "addressField"};
  const QString placeholders[] = {labels.name, labels.phoneHint, labels.address};
  // The index doubles as the Field value: 0 name, 1 phone, 2 address. The two arrays above, the
  // controllers, the edits and the companions all depend on that order, so a reordered enum must
  // be matched in each of them.
  for (int i = 0; i < 3; ++i) {
    _controllers[i] = new TextController(this);
    _edits[i] = new ControlledLineEdit(_controllers[i], _content);
    _edits[i]->setObjectName(QLatin1String(names[i]));
    _edits[i]->setPlaceholderText(placeholders[i]);
    _edits[i]->setMinimumHeight(theme::kControlHeight);
    _edits[i]->installEventFilter(this);
    const Field field = static_cast<Field>(i);
    // Fires for changes from whatever source; _changed decides which of them are passed on.
    connect(_controllers[i], &TextController::changed, this,
            [this, field] { _changed(field, text(field)); });
    connect(_edits[i], &ControlledLineEdit::submitted, this, [this] {
      if (onSubmit) onSubmit();
    });
  }

  _phoneRow = new QWidget(_content);
  auto* row = new QHBoxLayout(_phoneRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  // Adding the field to the column also moves it under the new box, so its earlier parent does not
  // matter.
  const auto labelled = [this](const QString& label, QWidget* field) {
    auto* box = new QWidget(_phoneRow);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    QLabel* title = _plain(label, box);
    title->setProperty("role", QStringLiteral("caption"));
    column->addWidget(title);
    column->addWidget(field);
    return box;
  };
  row->addWidget(labelled(labels.name, _edits[0]), 1);
  auto* phoneBox = new QWidget(_phoneRow);
  auto* phoneLine = new QHBoxLayout(phoneBox);
  phoneLine->setContentsMargins(0, 0, 0, 0);
  phoneLine->setSpacing(2);
  _edits[1]->setParent(phoneBox);
  phoneLine->addWidget(_edits[1], 1);
  _check = _plain(QStringLiteral("✔"), phoneBox, "foundCheck");
  _check->setProperty("role", QStringLiteral("success"));
  _check->hide();
  phoneLine->addWidget(_check);
  _history = _iconButton(QStringLiteral("🕘"), FixedTexts::recentNumbers(), phoneBox,
                         "phoneDirectoryButton");
  connect(_history, &QToolButton::clicked, this, [this] {
    if (onDirectory) onDirectory();
  });
  phoneLine->addWidget(_history);
  _spinner = new QProgressBar(phoneBox);
  _spinner->setObjectName(QStringLiteral("lookupProgress"));
  // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
  _spinner->setRange(0, 0);
  _spinner->setTextVisible(false);
  _spinner->setFixedSize(28, 8);
  _spinner->hide();
  phoneLine->addWidget(_spinner);
  _search = _iconButton(QStringLiteral("🔍"), FixedTexts::searchCustomer(), phoneBox,
                        "searchCustomerButton");
  connect(_search, &QToolButton::clicked, this, [this] {
    if (onSearch) onSearch();
  });
  phoneLine->addWidget(_search);
  row->addWidget(labelled(labels.phone, phoneBox), 1);
  _rows->addWidget(_phoneRow);

  _suggestions = _suggestionPanel(_content, "customerSuggestions", 190);
  connect(_suggestions, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int i = item->data(Qt::UserRole).toInt();
    if (i >= 0 && i < static_cast<int>(_suggestionMaps.size()) && onSuggestion) {
      // Copied because the handler may call showSuggestions, which replaces the vector; a
      // reference into it would then dangle.
      const Json chosen = _suggestionMaps[i];
      onSuggestion(chosen);
    }
  });
  _rows->addWidget(_suggestions);
  _rows->addWidget(_edits[2]);
  _addresses = _suggestionPanel(_content, "addressSuggestions", 170);
  connect(_addresses, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int i = item->data(Qt::UserRole).toInt();
    if (i < 0 || i >= static_cast<int>(_addressMaps.size())) return;
    // Taken out as a string first: setText rebuilds both the address list and the maps behind it.
    const QString address = jsonText(_addressMaps[i], "address").value_or(QString());
    setText(Field::address, address);
  });
  _rows->addWidget(_addresses);
  _summary = new CustomerProfileSummary(_content);
  _summary->hide();
  _rows->addWidget(_summary);
  _error = _plain(QString(), _content, "customerError");
  _error->setWordWrap(true);
  _error->setProperty("role", QStringLiteral("error"));
  _error->hide();
  _rows->addWidget(_error);
  _rows->addStretch(1);

  _keyboardArea = new QWidget(this);
  auto* keys = new QVBoxLayout(_keyboardArea);
  keys->setContentsMargins(0, 0, 0, 0);
  keys->addWidget(_line(_keyboardArea));
  // Starts on the phone controller in numeric mode, matching the initial value of _active. Later
  // changes go through activate, which keeps the two in step.
  _keyboard = new MiniKeyboard(
      _controllers[1], MiniKeyboardMode::numeric,
      [this](const QString& next) {
        // Name edits are not reported. The address callback carries no text and the suggestions
        // are not refreshed here, so its receiver reads the field and calls
        // refreshAddressSuggestions if it wants them to follow the typing.
        if (_active == Field::phone && onPhoneChanged) onPhoneChanged(next);
        if (_active == Field::address && onAddressChanged) onAddressChanged();
        _keepActiveInView();
      },
      [this] {
        if (onSubmit) onSubmit();
      },
      _keyboardArea);
  keys->addWidget(_keyboard);
  _keyboardArea->hide();
  outer->addWidget(_keyboardArea);
  // The keyboard takes the room under the fields: the field typed into stays in what is left.
  _scroll->viewport()->installEventFilter(this);
  // These two run last because they touch the keyboard, its area, the edits and the buttons at the
  // end of the phone line, which must all exist by now.
  _refreshFields();
  _refreshPhoneEnd();
}

TextController* CustomerFields::controller(Field field) const {
  return _controllers[static_cast<int>(field)];
}

ControlledLineEdit* CustomerFields::edit(Field field) const {
  return _edits[static_cast<int>(field)];
}

QString CustomerFields::text(Field field) const { return controller(field)->text(); }

// Both offsets are the length of the text, so "0612" gets 4 and 4. The flag covers only what the
// controller emits during setValue, and must be reset before anything else can type. An address
// also refreshes its suggestions, whichever caller set it.
void CustomerFields::setText(Field field, const QString& text) {
  TextValue value{text, static_cast<int>(text.size()), static_cast<int>(text.size())};
  // The dialog that sets a text starts what follows from it itself.
  _settingText = true;
  controller(field)->setValue(value);
  _settingText = false;
  if (field == Field::address) refreshAddressSuggestions();
}

// Looked up afresh each time, since rows inserted by a dialog above the phone shift it.
int CustomerFields::phoneRowIndex() const { return _rows->indexOf(_phoneRow); }

// A tap activates its field even if it is already the active one, which is how a closed keyboard
// is reopened. Focus alone activates only a different field, so focus returning to the same one
// leaves the keyboard closed. The event is passed on, so the edit still handles it.
bool CustomerFields::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _keepActiveInView();
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn) {
    for (int i = 0; i < 3; ++i) {
      if (watched == _edits[i]) {
        const bool tapped = event->type() == QEvent::MouseButtonPress;
        if (tapped || _active != static_cast<Field>(i)) activate(static_cast<Field>(i));
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The field, controller and mode are set before the refresh because it reads _active and the
// keyboard's mode to choose the layout. With the system keyboard in use, the built-in one stays
// hidden.
void CustomerFields::activate(Field field) {
  _active = field;
  _keyboard->setController(controller(field));
  _keyboard->setMode(field == Field::phone ? MiniKeyboardMode::numeric : MiniKeyboardMode::text);
  if (!_systemKeyboard) _miniKeyboardVisible = true;
  _refreshFields();
}

// Switching back to the built-in keyboard shows it at once on the active field, without waiting
// for a tap. Switching to the system one hides it.
void CustomerFields::toggleSystemKeyboard() {
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  _systemKeyboard = !_systemKeyboard;
  _miniKeyboardVisible = !_systemKeyboard;
  _refreshFields();
}

// The active field and the choice of keyboard are kept, so a later tap resumes where typing
// stopped.
void CustomerFields::closeKeyboard() {
  for (ControlledLineEdit* e : _edits) e->clearFocus();
  _miniKeyboardVisible = false;
  _refreshFields();
}

// Only the pointer is stored, and it is used whenever the field is brought into view, so the
// companion must live as long as this widget or be replaced with null.
void CustomerFields::keepWithField(Field field, QWidget* companion) {
  _companions[static_cast<int>(field)] = companion;
}

void CustomerFields::setKeypadBeside(bool beside) {
  _keypadBeside = beside;
  _refreshFields();
}

void CustomerFields::_keepActiveInView() {
  // Without the built-in keyboard taking room there is nothing to make up for. The delayed call
  // reads _active when it runs, so after quick switches it follows the latest field, and it is
  // dropped if this widget is destroyed first.
  if (!_miniKeyboardVisible || _systemKeyboard) return;
  // Once the layout has given the keyboard its room.
  QTimer::singleShot(0, this, [this] { keepInView(edit(_active), _companions[int(_active)]); });
}

// Brings the layout, the switch, the fields and the keyboard area in line with the current flags;
// calling it again with the same state is harmless. Only the numeric keypad goes beside the
// fields: with the option on, the phone gets a column 270 wide, while the name and address get the
// text keyboard underneath.
void CustomerFields::_refreshFields() {
  const bool beside = _keypadBeside && _keyboard->mode() == MiniKeyboardMode::numeric;
  _outer->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  _keyboardArea->setMinimumWidth(beside ? kKeypadBesideWidth : 0);
  // The maximum has to be lifted again as well as the minimum, or the text keyboard would stay
  // squeezed into the keypad's 270.
  _keyboardArea->setMaximumWidth(beside ? kKeypadBesideWidth : QWIDGETSIZE_MAX);
  showKeyboardMode(_switch, _systemKeyboard);
  for (int i = 0; i < 3; ++i) {
    _edits[i]->setKeypadOnly(!_systemKeyboard);
    const bool active = static_cast<Field>(i) == _active;
    theme::setState(_edits[i], "activeField", active);
  }
  _keyboardArea->setVisible(_miniKeyboardVisible && !_systemKeyboard);
  _keepActiveInView();
}

void CustomerFields::_changed(Field field, const QString& text) {
  // The built-in keyboard tells through its own callback; this is the system keyboard's path.
  if (!_systemKeyboard || _settingText) return;
  if (field == Field::phone && onPhoneChanged) onPhoneChanged(text);
  if (field == Field::address && onAddressChanged) onAddressChanged();
}

void CustomerFields::setLookingUp(bool lookingUp) {
  _lookingUp = lookingUp;
  _refreshPhoneEnd();
}

void CustomerFields::setFound(bool found) {
  _found = found;
  _refreshPhoneEnd();
}

// Where the check replaces the search button, exactly one of spinner, check and search shows, with
// the spinner first: looking up while found shows the spinner alone. Otherwise the check depends
// on found only and can stand next to the spinner, while the search button still gives way to it.
void CustomerFields::_refreshPhoneEnd() {
  _spinner->setVisible(_lookingUp);
  if (_checkReplacesSearch) {
    _check->setVisible(!_lookingUp && _found);
    _search->setVisible(!_lookingUp && !_found);
  } else {
    _check->setVisible(_found);
    _search->setVisible(!_lookingUp);
  }
}

// Each row stores its index into the copied maps, so the list and the vector must be replaced
// together. The raw phone is preferred, then the plain one, then an empty title; a name adds a
// second line.
void CustomerFields::showSuggestions(const std::vector<Json>& customers) {
  _suggestionMaps = customers;
  _suggestions->clear();
  for (size_t i = 0; i < customers.size(); ++i) {
    QString title = jsonNonEmptyText(customers[i], "phone_raw")
                        .value_or(jsonText(customers[i], "phone").value_or(QString()));
    QString line = QStringLiteral("☺  ") + orderedText(title);
    if (std::optional<QString> name = jsonNonEmptyText(customers[i], "name")) {
      line += QStringLiteral("\n      ") + orderedText(*name);
    }
    // Passing the list as parent appends the item and makes the list its owner, so clear() deletes
    // it.
    auto* item = new QListWidgetItem(line, _suggestions);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  _fitRows(_suggestions, 190);
  _suggestions->setVisible(!customers.empty());
}

// The profile is stored before the address refresh because that reads it. Without a profile the
// summary is only hidden; its old content is replaced by the next setProfile.
void CustomerFields::showProfile(const std::optional<Json>& profile) {
  _profile = profile;
  if (profile) _summary->setProfile(*profile);
  _summary->setVisible(profile.has_value());
  refreshAddressSuggestions();
}

// Recomputed from the stored profile and the address as it now stands, so it has to run after
// either changes. Row numbers index _addressMaps, as with the customer list.
void CustomerFields::refreshAddressSuggestions() {
  _addressMaps = addressSuggestions(_profile, text(Field::address));
  _addresses->clear();
  for (size_t i = 0; i < _addressMaps.size(); ++i) {
    const Json& a = _addressMaps[i];
    QString line = QStringLiteral("⌖  ") + orderedText(jsonText(a, "address").value_or(QString()));
    if (std::optional<QString> label = jsonNonEmptyText(a, "label")) {
      line += QStringLiteral("\n      ") + orderedText(*label);
    }
    auto* item = new QListWidgetItem(line, _addresses);
    item->setData(Qt::UserRole, static_cast<int>(i));
  }
  _fitRows(_addresses, 170);
  _addresses->setVisible(!_addressMaps.empty());
}

// Only the start is wired here: the owner has to call setLookingUp(false) when the look-up ends,
// or the spinner keeps running.
void CustomerFields::follow(CustomerLookup* lookup) {
  connect(lookup, &CustomerLookup::started, this, [this] {
    setError(std::nullopt);
    setLookingUp(true);
  });
}

// Setting the text does not go through onPhoneChanged, so the look-up starts from the last line
// here. Old suggestions are dropped from both the look-up and the list before it begins.
void CustomerFields::usePhone(CustomerLookup* lookup, const QString& phone) {
  setText(Field::phone, phone);
  lookup->clearSuggestions();
  showSuggestions({});
  closeKeyboard();
  lookup->lookUp(phone);
}

// No message clears and hides the row. A message that is present but empty still shows it, as a
// blank line.
void CustomerFields::setError(const std::optional<QString>& message) {
  _error->setText(message.value_or(QString()));
  _error->setVisible(message.has_value());
}

}  // namespace corvanta
