#pragma once

#include <QPushButton>

#include "ui/navigator.h"
#include "ui/placeholder_page.h"
#include "ui/sales_screen.h"

namespace corvanta {

class OrdersScreen : public PlaceholderPage {
 public:
  explicit OrdersScreen(QWidget* parent = nullptr)
      : PlaceholderPage("OrdersScreen", "orders", parent) {
    // Until the orders list exists, the way to the till.
    _newOrder = new QPushButton(this);
    _newOrder->setObjectName(QStringLiteral("newOrder"));
    _newOrder->setMinimumWidth(240);
    addContent(_newOrder);
    connect(_newOrder, &QPushButton::clicked, this, [this] {
      if (Navigator* nav = navigator()) nav->push(new SalesScreen);
    });
  }

 protected:
  void retranslate(const AppStrings& strings) override {
    PlaceholderPage::retranslate(strings);
    _newOrder->setText(QStringLiteral("+  ") + strings.newOrder());
  }

 private:
  QPushButton* _newOrder;
};

}  // namespace corvanta
