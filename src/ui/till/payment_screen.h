#pragma once

#include <QCoro/QCoroTask>
#include <QMetaType>
#include <optional>

#include "app/till/payment_calculator.h"
#include "ui/shell/page.h"

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace corvanta {

class AppBar;
class ControlledLineEdit;
class Navigator;
class NumericKeypad;
class TextController;

// The tender step of a sale, pushed for its result: a PaymentOutcome after Confirm, none after
// the close button. It stores nothing and reads no service.
class PaymentScreen : public Page {
  Q_OBJECT

 public:
  explicit PaymentScreen(PaymentSetup setup, QWidget* parent = nullptr);
  ~PaymentScreen() override;

  // Pushes the screen and waits for its outcome.
  static QCoro::Task<std::optional<PaymentOutcome>> ask(Navigator* navigator, PaymentSetup setup);

  const PaymentCalculator& calculator() const { return _calc; }
  bool isLandscape() const { return _landscape; }
  bool isTight() const { return _tight; }
  // Once confirmed, the outcome is on its way: a back tap cannot take it back.
  bool canLeave() const override { return !_confirmed; }

 protected:
  void retranslate(const AppStrings& strings) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _build();
  void _applyLayout();
  void _refresh();
  void _confirm();
  TextController* _activeField() const;

  PaymentCalculator _calc;
  bool _landscape = false;
  bool _tight = false;
  bool _placed = false;
  bool _confirmed = false;
  std::optional<PaymentMethod> _placedMethod;
  QString _language = QStringLiteral("fr");

  TextController* _received = nullptr;
  TextController* _cashPart = nullptr;

  AppBar* _bar = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _columnWidget = nullptr;
  QVBoxLayout* _column = nullptr;
  // Landscape: the keypad and the confirm button beside the fields.
  QWidget* _sideWidget = nullptr;
  QVBoxLayout* _side = nullptr;
  QWidget* _bottom = nullptr;
  QVBoxLayout* _bottomLayout = nullptr;

  QWidget* _headerRow = nullptr;
  QLabel* _header = nullptr;
  QLabel* _totalLabel = nullptr;
  QWidget* _currencyRow = nullptr;
  QLabel* _currencyLabel = nullptr;
  QComboBox* _currencyPicker = nullptr;
  QWidget* _methods = nullptr;
  QButtonGroup* _methodGroup = nullptr;
  QPushButton* _cashButton = nullptr;
  QPushButton* _cardButton = nullptr;
  QPushButton* _mixedButton = nullptr;
  QWidget* _amountBox = nullptr;
  QLabel* _amountLabel = nullptr;
  ControlledLineEdit* _amount = nullptr;
  QLabel* _amountSuffix = nullptr;
  QWidget* _quickRow = nullptr;
  QPushButton* _quick = nullptr;
  QWidget* _changeRow = nullptr;
  QLabel* _changeLabel = nullptr;
  QLabel* _change = nullptr;
  // Mixed: what the card pays.
  QLabel* _cardPart = nullptr;
  QString _cardPartLabel;
  QWidget* _pairRow = nullptr;
  QBoxLayout* _pairLayout = nullptr;
  NumericKeypad* _keypad = nullptr;
  QWidget* _cardHint = nullptr;
  QLabel* _cardHintText = nullptr;
  QPushButton* _confirmButton = nullptr;
};

}  // namespace corvanta

Q_DECLARE_METATYPE(corvanta::PaymentOutcome)
