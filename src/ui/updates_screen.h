/*
 * Hands PlaceholderPage two fixed strings and a parent, adding no behaviour of its own.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class UpdatesScreen : public PlaceholderPage {
 public:
  explicit UpdatesScreen(QWidget* parent = nullptr)
      : PlaceholderPage("UpdatesScreen", "updateCurrentVersion", parent) {}
};

}  // namespace corvanta
