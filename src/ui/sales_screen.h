/*
 * A placeholder page that passes its base its name and `checkout`.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class SalesScreen : public PlaceholderPage {
 public:
  explicit SalesScreen(QWidget* parent = nullptr)
      : PlaceholderPage("SalesScreen", "checkout", parent) {}
};

}  // namespace corvanta
