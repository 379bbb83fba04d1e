/*
 * A placeholder page that passes its base its name and `sessionJournal`.
 */
#pragma once

#include "ui/placeholder_page.h"

namespace corvanta {

class SessionJournalScreen : public PlaceholderPage {
 public:
  explicit SessionJournalScreen(QWidget* parent = nullptr)
      : PlaceholderPage("SessionJournalScreen", "sessionJournal", parent) {}
};

}  // namespace corvanta
