#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class PairingScreen : public PlaceholderPage {
 public:
  explicit PairingScreen(QWidget* parent = nullptr)
      : PlaceholderPage("PairingScreen", "pairingTitle", parent) {}
};

}  // namespace corvanta
