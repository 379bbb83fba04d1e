#pragma once

#include <gtest/gtest.h>

#include <QDateTime>

#include "print_settings_fixture.h"
#include "run_task.h"

namespace corvanta::test {

// Sales in the database and a network printer in the settings, for the till's own ticket
// builder and renderer.
class SaleTest : public PrintSettingsTest {
 protected:
  SaleTest() { runTask(settings.setTicketNumberMode(QStringLiteral("local"))); }

  // A paid sale of `lines` lines of 10.00; `reference` is its local number.
  QString addSale(const QString& reference, int lines = 1,
                  const QString& method = QStringLiteral("cash")) {
    const QString uuid = QStringLiteral("0f0e0d0c-0000-4000-8000-%1")
                             .arg(QString::number(++_sales), 12, QLatin1Char('0'));
    runTask(db.transaction([&](Connection& c) {
      OrdersCompanion o;
      o.clientUuid = uuid;
      o.localNumber = std::optional<QString>(reference);
      o.totalCents = 1000 * lines;
      o.paymentStatus = QStringLiteral("paid");
      o.paymentMethod = std::optional<QString>(method);
      o.createdAt = QDateTime::fromSecsSinceEpoch(1741180000 + _sales, Qt::UTC);
      c.insert(db.orders, o);
      for (int i = 0; i < lines; ++i) {
        OrderItemsCompanion l;
        l.orderUuid = uuid;
        l.name = QStringLiteral("Soin %1").arg(i);
        l.quantity = 1;
        l.unitPriceCents = std::optional<int64_t>(1000);
        l.lineTotalCents = std::optional<int64_t>(1000);
        c.insert(db.orderItems, l);
      }
    }));
    return uuid;
  }

 private:
  int _sales = 0;
};

}  // namespace corvanta::test
