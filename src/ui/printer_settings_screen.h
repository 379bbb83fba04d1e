/*
 * Shows just the placeholder card under the "printer" title, with no controls added.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class PrinterSettingsScreen : public PlaceholderPage {
 public:
  explicit PrinterSettingsScreen(QWidget* parent = nullptr)
      : PlaceholderPage("PrinterSettingsScreen", "printer", parent) {}
};

}  // namespace corvanta
