/*
 * Hands PlaceholderPage its two strings and the parent, with no behaviour added.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class TicketSettingsScreen : public PlaceholderPage {
 public:
  explicit TicketSettingsScreen(QWidget* parent = nullptr)
      : PlaceholderPage("TicketSettingsScreen", "ticketNumbering", parent) {}
};

}  // namespace corvanta
