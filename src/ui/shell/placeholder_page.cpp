/*
 * Builds a page with one centred card that shows the screen's type name. The constructor leaves
 * the title blank, since the texts come only with `retranslate`, once the page has joined a
 * navigator with a registry.
 */
#include "ui/shell/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/service_registry.h"
#include "ui/shell/app_bar.h"

namespace corvanta {

// Only the pointer `titleKey` is kept and it is read at each language change, so the text must
// outlive the page, as a string literal does.
PlaceholderPage::PlaceholderPage(const char* typeName, const char* titleKey, QWidget* parent)
    : Page(parent), _titleKey(titleKey) {
  setObjectName(QLatin1String(typeName));
  // The app bar gives it its title and, pushed, its back button.
  const ScreenFrame frame = makeScreenFrame(this, 0);
  _bar = frame.bar;
  auto* card = new QFrame(frame.columnWidget);
  card->setProperty("card", true);
  card->setMinimumHeight(240);
  _content = new QVBoxLayout(card);
  _content->setSpacing(12);
  _content->addStretch();
  auto* name = new QLabel(QLatin1String(typeName), card);
  name->setObjectName(QStringLiteral("screenType"));
  name->setAlignment(Qt::AlignCenter);
  name->setProperty("role", QStringLiteral("muted"));
  _content->addWidget(name);
  _content->addStretch();
  frame.column->addWidget(card, 1);
}

void PlaceholderPage::addContent(QWidget* widget) {
  // The last item is the closing stretch, so the new widget goes just before it: with stretch,
  // name, stretch the count is 3 and the index 2.
  _content->insertWidget(_content->count() - 1, widget, 0, Qt::AlignHCenter);
}

void PlaceholderPage::retranslate(const AppStrings& strings) {
  _bar->setTitle(strings._t(QLatin1String(_titleKey)));
}

}  // namespace corvanta
