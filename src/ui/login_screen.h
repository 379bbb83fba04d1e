#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class LoginScreen : public PlaceholderPage {
 public:
  explicit LoginScreen(QWidget* parent = nullptr)
      : PlaceholderPage("LoginScreen", "loginTitle", parent) {}
};

}  // namespace corvanta
