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
  auto* inside = new QVBoxLayout(card);
  auto* name = new QLabel(QLatin1String(typeName), card);
  name->setObjectName(QStringLiteral("screenType"));
  name->setAlignment(Qt::AlignCenter);
  inside->addWidget(name);
  column->addWidget(card, 1);
}

void PlaceholderPage::showEvent(QShowEvent* event) {
  if (ServiceRegistry* r = registry()) _title->setText(r->stringsProvider.get().text(_titleKey));
  Page::showEvent(event);
}

}  // namespace corvanta
