/*
 * Builds the delivery form of the open sale in an overlay card and turns it into a
 * DeliverySelection. Phone edits go to the lookup, whose applied and cleared signals come back
 * through _applyLookup to fill the form. Suggestions and the phone directory both hand a picked
 * number to usePhone. Saving goes through _submit, which either shows an error and leaves the form
 * open, or stores the selection and finishes the overlay that open() is waiting on.
 */
#include "ui/customers/delivery_dialog.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "app/customers/customer_lookup.h"
#include "app/customers/phone_directory_pager.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "i18n/app_strings.h"
#include "i18n/fixed_texts.h"
#include "net/pos_api.h"
#include "ui/customers/customer_fields.h"
#include "ui/customers/phone_directory_dialog.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/theme.h"

namespace corvanta {

namespace {

// Wide enough for the built-in keyboard's ten keys of a touch target each.
constexpr int kWidth = 580;

}  // namespace

namespace {

using Field = CustomerFields::Field;

}  // namespace

QCoro::Task<std::optional<DeliverySelection>> DeliveryDialog::open(QWidget* host,
                                                                   ServiceRegistry& registry,
                                                                   std::vector<Json> methods,
                                                                   DeliveryDialogStart start) {
  auto* dialog = new OverlayDialog(host, true);
  dialog->setObjectName(QStringLiteral("deliveryDialog"));
  // The view is a child of the overlay's card, so the overlay's destruction takes it along; open()
  // never deletes it.
  auto* view = new DeliveryDialog(dialog, registry, std::move(methods), std::move(start));
  auto waiting = awaitSelection<DeliverySelection>(dialog, view);
  std::optional<DeliverySelection> chosen = co_await waiting;
  co_return chosen;
}

DeliveryDialog::DeliveryDialog(OverlayDialog* dialog, ServiceRegistry& registry,
                               std::vector<Json> methods, DeliveryDialogStart start)
    : QWidget(dialog->card()),
      _dialog(dialog),
      _api(registry.apiProvider.shared()),
      _methods(std::move(methods)),
      _language(registry.localeProvider.value()) {
  setObjectName(QStringLiteral("deliveryDialogContent"));
  const AppStrings& strings = registry.stringsProvider.get();
  // Kept as text because _submit runs long after construction and has no registry to ask for
  // strings.
  _missing = strings.deliveryMissing();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QPushButton* cancel = dialog->addAction(strings.cancel(), QVariant(), false);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  // Without a method there is nothing to choose: only the message and the cancel button are built.
  // _fields, _lookup and _method stay null on this path, so fields() and lookup() return null, and
  // no save action exists that could reach _submit.
  if (_methods.empty()) {
    auto* none = new QLabel(strings.noDeliveryMethods(), this);
    none->setObjectName(QStringLiteral("noDeliveryMethods"));
    none->setTextFormat(Qt::PlainText);
    none->setWordWrap(true);
    column->addWidget(none);
    setFixedWidth(kWidth);
    dialog->body()->addWidget(this);
    return;
  }
  const int windowHeight = dialog->height();
  // 72% of the window within 360 to 620, then capped by the window less 150, a cap that itself
  // never drops below 300. A window of 800 gives 576; one of 480 gives 345, raised to 360, then
  // cut to 330.
  const int height = std::clamp(static_cast<int>(windowHeight * 0.72), 360, 620);
  setFixedSize(kWidth, std::min(height, std::max(300, windowHeight - 150)));

  _fields = new CustomerFields(
      {strings.customerName(), strings.customerPhone(), QString(), strings.deliveryAddress()}, true,
      this);
  _lookup = new CustomerLookup(
      CustomerLookup::Variant::delivery,
      customerLookupServicesOf(registry.customerRepositoryProvider.shared(), _api), {}, this);
  // Right-aligned in both directions.
  auto* top = new QHBoxLayout;
  top->addWidget(_fields->keyboardSwitch(), 0, Qt::AlignRight | Qt::AlignAbsolute);
  column->addLayout(top);
  column->addWidget(_fields, 1);

  auto* methodBox = new QWidget(_fields);
  auto* methodColumn = new QVBoxLayout(methodBox);
  methodColumn->setContentsMargins(0, 0, 0, 0);
  methodColumn->setSpacing(2);
  auto* methodLabel = new QLabel(strings.deliveryMethod(), methodBox);
  methodLabel->setTextFormat(Qt::PlainText);
  methodLabel->setProperty("role", QStringLiteral("caption"));
  methodColumn->addWidget(methodLabel);
  _method = new QComboBox(methodBox);
  _method->setObjectName(QStringLiteral("deliveryMethod"));
  _method->setMinimumHeight(theme::kControlHeight);
  // Each row carries its method's id as item data, so the choice is read by id and not by row. The
  // qlonglong type must match the one given to findData below.
  for (const Json& m : _methods) {
    _method->addItem(methodName(m, _language),
                     QVariant::fromValue<qlonglong>(jsonInteger(m, "id").value_or(0)));
  }
  methodColumn->addWidget(_method);
  _fields->rows()->insertWidget(0, methodBox);
  // The starting id is stored and its row selected before the handler is connected, so this first
  // selection does not pass through the handler.
  _methodId = initialMethodId(_methods, start.methodId);
  if (_methodId)
    _method->setCurrentIndex(_method->findData(QVariant::fromValue<qlonglong>(*_methodId)));
  connect(_method, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means that no row is current; the last chosen id is then kept.
    if (index >= 0) _methodId = _method->itemData(index).toLongLong();
  });

  // The starting texts go in before onPhoneChanged is set, so they cannot reach the lookup through
  // it. A starting phone is looked up by the timer at the end of the constructor instead.
  _fields->setText(Field::name, start.customerName.value_or(QString()));
  _fields->setText(Field::phone, start.phone.value_or(QString()));
  _fields->setText(Field::address, start.address.value_or(QString()));
  _fields->onPhoneChanged = [this](const QString& text) { _lookup->textChanged(text); };
  _fields->onSubmit = [this] { _submit(); };
  _fields->onSuggestion = [this](const Json& customer) { _selectSuggestion(customer); };
  _fields->onDirectory = [this] {
    // The callback cannot await, so the coroutine is handed to detach and runs on after the
    // callback returns.
    detach(_openPhoneDirectory(), QStringLiteral("numéros récents"));
  };
  _fields->onSearch = [this] { _lookup->lookUp(_fields->text(Field::phone)); };
  _fields->follow(_lookup);
  // Both signals refresh the form in the same way; only an applied result also closes the
  // keyboard.
  connect(_lookup, &CustomerLookup::applied, this, [this] { _applyLookup(true); });
  connect(_lookup, &CustomerLookup::cleared, this, [this] { _applyLookup(false); });

  addCheckedAction(dialog, strings.saveDelivery(), "saveDeliveryButton", this,
                   [this] { _submit(); });
  dialog->body()->addWidget(this);

  const QString phone = start.phone.value_or(QString());
  if (!phone.trimmed().isEmpty()) {
    // The zero timer starts the lookup from the event loop, once the constructor has returned.
    // With this as its context, it does nothing if the view is destroyed first.
    QTimer::singleShot(0, this, [this, phone] { _lookup->lookUp(phone); });
  }
}

// Copies the lookup's state into the form. The profile fills the name and address only where they
// are blank after trimming, so typed text is kept: with a name typed and the address empty, only
// the address is taken over.
void DeliveryDialog::_applyLookup(bool applied) {
  const std::optional<Json>& profile = _lookup->profile();
  _fields->setLookingUp(_lookup->isLookingUp());
  _fields->setFound(profile.has_value());
  _fields->showSuggestions(_lookup->suggestions());
  if (profile) {
    if (_fields->text(Field::name).trimmed().isEmpty()) {
      if (std::optional<QString> name = profileName(profile)) _fields->setText(Field::name, *name);
    }
    if (_fields->text(Field::address).trimmed().isEmpty()) {
      if (std::optional<QString> address = defaultAddress(*profile)) {
        _fields->setText(Field::address, *address);
      }
    }
  }
  _fields->showProfile(profile);
  if (applied) _fields->closeKeyboard();
}

// A suggestion without a phone is ignored. Otherwise the phone becomes the active field first,
// then the number takes the same path as one picked from the directory.
void DeliveryDialog::_selectSuggestion(const Json& customer) {
  const QString phone = suggestionPhone(customer);
  if (phone.isEmpty()) return;
  _fields->activate(Field::phone);
  _fields->usePhone(_lookup, phone);
}

void DeliveryDialog::_submit() {
  std::optional<DeliverySelection> selection = deliverySelectionOf(
      _methods, _methodId, _language, _lookup->profile(), _fields->text(Field::name),
      _fields->text(Field::phone), _fields->text(Field::address));
  if (!selection) {
    _fields->setError(_missing);
    return;
  }
  // Stored before finish(), so that selection() already holds the result when the overlay ends.
  _selection = std::move(selection);
  if (_dialog) _dialog->finish(1);
}

QCoro::Task<> DeliveryDialog::_openPhoneDirectory() {
  QPointer<DeliveryDialog> self(this);
  _fields->closeKeyboard();
  // Owned by the page as this dialog is: the page's disposal closes both.
  auto choosing = PhoneDirectoryDialog::open(_dialog && _dialog->owner() ? _dialog->owner() : this,
                                             _api, _fields->text(Field::phone));
  const std::optional<Json> entry = co_await choosing;
  // The view or its overlay may have gone during the wait. self must be tested first, because
  // _dialog is a member and reading it needs a living view.
  if (!self || !_dialog || _dialog->isFinished()) co_return;
  const QString number = pickedNumber(entry);
  // A directory closed without a pick gives an empty number, and the phone field keeps its text.
  if (number.isEmpty()) co_return;
  _fields->usePhone(_lookup, number);
}

}  // namespace corvanta
