/*
 * Provides a settings page that adds only two fixed strings to PlaceholderPage.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class SettingsScreen : public PlaceholderPage {
 public:
  explicit SettingsScreen(QWidget* parent = nullptr)
      : PlaceholderPage("SettingsScreen", "settings", parent) {}
};

}  // namespace corvanta
