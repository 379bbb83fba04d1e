/*
 * Gives a placeholder page two centred buttons, one that pushes a SalesScreen and one that pushes
 * an AppointmentsScreen onto the navigator's stack. The buttons are built without text and get it
 * in retranslate.
 */
#pragma once

#include <QPushButton>

#include "ui/appointments_screen.h"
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
    // navigator() is null once the page has left the stack, so a late click does nothing.
    connect(_newOrder, &QPushButton::clicked, this, [this] {
      if (Navigator* nav = navigator()) nav->push(new SalesScreen);
    });
    _appointments = new QPushButton(this);
    _appointments->setObjectName(QStringLiteral("appointmentsButton"));
    _appointments->setMinimumWidth(240);
    addContent(_appointments);
    connect(_appointments, &QPushButton::clicked, this, [this] {
      if (Navigator* nav = navigator()) nav->push(new AppointmentsScreen);
    });
  }

 protected:
  void retranslate(const AppStrings& strings) override {
    // The base call sets the page title, which would stay blank without it.
    PlaceholderPage::retranslate(strings);
    _newOrder->setText(QStringLiteral("+  ") + strings.newOrder());
    _appointments->setText(strings.appointments());
  }

 private:
  QPushButton* _newOrder;
  QPushButton* _appointments;
};

}  // namespace corvanta
