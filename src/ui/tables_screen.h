/*
 * Passes PlaceholderPage two strings and the parent, and adds no behaviour.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class TablesScreen : public PlaceholderPage {
 public:
  explicit TablesScreen(QWidget* parent = nullptr)
      : PlaceholderPage("TablesScreen", "tablesLabel", parent) {}
};

}  // namespace corvanta
