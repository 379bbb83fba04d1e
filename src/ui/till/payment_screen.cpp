/*
 * Asks how a sale is paid and hands back one PaymentOutcome through the navigator. _build creates
 * the widgets once, apart from the keypad; _applyLayout moves them between a single column and two
 * columns, and _refresh passes the typed texts to _calc and shows what it derives. Two text
 * controllers keep the received amount and the cash part separate, though one field and one keypad
 * serve both. The first valid confirmation closes the screen, and _confirmed blocks a second.
 */
#include "ui/till/payment_screen.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/app_strings.h"
#include "i18n/bidi.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/theme.h"
#include "ui/widgets/controlled_line_edit.h"
#include "ui/widgets/numeric_keypad.h"
#include "ui/widgets/text_controller.h"

namespace corvanta {

namespace {

// Widest the single column may grow outside the landscape arrangement.
constexpr int kPortraitWidth = 520;
// Landscape has two columns, each at most this wide.
constexpr int kLandscapeWidth = 440;
// An area must reach this width and be wider than tall to count as landscape. Below the next
// height it is also tight: 800 by 580 is both, while 650 by 500 stays in one column.
constexpr int kLandscapeMinWidth = 700;
constexpr int kTightHeight = 590;

// Plain text format keeps Qt from reading a label's content as markup.
QLabel* _plain(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Deletes the layout items, not the widgets they hold, which remain children of their parents and
// can be placed again. A nested layout would itself be deleted here, so only widgets and stretches
// belong in these layouts.
void _takeAll(QBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) delete item;
}

}  // namespace

PaymentScreen::PaymentScreen(PaymentSetup setup, QWidget* parent)
    : Page(parent), _calc(std::move(setup)) {
  setObjectName(QStringLiteral("PaymentScreen"));
  // Both controllers must exist before _build, which gives one to the field and connects the two.
  _received = new TextController(this);
  _cashPart = new TextController(this);
  _build();
}

PaymentScreen::~PaymentScreen() = default;

// Gives an empty optional for a missing navigator, for a page closed without a result and for a
// result of another type, so a caller sees one single "not paid" case.
QCoro::Task<std::optional<PaymentOutcome>> PaymentScreen::ask(Navigator* navigator,
                                                              PaymentSetup setup) {
  if (!navigator) co_return std::nullopt;
  auto pushing = navigator->pushForResult(new PaymentScreen(std::move(setup)));
  const std::optional<QVariant> result = co_await pushing;
  if (!result || !result->canConvert<PaymentOutcome>()) co_return std::nullopt;
  co_return result->value<PaymentOutcome>();
}

// The rows made here are not yet in the column; _applyLayout decides which are shown and where.
// Signals are connected along the way, so the order of some steps matters.
void PaymentScreen::_build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new AppBar(this);
  _bar->setBackGlyph(QStringLiteral("✕"));
  outer->addWidget(_bar);

  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  auto* canvas = new QWidget(_scroll);
  auto* centre = new QHBoxLayout(canvas);
  centre->setContentsMargins(16, 8, 16, 8);
  // The columns stay together in the middle of a wide screen.
  centre->addStretch(1);
  _columnWidget = new QWidget(canvas);
  centre->addWidget(_columnWidget, 4);
  _column = new QVBoxLayout(_columnWidget);
  _sideWidget = new QWidget(canvas);
  _sideWidget->setObjectName(QStringLiteral("paySide"));
  centre->addWidget(_sideWidget, 4);
  centre->addStretch(1);
  _side = new QVBoxLayout(_sideWidget);
  _side->setContentsMargins(0, 0, 0, 0);
  _scroll->setWidget(canvas);
  outer->addWidget(_scroll, 1);

  _bottom = new QWidget(this);
  _bottom->setObjectName(QStringLiteral("payBottomBar"));
  _bottomLayout = new QVBoxLayout(_bottom);
  _bottomLayout->setContentsMargins(16, 8, 16, 12);
  outer->addWidget(_bottom);

  _headerRow = new QWidget(_columnWidget);
  auto* header = new QHBoxLayout(_headerRow);
  header->setContentsMargins(0, 0, 0, 0);
  _header = _plain(_headerRow, "payTotal");
  _header->setProperty("role", QStringLiteral("amount"));
  _totalLabel = _plain(_headerRow, "payTotalLabel");
  header->addWidget(_header);
  header->addWidget(_totalLabel);
  header->addStretch(1);

  _currencyRow = new QWidget(_columnWidget);
  auto* currency = new QHBoxLayout(_currencyRow);
  currency->setContentsMargins(0, 0, 0, 0);
  _currencyLabel = _plain(_currencyRow, "payCurrencyLabel");
  _currencyPicker = new QComboBox(_currencyRow);
  _currencyPicker->setObjectName(QStringLiteral("payCurrency"));
  _currencyPicker->setMinimumHeight(48);
  // The code is stored as both text and data; the lookup and the change handler use the data.
  for (const QString& code : _calc.pickerEntries()) _currencyPicker->addItem(code, code);
  // It starts on the base currency, wherever that stands in the list.
  _currencyPicker->setCurrentIndex(_currencyPicker->findData(_calc.selectedCurrency()));
  currency->addWidget(_currencyLabel);
  currency->addWidget(_currencyPicker, 1);
  // Connected after the list is filled and its start chosen: adding the first entry already
  // changes the index, and _refresh would then run on labels and fields that do not exist yet.
  connect(_currencyPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
    _calc.selectCurrency(index < 0 ? QString() : _currencyPicker->itemData(index).toString());
    _refresh();
  });

  _methods = new QWidget(_columnWidget);
  _methods->setObjectName(QStringLiteral("payMethods"));
  auto* methods = new QHBoxLayout(_methods);
  methods->setContentsMargins(0, 0, 0, 0);
  methods->setSpacing(0);
  _methodGroup = new QButtonGroup(this);
  _methodGroup->setExclusive(true);
  const std::pair<PaymentMethod, const char*> kinds[] = {{PaymentMethod::cash, "payCash"},
                                                         {PaymentMethod::card, "payCard"},
                                                         {PaymentMethod::mixed, "payMixed"}};
  for (const auto& [method, name] : kinds) {
    auto* button = new QPushButton(_methods);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(true);
    button->setProperty("variant", QStringLiteral("outlined"));
    button->setMinimumHeight(48);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The group's ids are the enum's values, which lets the click handler cast an id straight back
    // to a method.
    _methodGroup->addButton(button, static_cast<int>(method));
    methods->addWidget(button);
  }
  _cashButton = qobject_cast<QPushButton*>(_methodGroup->button(int(PaymentMethod::cash)));
  _cardButton = qobject_cast<QPushButton*>(_methodGroup->button(int(PaymentMethod::card)));
  _mixedButton = qobject_cast<QPushButton*>(_methodGroup->button(int(PaymentMethod::mixed)));
  // Marks the button only: idClicked comes from user clicks, so _calc is not told anything here.
  _cashButton->setChecked(true);
  connect(_methodGroup, &QButtonGroup::idClicked, this, [this](int id) {
    _calc.setMethod(static_cast<PaymentMethod>(id));
    // The layout goes first because the method decides which rows are present; the refresh then
    // fills them for the new method.
    _applyLayout();
    _refresh();
  });

  _amountBox = new QWidget(_columnWidget);
  auto* amountColumn = new QVBoxLayout(_amountBox);
  amountColumn->setContentsMargins(0, 0, 0, 0);
  amountColumn->setSpacing(4);
  _amountLabel = _plain(_amountBox, "payAmountLabel");
  auto* field = new QWidget(_amountBox);
  auto* fieldRow = new QHBoxLayout(field);
  fieldRow->setContentsMargins(0, 0, 0, 0);
  // The field starts on the received amount; _refresh points it at the cash part when the method
  // is mixed.
  _amount = new ControlledLineEdit(_received, field);
  _amount->setObjectName(QStringLiteral("payAmount"));
  _amount->setKeypadOnly(true);
  _amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  _amount->setMinimumHeight(48);
  _amount->setProperty("role", QStringLiteral("amount"));
  _amountSuffix = _plain(field, "payAmountSuffix");
  fieldRow->addWidget(_amount, 1);
  fieldRow->addWidget(_amountSuffix);
  amountColumn->addWidget(_amountLabel);
  amountColumn->addWidget(field);

  _quickRow = new QWidget(_columnWidget);
  auto* quick = new QHBoxLayout(_quickRow);
  quick->setContentsMargins(0, 0, 0, 0);
  _quick = new QPushButton(_quickRow);
  _quick->setObjectName(QStringLiteral("payQuick"));
  _quick->setProperty("variant", QStringLiteral("outlined"));
  _quick->setMinimumHeight(48);
  quick->addWidget(_quick);
  quick->addStretch(1);
  connect(_quick, &QPushButton::clicked, this, [this] {
    _received->setText(_calc.quickAmountField());
    _refresh();
  });

  _changeRow = new QWidget(_columnWidget);
  auto* change = new QHBoxLayout(_changeRow);
  change->setContentsMargins(0, 0, 0, 0);
  _changeLabel = _plain(_changeRow, "payChangeLabel");
  _change = _plain(_changeRow, "payChange");
  _change->setProperty("role", QStringLiteral("change"));
  _change->setMinimumWidth(0);
  // The label's own width is ignored, so a long amount cannot widen the row and push the column
  // out.
  _change->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  change->addWidget(_changeLabel);
  change->addWidget(_change, 1);

  _cardPart = _plain(_columnWidget, "payCardPart");
  _cardPart->setProperty("role", QStringLiteral("change"));

  // Holds the quick amount and the change side by side in landscape; in one column they are rows
  // of their own and this one stays hidden.
  _pairRow = new QWidget(_columnWidget);
  _pairLayout = new QHBoxLayout(_pairRow);
  _pairLayout->setContentsMargins(0, 0, 0, 0);

  _cardHint = new QWidget(_columnWidget);
  _cardHint->setObjectName(QStringLiteral("payCardHint"));
  auto* hint = new QVBoxLayout(_cardHint);
  auto* icon = _plain(_cardHint, "payCardIcon");
  icon->setText(QStringLiteral("💳"));
  icon->setAlignment(Qt::AlignCenter);
  icon->setProperty("role", QStringLiteral("hero"));
  _cardHintText = _plain(_cardHint, "payCardHintText");
  _cardHintText->setAlignment(Qt::AlignCenter);
  hint->addWidget(icon);
  hint->addWidget(_cardHintText);

  // Belongs to the page at first, then moves between the side column and the bottom bar; adding it
  // to a layout gives it that layout's widget as parent.
  _confirmButton = new QPushButton(this);
  _confirmButton->setObjectName(QStringLiteral("payConfirm"));
  _confirmButton->setMinimumHeight(52);
  _confirmButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(_confirmButton, &QPushButton::clicked, this, &PaymentScreen::_confirm);

  // Every edit of either field redraws what depends on it.
  connect(_received, &TextController::changed, this, &PaymentScreen::_refresh);
  connect(_cashPart, &TextController::changed, this, &PaymentScreen::_refresh);

  // Runs before the refresh so that the keypad exists when _refresh hands it the active field.
  _applyLayout();
  _refresh();
}

// Card payment falls to the received amount as well, which does no harm to the display because its
// field and keypad are hidden.
TextController* PaymentScreen::_activeField() const {
  return _calc.method() == PaymentMethod::mixed ? _cashPart : _received;
}

void PaymentScreen::retranslate(const AppStrings& strings) {
  _language = strings.languageCode();
  _bar->setTitle(strings.payment());
  _totalLabel->setText(strings.total());
  _currencyLabel->setText(strings.currency());
  _cashButton->setText(strings.paymentCash());
  _cardButton->setText(strings.paymentCard());
  _mixedButton->setText(strings.paymentMixed());
  _changeLabel->setText(strings.change());
  _cardHintText->setText(strings.paymentCard());
  _cardPartLabel = strings.paymentCard();
  _confirmButton->setText(QStringLiteral("✓ ") + strings.confirm());
  // Both captions are kept as properties of the label, so _refresh can switch between them with
  // the method without needing the strings again.
  _amountLabel->setProperty("cash", strings.amountReceived());
  _amountLabel->setProperty("mixed", strings.cashPart());
  _refresh();
}

void PaymentScreen::resizeEvent(QResizeEvent* event) {
  Page::resizeEvent(event);
  _applyLayout();
}

// Rebuilds the arrangement from the page's size and the payment method. It empties the four
// layouts, hides the rows, then places those that apply, so no step has to know the arrangement
// before it.
void PaymentScreen::_applyLayout() {
  const QSize area = size();
  const bool landscape = area.width() >= kLandscapeMinWidth && area.width() > area.height();
  const bool tight = landscape && area.height() < kTightHeight;
  const PaymentMethod method = _calc.method();
  // Most resizes stay within one arrangement and stop here. _placed makes the first call go
  // through even when the other values happen to match.
  if (_placed && landscape == _landscape && tight == _tight && _placedMethod == method) return;
  _placed = true;
  _landscape = landscape;
  _tight = tight;
  _placedMethod = method;

  const bool cash = method == PaymentMethod::cash;
  const bool typed = method != PaymentMethod::card;
  // Keys stay touch targets; beside the fields they have the height for it.
  const int keyHeight = landscape ? (tight ? 48 : 56) : 52;
  // The key height is given when the keypad is made, so another height means another keypad. An
  // area of 1024 by 560 gets keys of 48, 1024 by 768 gets 56 and 520 by 900 gets 52. On the first
  // call there is none and deleting null does nothing.
  if (!_keypad || _keypad->keyHeight() != keyHeight) {
    delete _keypad;
    _keypad = new NumericKeypad(
        _activeField(), true, keyHeight, [this] { _refresh(); }, _columnWidget);
    _keypad->setObjectName(QStringLiteral("payKeypad"));
  }
  // A keypad that survives a change of method still types into the old field until this call.
  _keypad->setController(_activeField());

  // Rows must leave their old layouts before they are placed again, and the stretches added last
  // time go with them.
  _takeAll(_column);
  _takeAll(_side);
  _takeAll(_bottomLayout);
  _takeAll(_pairLayout);
  // Taking a widget out of a layout does not hide it, so rows the new arrangement leaves out would
  // linger at their old position. The confirm button is missing here because both arrangements
  // place it.
  for (QWidget* w :
       {_headerRow, _currencyRow, _methods, _amountBox, _quickRow, _changeRow, _pairRow,
        static_cast<QWidget*>(_keypad), _cardHint, static_cast<QWidget*>(_cardPart)}) {
    w->hide();
  }
  // The order of calls is the order from top to bottom. Showing is needed because everything was
  // hidden just above.
  auto place = [this](QWidget* w) {
    _column->addWidget(w);
    w->show();
  };

  _columnWidget->setMaximumWidth(landscape ? kLandscapeWidth : kPortraitWidth);
  _sideWidget->setMaximumWidth(kLandscapeWidth);
  _sideWidget->setVisible(landscape);
  _column->setSpacing(landscape ? (tight ? 4 : 6) : 12);
  _side->setSpacing(landscape ? (tight ? 4 : 8) : 12);
  _column->setContentsMargins(0, 0, 0, 0);
  // The compact bar still holds a 48-pixel close button.
  _bar->setFixedHeight(landscape ? 48 : 64);
  _bar->layout()->setContentsMargins(landscape ? 8 : 16, landscape ? 0 : 8, 8, landscape ? 0 : 8);
  theme::setState(_header, "compact", landscape);
  place(_headerRow);
  // Without entries there is nothing to choose, and the currency row is left out.
  if (!_calc.pickerEntries().isEmpty()) place(_currencyRow);
  place(_methods);
  if (typed) place(_amountBox);
  if (method == PaymentMethod::mixed) place(_cardPart);
  if (landscape) {
    if (cash) {
      _pairLayout->addWidget(_quickRow, 1);
      _pairLayout->addWidget(_changeRow, 1);
      _quickRow->show();
      _changeRow->show();
      place(_pairRow);
    }
    // The pair row gives the change only half the column, so its caption is dropped to leave the
    // room to the amount.
    _changeLabel->setVisible(false);
    _change->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The card hint takes the keypad's place at its height: "Valider" stays where it was.
    _cardHint->setFixedHeight(_keypad->sizeHint().height());
    QWidget* pad = typed ? static_cast<QWidget*>(_keypad) : _cardHint;
    _side->addWidget(pad);
    pad->show();
    _side->addWidget(_confirmButton);
    _side->addStretch(1);
    _bottom->hide();
  } else {
    if (cash) {
      place(_quickRow);
      place(_changeRow);
    }
    // The fixed height set in landscape is both a minimum and a maximum, so both must be undone.
    // The hint itself is not placed in this arrangement.
    _cardHint->setMinimumHeight(0);
    _cardHint->setMaximumHeight(QWIDGETSIZE_MAX);
    _changeLabel->setVisible(true);
    _change->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (typed) place(_keypad);
    // The bottom bar is outside the scroll area, so the confirm button stays in view while the
    // column scrolls.
    _bottomLayout->addWidget(_confirmButton);
    _bottom->show();
  }
  // Takes up the spare height so that the rows stay together at the top.
  _column->addStretch(1);
  _confirmButton->show();
}

void PaymentScreen::_refresh() {
  // Both texts go to _calc before anything is read from it, because the change, the card part and
  // canConfirm below are derived from them.
  _calc.setReceivedText(_received->text());
  _calc.setCashPartText(_cashPart->text());
  const bool mixed = _calc.method() == PaymentMethod::mixed;
  // One field shows either amount; each keeps its own text.
  _amount->setController(_activeField());
  if (_keypad) _keypad->setController(_activeField());
  // Card payment takes the "cash" caption too, unseen because the amount box is hidden then.
  _amountLabel->setText(_amountLabel->property(mixed ? "mixed" : "cash").toString());
  _amountSuffix->setText(_calc.selectedCurrency());
  // Every amount reads the same way in Arabic: digits then currency, whole.
  const bool rtl = _language == QLatin1String("ar");
  _header->setText(amountInLine(_calc.headerText(_language), rtl));
  _quick->setText(amountInLine(_calc.quickAmountChip(), rtl));
  _change->setText(amountInLine(_calc.changeText(_language), rtl));
  _cardPart->setText(_cardPartLabel + QStringLiteral(" : ") +
                     amountInLine(_calc.cardPartText(_language), rtl));
  // The second condition keeps the button disabled after a confirmation, even if a late edit or
  // translation refreshes the screen.
  _confirmButton->setEnabled(_calc.canConfirm() && !_confirmed);
}

void PaymentScreen::_confirm() {
  // Brings _calc up to date with the fields, so the outcome is computed from the texts as they
  // stand at the click.
  _refresh();
  const std::optional<PaymentOutcome> outcome = _calc.outcome();
  if (!outcome || _confirmed) return;
  // Set before finish, so a second click arriving while the page closes returns above and sends no
  // second result.
  _confirmed = true;
  _confirmButton->setEnabled(false);
  // The variant carries the type that ask tests for and converts back.
  finish(QVariant::fromValue(*outcome));
}

}  // namespace corvanta
