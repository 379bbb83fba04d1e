/*
 * A page that hands "CatalogScreen" to PlaceholderPage twice and adds nothing else.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class CatalogScreen : public PlaceholderPage {
 public:
  explicit CatalogScreen(QWidget* parent = nullptr)
      : PlaceholderPage("CatalogScreen", "CatalogScreen", parent) {}
};

}  // namespace corvanta
