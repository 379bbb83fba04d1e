/*
 * Turns a ticket's JSON into the printer bytes of an Arabic receipt or test page. Both entry
 * points first collect the ticket as a list of rows, then hand it to document, which has
 * arabic_raster paint the rows and puts the printer commands around the picture. Row order is
 * therefore print order, and no bytes are made until the list is complete. Text taken from the
 * ticket is isolated before it joins Arabic wording, so that neither reorders the other.
 */
#include <algorithm>

#include "i18n/bidi.h"
#include "print/arabic_raster.h"
#include "print/escpos_parts.h"
#include "print/escpos_renderer.h"
#include "print/ticket_text.h"

namespace corvanta::escpos {

using arabic_raster::Row;
using namespace ticket_text;

namespace {

// Trimmed so that a value of nothing but spaces counts as empty, which is the test callers use to
// leave a row out.
QString trimmedText(const Json& map, const char* key) {
  return valueText(member(map, key)).trimmed();
}

// A value from outside inside a right-to-left row keeps its own order: a phone number, a Latin
// address or a date is laid out by its first strong letter (first strong isolate), never
// reordered with the Arabic around it.
QString isolated(const QString& value) {
  return value.isEmpty() ? value : firstStrongIsolated(value);
}

// "2 x name" reads in the name's direction: left to right for a Latin name.
QString itemLine(const QString& quantity, const QString& name) {
  // A Latin name gives "2 x Pizza" isolated as a whole, so the quantity stays left of the name.
  // With an Arabic name the row's own direction applies and the quantity stands at the right.
  const QString line = quantity + QStringLiteral(" x ") + isolated(name);
  return name.isRightToLeft() ? line : leftToRightIsolated(line);
}

// Lines of a header or footer: split at line breaks, trimmed, blank ones dropped; the text
// engine wraps them.
std::vector<QString> textLines(const Json* value) {
  std::vector<QString> lines;
  const QString text = valueText(value);
  if (text.trimmed().isEmpty()) return lines;
  for (const QStringView piece : QStringView(text).split(u'\n')) {
    // Trimming also takes the \r of a \r\n break: "A\r\n\r\nB" gives the two lines A and B.
    const QString line = piece.trimmed().toString();
    if (!line.isEmpty()) lines.push_back(isolated(line));
  }
  return lines;
}

int baseFontSize(const Json& ticket) {
  // The clamp runs on int64_t before the cast, so a huge number cannot wrap: 100 becomes 72, 0
  // becomes 8, and an absent or null size is 36.
  return static_cast<int>(
      std::clamp<int64_t>(numberOf(ticket, "arabic_font_size").value_or(36), 8, 72));
}

Row textRow(QString text, bool bold = false) {
  Row row;
  row.text = std::move(text);
  row.bold = bold;
  return row;
}

void addLabelled(std::vector<Row>& rows, const QString& label, const QString& value) {
  // The label stays outside the isolate and follows the row's right-to-left order. An empty value
  // drops the whole row, so no label prints alone.
  if (!value.isEmpty()) rows.push_back(textRow(label + isolated(value)));
}

// Alignment is printer state: the logo goes out centred, then ESC a 2 sets right alignment for the
// rows. rasterOf throws for a line or ticket that is too long, and then nothing is returned.
QByteArray document(const Json& ticket, const std::vector<Row>& rows, int baseSize,
                    const Page& page) {
  QByteArray out("\x1b@\x1b\x61\x01", 5);
  const QByteArray logo = raster(member(ticket, "logo"));
  if (!logo.isEmpty()) out.append(logo).append(kLf);
  out.append("\x1b\x61\x02", 3);
  out.append(arabic_raster::rasterOf(rows, baseSize, page.dots));
  // The cut command ends in a zero byte, so the length must be given; read as a C string it would
  // lose that byte.
  out.append("\n\n\x1dV\x42\x00", 6);
  return out;
}

void addTitle(std::vector<Row>& rows, const Json& restaurant, int baseSize) {
  const QString name = trimmedText(restaurant, "name");
  if (name.isEmpty()) return;
  Row title = textRow(isolated(name), true);
  // At the default base of 36 the title is 48.6 dots; the 72 limit applies to the base size, not
  // to this product.
  title.fontSize = 1.35 * baseSize;
  rows.push_back(std::move(title));
}

}  // namespace

QByteArray arabicReceipt(const Json& ticket, const Page& page) {
  const int baseSize = baseFontSize(ticket);
  const Json& restaurant = mapOf(ticket, "restaurant");
  const Json& order = mapOf(ticket, "order");
  const QString currency = valueText(member(restaurant, "currency"));
  // Points into the ticket, and is nullptr when there are no items. A value that is not a list
  // throws here, before rows are built.
  const Json* items = listOf(order, "items");

  std::vector<Row> rows;
  // An item adds at most two rows, itself and its options. This is only a hint: long headers or
  // footers let the vector grow.
  rows.reserve(24 + (items ? items->size() * 2 : 0));
  addTitle(rows, restaurant, baseSize);
  if (QString d = trimmedText(restaurant, "description"); !d.isEmpty()) {
    rows.push_back(textRow(isolated(d)));
  }
  for (QString& l : textLines(member(ticket, "header"))) rows.push_back(textRow(std::move(l)));
  addLabelled(rows, QStringLiteral("العنوان : "), trimmedText(restaurant, "address"));
  addLabelled(rows, QStringLiteral("الهاتف : "), trimmedText(restaurant, "phone"));
  rows.push_back(arabic_raster::kSeparator);
  addLabelled(rows, QStringLiteral("المرجع : "), trimmedText(order, "reference"));
  addLabelled(rows, QStringLiteral("الطاولة : "), trimmedText(order, "table"));
  addLabelled(rows, QStringLiteral("النادل : "), trimmedText(order, "waiter"));
  addLabelled(rows, QStringLiteral("نوع الطلب : "), trimmedText(order, "mode"));
  // Pushed directly rather than through addLabelled, so the date row stays even if the date comes
  // out empty.
  rows.push_back(
      textRow(QStringLiteral("التاريخ : ") + isolated(formatDate(member(order, "created_at")))));

  const bool delivery = isTrue(order, "is_delivery");
  const QString customer = trimmedText(order, "customer_name");
  const QString phone = trimmedText(order, "phone");
  const QString address = trimmedText(order, "address");
  // Without one of the two flags, or with all three contact fields empty, the block leaves no
  // separator or heading behind. When both flags are true the delivery heading wins.
  if ((delivery || isTrue(order, "is_pickup")) &&
      !(customer.isEmpty() && phone.isEmpty() && address.isEmpty())) {
    rows.push_back(arabic_raster::kSeparator);
    rows.push_back(
        textRow(delivery ? QStringLiteral("التوصيل") : QStringLiteral("الاستلام في المكان"), true));
    addLabelled(rows, QStringLiteral("الزبون : "), customer);
    addLabelled(rows, QStringLiteral("الهاتف : "), phone);
    addLabelled(rows, QStringLiteral("العنوان : "), address);
  }
  rows.push_back(arabic_raster::kSeparator);

  if (items) {
    for (const Json& element : *items) {
      const Json& item = asMap(element);
      const Json* quantity = member(item, "quantity");
      Row row = textRow(
          itemLine(quantity && !quantity->is_null() ? valueText(quantity) : QStringLiteral("1"),
                   valueText(member(item, "name"))));
      const Json* total = member(item, "line_total");
      // An amount makes the row two columns: the amount at the right edge, the name wrapped in
      // what is left. At size 36 on 384 dots, an amount 100 dots wide leaves the name 384 - 100 -
      // 27 = 257. Without an amount the name has the full width.
      if (total && !total->is_null()) row.amount = money(total, currency);
      rows.push_back(std::move(row));
      QStringList options;
      if (const Json* list = listOf(item, "options")) {
        for (const Json& option : *list) {
          QString text = valueText(&option).trimmed();
          // Each option is isolated by itself, so the commas between them stay in the row's order
          // and remain places to wrap.
          if (!text.isEmpty()) options.push_back(isolated(text));
        }
      }
      if (!options.isEmpty()) {
        rows.push_back(textRow(QStringLiteral("+ ") + options.join(QStringLiteral(", "))));
      }
    }
  }
  rows.push_back(arabic_raster::kSeparator);

  Row total = textRow(QStringLiteral("المجموع"), true);
  const Json* amount = member(order, "total");
  // A missing total prints as "-", so the row still shows that an amount belongs there.
  total.amount = amount && !amount->is_null() ? money(amount, currency) : QStringLiteral("-");
  rows.push_back(std::move(total));
  // Only the boolean true counts as paid; 1 or "true" prints the unpaid line.
  if (isTrue(order, "paid")) {
    const Json* method = member(order, "payment_method");
    const QString name = method && !method->is_null() ? valueText(method) : QStringLiteral("-");
    rows.push_back(textRow(QStringLiteral("مدفوعة (") + isolated(name) + u')'));
  } else {
    rows.push_back(textRow(QStringLiteral("غير مدفوعة")));
  }
  addLabelled(rows, QStringLiteral("ملاحظة : "), trimmedText(order, "note"));
  rows.push_back(arabic_raster::kSeparator);
  std::vector<QString> footer = textLines(member(ticket, "footer"));
  // A footer of blank lines counts as none and gets the default thanks, which the test page does
  // not add.
  if (footer.empty()) footer.push_back(QStringLiteral("شكرا لزيارتكم"));
  for (QString& l : footer) rows.push_back(textRow(std::move(l)));
  return document(ticket, rows, baseSize, page);
}

QByteArray arabicTestPage(const Json& ticket, const Page& page) {
  const int baseSize = baseFontSize(ticket);
  std::vector<Row> rows;
  addTitle(rows, mapOf(ticket, "restaurant"), baseSize);
  for (QString& l : textLines(member(ticket, "header"))) rows.push_back(textRow(std::move(l)));
  const QString message = trimmedText(ticket, "message");
  rows.push_back(textRow(message.isEmpty() ? QStringLiteral("اختبار الطباعة") : isolated(message)));
  // The test page has no order, so its date is the page clock's now.
  rows.push_back(textRow(QStringLiteral("التاريخ : ") + isolated(nowText(page))));
  rows.push_back(arabic_raster::kSeparator);
  rows.push_back(textRow(QStringLiteral("اختبار المحاذاة على كامل العرض"), true));
  rows.push_back(arabic_raster::kSeparator);
  for (QString& l : textLines(member(ticket, "footer"))) rows.push_back(textRow(std::move(l)));
  return document(ticket, rows, baseSize, page);
}

}  // namespace corvanta::escpos
