#pragma once

#include "i18n/app_strings.h"
#include "ui/shell/page.h"

class QLabel;
class QVBoxLayout;

namespace corvanta {
class AppBar;
}

namespace corvanta {

// A screen whose own build comes later: its name and title, so navigation can be seen and
// tested end to end.
class PlaceholderPage : public Page {
  Q_OBJECT

 public:
  // `typeName` is the screen's type and object name; `titleKey` the text of its title.
  PlaceholderPage(const char* typeName, const char* titleKey, QWidget* parent = nullptr);

  // Adds a control in the middle of the page's card, under the ones before it.
  void addContent(QWidget* widget);

 protected:
  void retranslate(const AppStrings& strings) override;

 private:
  const char* _titleKey;
  AppBar* _bar;
  QVBoxLayout* _content;
};

}  // namespace corvanta
