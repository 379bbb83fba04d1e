/*
 * A placeholder page that passes its base the text `ScannerSettingsScreen` for both arguments.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class ScannerSettingsScreen : public PlaceholderPage {
 public:
  explicit ScannerSettingsScreen(QWidget* parent = nullptr)
      : PlaceholderPage("ScannerSettingsScreen", "ScannerSettingsScreen", parent) {}
};

}  // namespace corvanta
