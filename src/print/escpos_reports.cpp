/*
 * Builds printer byte strings for the day report, the session report and the printer's test page.
 * Both reports go through report(), which writes a head, the amounts, any differences and the
 * products sold, in paper order. testPage() takes one of two paths: a ticket whose layout lists
 * elements is drawn by layoutPage(), another gets a fixed page with logo, name, header, message,
 * time and footer. Nothing is sent from here: each function appends commands and text to one
 * QByteArray and returns it. Printer modes stay on until changed, so each bold, size or alignment
 * command affects all that is appended after it.
 */
#include <QHash>
#include <algorithm>

#include "print/escpos_parts.h"
#include "print/escpos_renderer.h"
#include "print/ticket_text.h"

namespace corvanta::escpos {

using namespace ticket_text;

namespace {

// Decides the title, the detail rows under it and whether an online amount may appear; the rest of
// report() is common to both kinds.
enum class ReportKind { Day, Session };

QByteArray report(const Json& ticket, const Page& page, ReportKind kind) {
  const Json& restaurant = mapOf(ticket, "restaurant");
  const Json& r = mapOf(ticket, "report");
  const QString currency = QString::fromLatin1(asciiOf(restaurant, "currency"));
  const int cols = page.cols;
  const char* title = kind == ReportKind::Day ? "Rapport de journee" : "Rapport de session";
  const Json* items = listOf(r, "items");

  QByteArray out;
  // An estimate to avoid regrowth, not a limit: 20 items on 48 columns reserve 1024 + 20 * 49 =
  // 2004 bytes. The cast makes the product a qsizetype, wider than the int of cols.
  out.reserve(1024 + (items ? static_cast<qsizetype>(items->size()) * (cols + 1) : 0));
  put(out, kInit);
  put(out, kCentre);
  put(out, kBigBold);
  out.append(asciiOf(restaurant, "name")).append(kLf);
  put(out, kNormal);
  out.append(title).append(kLf);
  put(out, kLeft);
  out.append(separator(cols));

  // A detail whose value is empty leaves no row at all, so a report that is not closed yet can
  // omit its closing time without a dangling label.
  const auto detail = [&](const char* label, const char* key) {
    const QByteArray value = asciiOf(r, key);
    if (!value.isEmpty()) out.append(line(QByteArray(label), value, cols));
  };
  if (kind == ReportKind::Day) {
    detail("Journee", "date");
    detail("Ouverture", "opened_at");
    detail("Cloture", "closed_at");
    detail("Par", "closed_by");
    // The server does not say which day the other tills' sales belong to.
    if (asciiOf(r, "scope") == "terminal") out.append("Ventes de cette caisse").append(kLf);
  } else {
    detail("Session", "session");
    detail("Serveur", "waiter");
    detail("Ouverture", "opened_at");
    detail("Cloture", "closed_at");
  }
  // Unlike the details above, this row is printed in every case: an absent or null count reads as
  // "0".
  const Json* count = member(r, "orders_count");
  const QByteArray countText = count && !count->is_null() ? asciiOf(r, "orders_count") : "0";
  out.append(line(QByteArray("Commandes"), countText, cols));
  out.append(separator(cols));

  // Writes its row whatever the key holds, so the main amounts keep their places on the paper from
  // one report to the next.
  const auto amount = [&](const char* label, const char* key) {
    out.append(line(QByteArray(label), ascii(money(member(r, key), currency)), cols));
  };
  put(out, kBoldOn);
  amount("TOTAL", "total");
  put(out, kBoldOff);
  amount("Especes", "cash");
  amount("Carte", "card");
  if (kind == ReportKind::Session) {
    // Tested before calling amount(), which would print a row even for a missing value. An online
    // amount of zero is not null and still gets its row.
    const Json* online = member(r, "online");
    if (online && !online->is_null()) amount("En ligne", "online");
  }
  amount("Impaye", "unpaid");
  // What the salon sees otherwise stays on the paper: how many sales and how much, each on a
  // labelled line of its own, so neither runs into the other.
  if (const Json* differences = member(r, "differences"); differences && differences->is_object()) {
    put(out, kBoldOn);
    out.append(line(asciiOf(*differences, "label"), asciiOf(*differences, "count"), cols));
    out.append(line(asciiOf(*differences, "amount_label"),
                    ascii(money(member(*differences, "amount"), currency)), cols));
    put(out, kBoldOff);
  } else if (const std::vector<QByteArray> lines = wrapAt(valueText(differences), cols);
             !lines.empty()) {
    // A job queued with the one-line text: wrapped at the paper's width.
    put(out, kBoldOn);
    for (const QByteArray& l : lines) out.append(l).append(kLf);
    put(out, kBoldOff);
  }
  out.append(separator(cols));

  // The heading and the closing separator are written together or not at all: without items, the
  // separator above would be followed directly by a second one.
  if (items && !items->empty()) {
    put(out, kBoldOn);
    out.append("Produits vendus").append(kLf);
    put(out, kBoldOff);
    for (const Json& item : *items) {
      if (!item.is_object()) continue;
      const Json* quantity = member(item, "quantity");
      const Json* name = member(item, "name");
      // A missing quantity counts as "1" and a missing name shows as "-", so the total beside them
      // is still printed. Quantity 3 and name The give "3x The".
      QByteArray left = quantity && !quantity->is_null() ? asciiOf(item, "quantity") : "1";
      left.append("x ").append(name && !name->is_null() ? asciiOf(item, "name") : "-");
      out.append(line(left, ascii(money(member(item, "total"), currency)), cols));
    }
    out.append(separator(cols));
  }
  put(out, kCentre);
  out.append(title).append(kLf);
  put(out, kFeedCut);
  return out;
}

// A margin in dots as line feeds: a quarter, rounded up.
int64_t marginFeeds(const Json& layout, const char* key) {
  // A layout without this number counts as 26 dots, which gives (26 + 3) / 4 = 7 feeds; 1 dot
  // gives 1 feed. Zero and negative margins give none.
  const int64_t margin = numberOf(layout, key).value_or(26);
  return margin > 0 ? (margin + 3) / 4 : 0;
}

// Finds the text an element shows on the test page. The fixed samples win, then the time and the
// labelled restaurant fields, then a restaurant member named like the key. A key found nowhere
// comes back as its own text, so an unknown element still shows on paper.
QString testSample(const Json& restaurant, const QString& key, const Page& page) {
  // Built on the first call and shared by later ones. The two logo keys map to an empty string,
  // which makes layoutPage() drop the element when there is no raster to print.
  static const QHash<QString, QString> fixed = {
      {QStringLiteral("addition"), QStringLiteral("Addition")},
      {QStringLiteral("reference"), QStringLiteral("Reference : TEST")},
      {QStringLiteral("table"), QStringLiteral("Table : T1")},
      {QStringLiteral("waiter"), QStringLiteral("Serveur : Test")},
      {QStringLiteral("customer"), QStringLiteral("Client : Test")},
      {QStringLiteral("total"), QStringLiteral("TOTAL   0.00")},
      {QStringLiteral("payment"), QStringLiteral("Test imprimante OK")},
      {QStringLiteral("note"), QStringLiteral("Note : test")},
      {QStringLiteral("footer"), QStringLiteral("Ticket de test")},
      {QStringLiteral("printer_name"), QStringLiteral("PREPARATION")},
      {QStringLiteral("mode"), QStringLiteral("Mode : sur place")},
      {QStringLiteral("bon_service"), QStringLiteral("Bon service")},
      {QStringLiteral("commande"), QStringLiteral("Commande TEST")},
      {QStringLiteral("logo"), QString()},
      {QStringLiteral("mode_logo"), QString()},
  };
  if (const auto it = fixed.find(key); it != fixed.end()) return *it;
  if (key == u"datetime") return nowText(page);
  if (key == u"restaurant_name") return valueText(member(restaurant, "name"));
  if (key == u"description") return valueText(member(restaurant, "description"));
  if (key == u"address")
    return QStringLiteral("Adresse : ") + valueText(member(restaurant, "address"));
  if (key == u"phone")
    return QStringLiteral("Telephone : ") + valueText(member(restaurant, "phone"));
  const std::string name = utf8(key);
  const Json* value = member(restaurant, name.c_str());
  return value && !value->is_null() ? valueText(value) : key;
}

// Draws the elements in list order between the two margins. The pointers refer to JSON owned by
// the ticket, which must outlive the call. The logo is converted once here and appended again for
// each element that asks for it.
QByteArray layoutPage(const Json& ticket, const Json& layout,
                      const std::vector<const Json*>& elements, const Page& page) {
  const Json& restaurant = mapOf(ticket, "restaurant");
  const QByteArray logo = raster(member(ticket, "logo"));
  QByteArray out;
  put(out, kInit);
  addFeeds(out, marginFeeds(layout, "top_margin"));
  for (const Json* e : elements) {
    // Checked as it grows: each element may add the whole logo again.
    checkTicketSize(out);
    const Json& element = *e;
    const Json* visible = member(element, "visible");
    // Hides an element only on a boolean false; an absent flag or one of another kind leaves it
    // visible.
    if (visible && visible->is_boolean() && !visible->get<bool>()) continue;
    const QString key = valueText(member(element, "key"));
    const QString align = valueText(member(element, "align"));
    // Sizes are reduced to two: above 14 is big, and 14, 12 or no size at all is normal.
    const bool big = numberOf(element, "font_size").value_or(12) > 14;
    const int64_t spacing = numberOf(element, "spacing").value_or(1);
    // Sent again for each printed element, with left for any unknown value, so an element never
    // inherits the alignment of the one before it.
    const auto alignment = [&] {
      if (align == u"center") {
        put(out, kCentre);
      } else if (align == u"right") {
        put(out, kRight);
      } else {
        put(out, kLeft);
      }
    };
    if ((key == u"logo" || key == u"mode_logo") && !logo.isEmpty()) {
      alignment();
      out.append(logo);
      // The raster is appended without a line feed, so at least one is added even when spacing is
      // 0 or negative. Text elements below use spacing - 1 because their own line feed counts as
      // the first: spacing 3 adds two.
      addFeeds(out, std::max<int64_t>(spacing, 1));
      continue;
    }
    if (key == u"cut") {
      addFeeds(out, std::max<int64_t>(spacing, 1));
      put(out, kCut);
      continue;
    }
    if (key == u"separator") {
      alignment();
      out.append(separator(page.cols));
      addFeeds(out, spacing - 1);
      continue;
    }
    const QString sample = testSample(restaurant, key, page);
    // A blank sample drops the whole element, its spacing included, so it leaves no gap on the
    // paper.
    if (sample.trimmed().isEmpty() || sample == u"LOGO" || sample == u"MODE") continue;
    alignment();
    if (big) put(out, kBigBold);
    // The sample only served to pass the blank check: with no restaurant member of that name it is
    // the word "items" itself. Two fixed product rows are printed in its place.
    if (key == u"items") {
      out.append("1x Tajine                       12.00").append(kLf);
      out.append("2x The                        8.00").append(kLf);
    } else {
      out.append(ascii(sample)).append(kLf);
    }
    // Back to normal size before the feeds, so that neither they nor the next element are printed
    // big.
    if (big) put(out, kNormal);
    addFeeds(out, spacing - 1);
  }
  addFeeds(out, marginFeeds(layout, "bottom_margin"));
  put(out, kFeedCut);
  return out;
}

}  // namespace

QByteArray dayReport(const Json& ticket, const Page& page) {
  return report(ticket, page, ReportKind::Day);
}

QByteArray sessionReport(const Json& ticket, const Page& page) {
  return report(ticket, page, ReportKind::Session);
}

QByteArray testPage(const Json& ticket, const Page& page) {
  const Json& layout = mapOf(ticket, "layout");
  std::vector<const Json*> elements;
  if (const Json* list = listOf(layout, "elements")) {
    // The cap counts the positions read, not the objects kept: an entry that is not an object uses
    // up its place and is not replaced by a later one.
    const size_t read = std::min(list->size(), EscPosRenderer::kMaxLayoutElements);
    for (size_t i = 0; i < read; ++i) {
      if ((*list)[i].is_object()) elements.push_back(&(*list)[i]);
    }
  }
  // Being listed is enough to choose the layout path, even if every element turns out to be
  // hidden. The fixed page below is for a layout with no usable element.
  if (!elements.empty()) return layoutPage(ticket, layout, elements, page);

  const Json& restaurant = mapOf(ticket, "restaurant");
  QByteArray out;
  put(out, kInit);
  const QByteArray logo = raster(member(ticket, "logo"));
  if (!logo.isEmpty()) {
    put(out, kCentre);
    out.append(logo).append(kLf);
  }
  put(out, kCentre);
  put(out, kBigBold);
  out.append(asciiOf(restaurant, "name")).append(kLf);
  put(out, kNormal);
  for (const QByteArray& l : customLines(member(ticket, "header"), page.cols)) {
    out.append(l).append(kLf);
  }
  const Json* message = member(ticket, "message");
  out.append(message && !message->is_null() ? asciiOf(ticket, "message") : "Test imprimante OK")
      .append(kLf);
  out.append(ascii(nowText(page))).append(kLf);
  for (const QByteArray& l : customLines(member(ticket, "footer"), page.cols)) {
    out.append(l).append(kLf);
  }
  put(out, kFeedCut);
  return out;
}

}  // namespace corvanta::escpos
