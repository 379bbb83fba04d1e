/*
 * Builds the common frame of simple pages: a title on top and a card that fills the rest, with the
 * type name in its middle. Subclasses add their widgets through addContent, and the title stays
 * empty until retranslate looks up its key.
 */
#include "ui/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/service_registry.h"

namespace corvanta {

PlaceholderPage::PlaceholderPage(const char* typeName, const char* titleKey, QWidget* parent)
    : Page(parent), _titleKey(titleKey) {
  setObjectName(QLatin1String(typeName));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 16, 24, 24);
  _title = new QLabel(this);
  _title->setObjectName(QStringLiteral("pageTitle"));
  _title->setProperty("role", QStringLiteral("appBarTitle"));
  column->addWidget(_title);
  auto* card = new QFrame(this);
  card->setProperty("card", true);
  _content = new QVBoxLayout(card);
  _content->setSpacing(12);
  _content->addStretch();
  auto* name = new QLabel(QLatin1String(typeName), card);
  name->setObjectName(QStringLiteral("screenType"));
  name->setAlignment(Qt::AlignCenter);
  name->setStyleSheet(QStringLiteral("color: #8a7b80;"));
  _content->addWidget(name);
  _content->addStretch();
  column->addWidget(card, 1);
}

void PlaceholderPage::addContent(QWidget* widget) {
  // Inserts before the closing stretch, which keeps the group centred. The constructor leaves
  // three items, so the first widget goes in at index 2 and the next at 3.
  _content->insertWidget(_content->count() - 1, widget, 0, Qt::AlignHCenter);
}

void PlaceholderPage::retranslate(const AppStrings& strings) {
  _title->setText(strings._t(QLatin1String(_titleKey)));
}

}  // namespace corvanta
