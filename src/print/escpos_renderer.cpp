/*
 * Chooses the form for a ticket, checks the size of the result and adds the drawer kick; also
 * builds the Latin receipt and holds the JSON checks the forms share. The checks read a missing
 * map as empty and a missing list or number as none, but throw when a list or number has the wrong
 * kind. The Latin receipt is one pass of text and commands appended to a buffer. Alignment and
 * bold stay on in the printer until changed, so the order of these appends matters.
 */
#include "print/escpos_renderer.h"

#include <algorithm>
#include <cmath>

#include "print/escpos_parts.h"
#include "print/ticket_text.h"

namespace corvanta {

using namespace ticket_text;

namespace escpos {

namespace {

// asMap and mapOf return references to this object, so it has to outlive their callers. Lookups in
// it find nothing, which spares callers a null check.
const Json kEmptyMap = Json::object();

// Leaves the printer centred; the caller sends kLeft when centred text ends.
void centred(QByteArray& out, const QByteArray& text) {
  put(out, kCentre);
  out.append(text).append(kLf);
}

}  // namespace

void checkTicketSize(const QByteArray& out) {
  // Exactly 4194304 bytes still pass. render calls this before adding the drawer kick, so those
  // five bytes are not counted.
  if (out.size() > EscPosRenderer::kMaxTicketBytes) {
    throw TicketRenderException(QStringLiteral("The ticket is too large to print (over %1 MB)")
                                    .arg(EscPosRenderer::kMaxTicketBytes / (1024 * 1024)));
  }
}

// The result refers to the argument or to kEmptyMap, so the argument must live as long as the
// result is used.
const Json& asMap(const Json& value) { return value.is_object() ? value : kEmptyMap; }

const Json& mapOf(const Json& map, const char* key) {
  const Json* value = member(map, key);
  return value ? asMap(*value) : kEmptyMap;
}

const Json* listOf(const Json& map, const char* key) {
  const Json* value = member(map, key);
  // An empty list is returned as a list, not as nullptr, so callers may loop over it directly.
  if (!value || value->is_null()) return nullptr;
  if (!value->is_array()) {
    throw TicketRenderException(
        QStringLiteral("The ticket's \"%1\" is not a list").arg(QString::fromLatin1(key)));
  }
  return value;
}

std::optional<int64_t> numberOf(const Json& map, const char* key) {
  const Json* value = member(map, key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer()) {
    // Unsigned values also count as integers in this JSON library. They are limited while still
    // unsigned, since 2^64 - 1 read as int64_t would turn negative; here it becomes 2^62.
    if (value->is_number_unsigned()) {
      return static_cast<int64_t>(std::min<uint64_t>(value->get<uint64_t>(), uint64_t{1} << 62));
    }
    return std::clamp<int64_t>(value->get<int64_t>(), -(int64_t{1} << 62), int64_t{1} << 62);
  }
  if (value->is_number()) {
    // 2^62 is exact as a double, so after the clamp the cast is in range: -2.7 gives -2 and 1e300
    // gives 2^62.
    const double limit = static_cast<double>(int64_t{1} << 62);
    return static_cast<int64_t>(std::clamp(std::trunc(value->get<double>()), -limit, limit));
  }
  throw TicketRenderException(
      QStringLiteral("The ticket's \"%1\" is not a number").arg(QString::fromLatin1(key)));
}

bool isTrue(const Json& map, const char* key) {
  const Json* value = member(map, key);
  return value && value->is_boolean() && value->get<bool>();
}

bool textIs(const Json& map, const char* key, const char* text) {
  const Json* value = member(map, key);
  // The kind is checked first because get_ref throws on anything but a string. The comparison is
  // case-sensitive, so "AR" is not "ar".
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

QString nowText(const Page& page) { return formatLocal(page.clock()); }

QByteArray latinReceipt(const Json& ticket, const Page& page) {
  const Json& restaurant = mapOf(ticket, "restaurant");
  const Json& order = mapOf(ticket, "order");
  const QString currency = QString::fromLatin1(asciiOf(restaurant, "currency"));
  const int cols = page.cols;
  const Json* items = listOf(order, "items");

  QByteArray out;
  // Room for two lines an item, each with its line feed: 10 items at 32 columns give 1024 + 10 * 2
  // * 33 = 1684 bytes. The buffer still grows if that is too little.
  out.reserve(1024 + (items ? static_cast<qsizetype>(items->size()) * 2 * (cols + 1) : 0));
  put(out, kInit);
  const QByteArray logo = raster(member(ticket, "logo"));
  if (!logo.isEmpty()) {
    put(out, kCentre);
    out.append(logo).append(kLf);
  }
  put(out, kCentre);
  // A logo stands in for the name, which prints only without one. kBigBold sets both size and
  // bold, and kNormal clears both before the description.
  if (logo.isEmpty()) {
    put(out, kBigBold);
    out.append(asciiOf(restaurant, "name")).append(kLf);
    put(out, kNormal);
  }
  for (const QByteArray& l : wrapAt(valueText(member(restaurant, "description")), cols)) {
    centred(out, l);
  }
  for (const QByteArray& l : customLines(member(ticket, "header"), cols)) centred(out, l);
  put(out, kLeft);
  // This is an image at the top of the ticket, separate from the order's "mode", which prints as
  // text below. Left alignment is restored for the details that follow.
  const QByteArray mode = raster(member(ticket, "mode"));
  if (!mode.isEmpty()) {
    put(out, kRight);
    out.append(mode).append(kLf);
    put(out, kLeft);
  }
  out.append(separator(cols));

  // Leaves out a detail whose value is empty, so no label prints alone. The date below does not go
  // through it and always has its line.
  const auto detail = [&](const char* label, const QByteArray& value) {
    if (!value.isEmpty()) out.append(line(QByteArray(label), value, cols));
  };
  detail("Adresse", asciiOf(restaurant, "address"));
  detail("Telephone", asciiOf(restaurant, "phone"));
  detail("Reference", asciiOf(order, "reference"));
  detail("Table", asciiOf(order, "table"));
  detail("Serveur", asciiOf(order, "waiter"));
  detail("Mode", asciiOf(order, "mode"));
  out.append(line(QByteArray("Date"), ascii(formatDate(member(order, "created_at"))), cols));

  const bool delivery = isTrue(order, "is_delivery");
  const QString customer = valueText(member(order, "customer_name")).trimmed();
  const QString phone = valueText(member(order, "phone")).trimmed();
  const QString address = valueText(member(order, "address")).trimmed();
  if ((delivery || isTrue(order, "is_pickup")) &&
      !(customer.isEmpty() && phone.isEmpty() && address.isEmpty())) {
    // The language matters only to this block's heading and labels; anything but exactly "en" gets
    // the French ones.
    const bool english = textIs(ticket, "language", "en");
    out.append(separator(cols));
    put(out, kCentre);
    put(out, kBoldOn);
    out.append(delivery ? (english ? "DELIVERY" : "LIVRAISON")
                        : (english ? "PICKUP" : "RETRAIT SUR PLACE"));
    out.append(kLf);
    put(out, kBoldOff);
    put(out, kLeft);
    if (!customer.isEmpty()) {
      out.append(line(english ? u"Customer" : u"Client", customer, cols));
    }
    if (!phone.isEmpty()) out.append(line(english ? u"Phone" : u"Téléphone", phone, cols));
    if (!address.isEmpty()) {
      out.append(paragraph(english ? u"Address: " : u"Adresse : ", address, cols));
    }
  }
  out.append(separator(cols));

  if (items) {
    for (const Json& element : *items) {
      const Json& item = asMap(element);
      QByteArray left = asciiOf(item, "quantity");
      left.append("x ").append(asciiOf(item, "name"));
      const Json* total = member(item, "line_total");
      // An item without a total keeps its line, with nothing on the right.
      const QString right = total && !total->is_null() ? money(total, currency) : QString();
      out.append(line(left, ascii(right), cols));
      const Json* options = member(item, "options");
      // Read with member rather than listOf, so options that are not a list are passed over
      // instead of refusing the ticket. An empty list adds no "+" line.
      if (options && options->is_array() && !options->empty()) {
        QString joined = QStringLiteral("   + ");
        bool first = true;
        for (const Json& option : *options) {
          if (!first) joined.append(QStringLiteral(", "));
          joined.append(valueText(&option));
          first = false;
        }
        out.append(ascii(joined)).append(kLf);
      }
    }
  }
  out.append(separator(cols));

  const Json* total = member(order, "total");
  const QString amount = total && !total->is_null() ? money(total, currency) : QStringLiteral("-");
  put(out, kBoldOn);
  out.append(line(QByteArray("TOTAL"), ascii(amount), cols));
  put(out, kBoldOff);
  if (isTrue(order, "paid")) {
    const Json* method = member(order, "payment_method");
    const QString name = method && !method->is_null() ? valueText(method) : QStringLiteral("-");
    out.append(ascii(QStringLiteral("Payee (%1)").arg(name)));
  } else {
    out.append("Non payee");
  }
  out.append(kLf);
  const QString note = valueText(member(order, "note"));
  if (!note.isEmpty()) out.append(ascii(QStringLiteral("Note : ") + note)).append(kLf);
  out.append(separator(cols));
  // Centring is not undone after the footer: the cut ends the ticket, and the next receipt starts
  // with kInit, which resets the printer.
  put(out, kCentre);
  const auto footer = customLines(member(ticket, "footer"), cols);
  if (footer.empty()) out.append("Merci de votre visite").append(kLf);
  for (const QByteArray& l : footer) out.append(l).append(kLf);
  put(out, kFeedCut);
  return out;
}

}  // namespace escpos

// Zero and negative widths become 8. The lower bound also matters to Arabic tickets, since
// rasterOf returns nothing for a width below 1.
int clampDots(int dots) { return std::clamp(dots, 8, 2048); }

EscPosRenderer::EscPosRenderer(int dots, Clock clock)
    : _dots(clampDots(dots)), _clock(std::move(clock)) {}

int EscPosRenderer::columns() const { return columnsFor(_dots); }

QByteArray EscPosRenderer::render(const Json& ticket) const {
  const Json& t = escpos::asMap(ticket);
  // The page keeps a reference to _clock, so it must not outlive this renderer; here it ends with
  // the call.
  const escpos::Page page{_dots, columns(), _clock};
  const Json* type = member(t, "type");
  // A type that is absent or not a string becomes an empty kind and takes the last branch, the
  // Latin receipt. An Arabic receipt needs both "ar" and the exact type "receipt"; the two reports
  // are chosen whatever the language.
  const std::string kind = type && type->is_string() ? type->get<std::string>() : std::string();
  const bool arabic = escpos::textIs(t, "language", "ar");
  QByteArray out;
  if (kind == "test") {
    out = arabic ? escpos::arabicTestPage(t, page) : escpos::testPage(t, page);
  } else if (kind == "session_report") {
    out = escpos::sessionReport(t, page);
  } else if (kind == "day_report") {
    out = escpos::dayReport(t, page);
  } else if (arabic && kind == "receipt") {
    out = escpos::arabicReceipt(t, page);
  } else {
    out = escpos::latinReceipt(t, page);
  }
  escpos::checkTicketSize(out);
  // Added after the form, so the kick follows the cut. The length is given because the third byte
  // is zero.
  if (escpos::isTrue(t, "open_drawer")) out.append("\x1bp\x00\x19\xfa", 5);
  return out;
}

QByteArray EscPosRenderer::render(const Json& ticket, int dots) {
  return EscPosRenderer(dots).render(ticket);
}

// The ticket and clock are taken by value so that the coroutine owns them. Nothing here suspends,
// so the whole render runs on the calling thread, and an exception reaches the caller when it
// awaits the task.
QCoro::Task<QByteArray> EscPosRenderer::renderAsync(Json ticket, int dots, Clock clock) {
  const EscPosRenderer renderer(dots, std::move(clock));
  co_return renderer.render(ticket);
}

// Sent without a ticket before it, so it carries its own reset, which the kick in render does not
// need.
QByteArray EscPosRenderer::drawerPulse() { return QByteArray("\x1b@\x1bp\x00\x19\xfa", 7); }

}  // namespace corvanta
