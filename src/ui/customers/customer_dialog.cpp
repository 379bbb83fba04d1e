/*
 * Shows a dialog for entering or removing a customer and returns the choice to the awaiting
 * caller. `open` places a CustomerDialog in an OverlayDialog; the constructor builds and wires the
 * fields, and _begin starts the loading on a later turn of the event loop. Phone edits and picked
 * numbers go to one CustomerLookup, whose signals bring the results back through _applyLookup.
 * Save and remove set _selection before they finish the dialog. The loading and directory
 * coroutines may resume after the dialog is gone, so they check a QPointer before touching
 * members.
 */
#include "ui/customers/customer_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/customers/customer_lookup.h"
#include "app/customers/phone_directory_pager.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "i18n/fixed_texts.h"
#include "net/pos_api.h"
#include "ui/customers/customer_fields.h"
#include "ui/customers/phone_directory_dialog.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"
#include "ui/widgets/controlled_line_edit.h"

namespace corvanta {

namespace {

using Field = CustomerFields::Field;

// Plain format keeps names and numbers from being read as rich text, which QLabel would otherwise
// guess from their content.
QLabel* _plain(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QCoro::Task<std::optional<CustomerSelection>> CustomerDialog::open(QWidget* host,
                                                                   ServiceRegistry& registry,
                                                                   CustomerDialogStart start) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("customerDialog"));
  dialog->card()->setMaximumWidth(620);
  auto* view = new CustomerDialog(dialog, registry, std::move(start));
  auto waiting = awaitSelection<CustomerSelection>(dialog, view);
  std::optional<CustomerSelection> chosen = co_await waiting;
  co_return chosen;
}

CustomerDialog::CustomerDialog(OverlayDialog* dialog, ServiceRegistry& registry,
                               CustomerDialogStart start)
    : QWidget(dialog->card()),
      _dialog(dialog),
      _api(registry.apiProvider.shared()),
      _start(std::move(start)) {
  setObjectName(QStringLiteral("customerDialogContent"));
  const int windowHeight = dialog->height();
  const int height = std::clamp(static_cast<int>(windowHeight * 0.72), 360, 620);
  // A short, wide window takes the keypad beside the fields: the recent numbers keep their room.
  const bool beside = keypadBeside(dialog->size());
  const int width = beside ? 560 + CustomerFields::kKeypadBesideWidth : 560;
  dialog->card()->setMaximumWidth(width + 60);
  // The second bound keeps 170 pixels of the window free around the content, but does not go under
  // 300. A window 600 high gives min(432, 430) = 430; one 400 high gives 360 from the clamp, then
  // min(360, 300) = 300.
  setFixedSize(width, std::min(height, std::max(300, windowHeight - 170)));

  _fields = new CustomerFields({FixedTexts::customerName(), FixedTexts::phone(),
                                FixedTexts::phoneHint(), FixedTexts::address()},
                               false, this);
  // The look-up gets a callback that reads the phone field, so it sees the text of the moment and
  // not a copy from construction.
  _lookup = new CustomerLookup(
      CustomerLookup::Variant::customer,
      customerLookupServicesOf(registry.customerRepositoryProvider.shared(), _api),
      [fields = _fields] { return fields->text(Field::phone); }, this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  QLabel* title = _plain(FixedTexts::customer(), this);
  title->setObjectName(QStringLiteral("customerDialogTitle"));
  title->setProperty("role", QStringLiteral("appBarTitle"));
  // Where reading starts, also for its French text in an Arabic window.
  title->setAlignment(readingStart(*title) | Qt::AlignVCenter);
  header->addWidget(title, 1);
  header->addWidget(_fields->keyboardSwitch());
  column->addLayout(header);
  column->addWidget(_fields, 1);

  // The recent numbers, under the phone row while the phone is blank.
  _recent = new QWidget(_fields);
  _recent->setObjectName(QStringLiteral("recentNumbers"));
  auto* recent = new QVBoxLayout(_recent);
  recent->setContentsMargins(0, 0, 0, 0);
  recent->setSpacing(4);
  auto* heading = new QHBoxLayout;
  QLabel* recentTitle = _plain(QStringLiteral("☎  ") + FixedTexts::recentNumbers(), _recent);
  recentTitle->setProperty("role", QStringLiteral("strong"));
  heading->addWidget(recentTitle, 1);
  auto* all = new QPushButton(FixedTexts::allNumbers(), _recent);
  all->setObjectName(QStringLiteral("allNumbersButton"));
  all->setProperty("variant", QStringLiteral("text"));
  connect(all, &QPushButton::clicked, this,
          [this] { detach(_openPhoneDirectory(), QStringLiteral("numéros récents")); });
  heading->addWidget(all);
  recent->addLayout(heading);
  _recentProgress = new QProgressBar(_recent);
  // An empty range turns the bar into a busy indicator, as the length of the wait is not known.
  _recentProgress->setRange(0, 0);
  _recentProgress->setTextVisible(false);
  _recentProgress->setFixedHeight(4);
  recent->addWidget(_recentProgress);
  _recentList = new QListWidget(_recent);
  _recentList->setObjectName(QStringLiteral("recentNumberList"));
  // Room for two rows of 56 pixels and part of a third; the rest scrolls.
  _recentList->setFixedHeight(132);
  _recentList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _recentList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _recentList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _recentList->setWordWrap(true);
  _recentList->setProperty("role", QStringLiteral("outlined"));
  // Each row carries its index, checked against the current vector. The entry is copied, so the
  // handler holds no reference into _recentNumbers, which a reload replaces.
  connect(_recentList, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const size_t i = item->data(Qt::UserRole).toUInt();
    if (i < _recentNumbers.size()) _selectRecentNumber(Json(_recentNumbers[i]));
  });
  recent->addWidget(_recentList);
  _fields->rows()->insertWidget(_fields->phoneRowIndex() + 1, _recent);
  _fields->keepWithField(Field::phone, _recent);
  _fields->setKeypadBeside(beside);

  // Filled before the callbacks below are attached, so these start values trigger none of them.
  // The start phone waits for _begin.
  _fields->setText(Field::name, _start.name.value_or(QString()));
  _fields->setText(Field::address, _start.address.value_or(QString()));
  _fields->onPhoneChanged = [this](const QString&) { _onPhoneChanged(); };
  _fields->onAddressChanged = [this] { _fields->refreshAddressSuggestions(); };
  _fields->onSubmit = [this] { _submit(); };
  _fields->onSuggestion = [this](const Json& customer) { _selectSuggestion(customer); };
  _fields->onDirectory = [this] {
    detach(_openPhoneDirectory(), QStringLiteral("numéros récents"));
  };
  _fields->onSearch = [this] {
    _fields->closeKeyboard();
    _lookup->lookUp(_fields->text(Field::phone));
  };
  _fields->follow(_lookup);
  connect(_lookup, &CustomerLookup::applied, this, [this] { _applyLookup(); });
  connect(_lookup, &CustomerLookup::cleared, this, [this] { _applyLookup(); });

  if (_start.canClear) {
    QPushButton* remove = dialog->addAction(FixedTexts::removeCustomer(), QVariant(), false);
    remove->setObjectName(QStringLiteral("removeCustomerButton"));
    // Cuts the button's connections to the dialog, so that a click runs the handler below, which
    // records the clearing selection before it finishes the dialog.
    remove->disconnect(dialog);
    connect(remove, &QPushButton::clicked, this, [this] {
      _selection = CustomerSelection::clearing();
      if (_dialog) _dialog->finish(1);
    });
  }
  dialog->addAction(FixedTexts::cancel(), QVariant(), false)
      ->setObjectName(QStringLiteral("cancelButton"));
  addCheckedAction(dialog, FixedTexts::save(), "saveCustomerButton", this, [this] { _submit(); });
  dialog->body()->addWidget(this);

  _refreshRecent();
  // After the first frame: the start phone's look-up, then the recent numbers.
  QTimer::singleShot(0, this, [this] { _begin(); });
}

void CustomerDialog::_begin() {
  const QString phone = _start.phone.value_or(QString());
  // A start phone is shown and looked up at once; with a blank one, only the recent numbers are
  // loaded.
  if (!phone.trimmed().isEmpty()) {
    _fields->setText(Field::phone, phone);
    _refreshRecent();
    _lookup->lookUp(phone);
  }
  detach(_loadRecentNumbers(), QStringLiteral("numéros récents"));
}

void CustomerDialog::_onPhoneChanged() {
  _lookup->textChanged(_fields->text(Field::phone));
  _refreshRecent();
}

// Derives the recent panel from the phone text, _loadingRecent and _recentNumbers, so it has to
// run after a change to any of them. The panel needs a blank phone, and spaces count as blank. If
// loading ends without entries, the heading and its button stand alone.
void CustomerDialog::_refreshRecent() {
  _recent->setVisible(_fields->text(Field::phone).trimmed().isEmpty());
  _recentProgress->setVisible(_loadingRecent);
  _recentList->setVisible(!_loadingRecent && !_recentNumbers.empty());
}

void CustomerDialog::_applyLookup() {
  _fields->setLookingUp(_lookup->isLookingUp());
  const std::optional<Json>& profile = _lookup->profile();
  _fields->setFound(profile.has_value());
  _fields->showSuggestions(_lookup->suggestions());
  _fields->showProfile(profile);
  // The profile's name goes in just when the field is blank, so a name already typed survives a
  // look-up.
  if (_fields->text(Field::name).trimmed().isEmpty()) {
    if (std::optional<QString> name = profileName(profile)) _fields->setText(Field::name, *name);
  }
}

void CustomerDialog::_selectRecentNumber(const Json& entry) {
  const QString number = entryNumber(entry);
  if (number.isEmpty()) return;
  _fields->usePhone(_lookup, number);
  _refreshRecent();
}

void CustomerDialog::_selectSuggestion(const Json& customer) {
  const QString phone = suggestionPhone(customer);
  if (phone.isEmpty()) return;
  _fields->activate(Field::phone);
  _fields->usePhone(_lookup, phone);
  _refreshRecent();
}

void CustomerDialog::_submit() {
  std::optional<CustomerSelection> selection =
      customerSelectionOf(_lookup->profile(), _start.consent, _fields->text(Field::phone),
                          _fields->text(Field::name), _fields->text(Field::address));
  // Without a selection the error is shown and the dialog stays open with what was typed.
  if (!selection) {
    _fields->setError(FixedTexts::enterPhone());
    return;
  }
  _selection = std::move(selection);
  if (_dialog) _dialog->finish(1);
}

// Loads the recent numbers and rebuilds their rows. A failed request leaves `loaded` empty, so the
// previous rows remain, and the loading state ends either way.
QCoro::Task<> CustomerDialog::_loadRecentNumbers() {
  QPointer<CustomerDialog> self(this);
  _loadingRecent = true;
  _refreshRecent();
  std::optional<std::vector<Json>> loaded;
  try {
    auto asking = _api->recentPhoneNumbers(0);
    const Json answer = co_await asking;
    loaded = phoneEntries(answer);
  } catch (...) {
    // The heading and "Tous les numéros" stay; the previous list too.
  }
  // The dialog may have been destroyed during the wait; no member may be read before this check.
  if (!self) co_return;
  _loadingRecent = false;
  if (loaded) {
    _recentNumbers = std::move(*loaded);
    // Vector and rows are replaced together, with no wait between them, so a row's index matches
    // its entry. Clearing the list also deletes the old row widgets.
    _recentList->clear();
    for (size_t i = 0; i < _recentNumbers.size(); ++i) {
      auto* item = new QListWidgetItem(_recentList);
      item->setData(Qt::UserRole, static_cast<uint>(i));
      // A list item does not size itself to its item widget, so the row height is given here.
      item->setSizeHint(QSize(0, 56));
      _recentList->setItemWidget(item, _recentRow(_recentNumbers[i]));
    }
  }
  _refreshRecent();
}

QWidget* CustomerDialog::_recentRow(const Json& entry) {
  const RecentNumberRow row = recentNumberRow(entry);
  auto* widget = new QWidget(_recentList);
  widget->setObjectName(QStringLiteral("recentNumberRow"));
  auto* line = new QHBoxLayout(widget);
  line->setContentsMargins(8, 0, 4, 0);
  line->addWidget(_plain(QStringLiteral("🕘"), widget));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  const int room = 330;
  QLabel* title = _plain(QString(), widget);
  title->setText(title->fontMetrics().elidedText(row.title, Qt::ElideRight, room));
  title->setProperty("role", QStringLiteral("semibold"));
  QLabel* subtitle = _plain(QString(), widget);
  subtitle->setProperty("role", QStringLiteral("caption"));
  subtitle->setText(subtitle->fontMetrics().elidedText(row.subtitle, Qt::ElideRight, room));
  texts->addWidget(title);
  texts->addWidget(subtitle);
  line->addLayout(texts, 1);
  auto* choose = new QPushButton(FixedTexts::choose(), widget);
  choose->setObjectName(QStringLiteral("chooseRecentNumber"));
  choose->setProperty("variant", QStringLiteral("text"));
  // The button does not take the keyboard focus, so a click leaves it on the field being edited.
  choose->setFocusPolicy(Qt::NoFocus);
  // Captures the entry by value: the button can outlive the reference passed in.
  connect(choose, &QPushButton::clicked, this, [this, entry] { _selectRecentNumber(entry); });
  line->addWidget(choose);
  return widget;
}

// Opens the directory with the phone typed so far and acts on how it ended: no entry reloads the
// recent numbers, an entry without a number changes nothing, and a number is handed to the phone
// field and the look-up.
QCoro::Task<> CustomerDialog::_openPhoneDirectory() {
  QPointer<CustomerDialog> self(this);
  _fields->closeKeyboard();
  // Owned by the page as this dialog is: the page's disposal closes both.
  auto choosing = PhoneDirectoryDialog::open(_dialog && _dialog->owner() ? _dialog->owner() : this,
                                             _api, _fields->text(Field::phone));
  const std::optional<Json> entry = co_await choosing;
  // `self` is tested first, as _dialog is itself a member. A dialog that finished during the wait
  // takes no pick any more.
  if (!self || !_dialog || _dialog->isFinished()) co_return;
  const QString number = pickedNumber(entry);
  if (!entry) {
    auto reloading = _loadRecentNumbers();
    co_await reloading;
    co_return;
  }
  if (number.isEmpty()) co_return;
  _fields->usePhone(_lookup, number);
  _refreshRecent();
}

}  // namespace corvanta
