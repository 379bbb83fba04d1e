#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class OrdersScreen : public PlaceholderPage {
 public:
  explicit OrdersScreen(QWidget* parent = nullptr)
      : PlaceholderPage("OrdersScreen", "orders", parent) {}
};

}  // namespace corvanta
