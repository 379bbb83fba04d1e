/*
 * Turns a ticket's JSON into one HTML page. ticketPreviewHtml writes the restaurant block, picks a
 * body by the ticket's "type" and closes with the footer; all of them append to one Page, whose
 * buffer is handed out at the end. Small readers fetch the members: an absent one becomes empty
 * text or a given default, while a container of the wrong kind throws InvalidDataException and no
 * page is returned. Ticket text has to pass through _escape exactly once on its way, since Page's
 * div and line write what they get as markup.
 */
#include "print/ticket_preview.h"

#include <QRegularExpression>
#include <QStringList>

#include "core/errors.h"
#include "core/money.h"
#include "core/time_text.h"
#include "i18n/app_strings.h"
#include "print/ticket_text.h"

namespace corvanta {

// Quotes pass unchanged, so the result fits between tags but not inside a quoted attribute; the
// style attributes written here are all fixed texts.
QString _escape(const QString& text) {
  QString out = text;
  // The ampersand goes first: replaced last, it would hit the entities just written and turn
  // "&lt;" into "&amp;lt;". In this order "a<b&c" becomes "a&lt;b&amp;c".
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  return out;
}

namespace {

const Json kEmptyMap = Json::object();

// The value's plain text form: texts as they are, numbers as JSON writes them (12.0, 12.5).
std::optional<QString> _textOf(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return fromUtf8(v->get<std::string>());
  return fromUtf8(v->dump());
}

QString _text(const Json& map, const char* key, const QString& otherwise = {}) {
  return _textOf(map, key).value_or(otherwise);
}

QString _trimmed(const Json& map, const char* key) { return _text(map, key).trimmed(); }

// An amount as the till shows it on screen ("1 234,50 MAD"); a value that is no amount as its
// text, `otherwise` when absent.
QString _amount(const Json& map, const char* key, const QString& currency,
                const QString& otherwise = {}) {
  const Json* v = presentMember(map, key);
  if (!v) return otherwise;
  std::optional<double> amount;
  if (v->is_number()) amount = v->get<double>();
  if (v->is_string()) {
    bool ok = false;
    const double parsed = fromUtf8(v->get<std::string>()).toDouble(&ok);
    if (ok) amount = parsed;
  }
  // An amount goes to cents and is formatted with the currency. If that throws Error, control
  // falls through to the plain text below, which carries no currency.
  if (amount) {
    try {
      // Qt's rich text would break at the narrow group space: a no-break space holds there.
      return Money::format(toCents(*amount), currency)
          .trimmed()
          .replace(QChar(0x202F), QChar::Nbsp);
    } catch (const Error&) {
      // Beyond what the till shows: the text as it stands.
    }
  }
  return _text(map, key, otherwise);
}

// Just the JSON value true counts: 1, "true" and an absent member all read as false.
bool _isTrue(const Json& map, const char* key) {
  const Json* v = presentMember(map, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Returns a reference into `parent`, which must outlive it, or to kEmptyMap, which sits at
// namespace scope because a local would dangle. With the empty map each later read finds nothing
// and gives its default.
const Json& _map(const Json& parent, const char* key) {
  const Json* v = presentMember(parent, key);
  if (!v) return kEmptyMap;
  if (!v->is_object()) {
    throw InvalidDataException(
        QStringLiteral("The ticket's %1 is not a map.").arg(QString::fromLatin1(key)));
  }
  return *v;
}

// Collects the markup in the order of the calls. `div` and `line` take finished markup, `labelled`
// escapes the value but not the label, and `centredLines` escapes each piece itself, so text that
// is already escaped would be escaped twice there.
class Page {
 public:
  void line(const QString& text) { _out += text + QLatin1Char('\n'); }
  void div(const QString& style, const QString& escaped) {
    line(style.isEmpty() ? QStringLiteral("<div>") + escaped + QStringLiteral("</div>")
                         : QStringLiteral("<div style=\"") + style + QStringLiteral("\">") +
                               escaped + QStringLiteral("</div>"));
  }
  void labelled(const QString& label, const QString& value) {
    div(QString(), label + _escape(value));
  }
  void centredLines(const QString& text) {
    for (const QString& piece : text.split(QRegularExpression(QStringLiteral("\r?\n")))) {
      const QString trimmed = piece.trimmed();
      if (!trimmed.isEmpty()) div(QStringLiteral("text-align:center;"), _escape(trimmed));
    }
  }
  QString take() { return std::move(_out); }

 private:
  QString _out;
};

// Writes the order's details, the delivery or pick-up block, the items table, then total, payment
// state and note. A throw midway loses the unfinished page with it.
void _receipt(Page& page, const Json& ticket, const Json& restaurant, const AppStrings& strings) {
  const Json& order = _map(ticket, "order");
  const std::pair<const char*, const char*> labelled[] = {
      {"reference", "Réf: "}, {"table", "Table: "}, {"waiter", "Serveur: "}, {"mode", "Mode: "}};
  for (const auto& [key, label] : labelled) {
    const QString v = _trimmed(order, key);
    if (!v.isEmpty()) page.labelled(QString::fromUtf8(label), v);
  }
  // A local date as the printed ticket has it; a text that is no time as it stands.
  const QString createdAt = _text(order, "created_at");
  if (!createdAt.isEmpty()) {
    const std::optional<QDateTime> time = parseIsoTime(createdAt);
    page.labelled(QStringLiteral("Date: "), time ? ticket_text::formatLocal(*time) : createdAt);
  }

  const bool delivery = _isTrue(order, "is_delivery");
  // Delivery wins the heading when both flags are true; the customer lines below are the same for
  // both.
  if (delivery || _isTrue(order, "is_pickup")) {
    page.div(QStringLiteral("font-weight:bold;text-align:center;"),
             _escape(delivery ? strings.delivery() : strings.pickupOnSite()));
    const std::pair<QString, const char*> lines[] = {{strings.customerName(), "customer_name"},
                                                     {strings.customerPhone(), "phone"},
                                                     {strings.deliveryAddress(), "address"}};
    for (const auto& [label, key] : lines) {
      const QString v = _trimmed(order, key);
      if (!v.isEmpty()) page.div(QString(), _escape(label) + QStringLiteral(": ") + _escape(v));
    }
  }

  page.line(QStringLiteral("<hr/>"));
  // Qt's rich text ignores a width set by CSS: the attribute spreads the two columns.
  page.line(
      QStringLiteral("<table width=\"100%\" style=\"width:100%;border-collapse:collapse;\">"));
  const QString currency = _text(restaurant, "currency");
  const Json* items = presentMember(order, "items");
  if (items && !items->is_array()) {
    throw InvalidDataException(QStringLiteral("The ticket's items are not a list."));
  }
  if (items) {
    for (const Json& item : *items) {
      if (!item.is_object()) {
        throw InvalidDataException(QStringLiteral("A ticket item is not a map."));
      }
      // A quantity of 2 and the name "Thé" give "2x Thé"; a quantity stored as 2.0 shows as "2.0x
      // Thé", since _text keeps the JSON form.
      const QString left = _text(item, "quantity") + QStringLiteral("x ") + _text(item, "name");
      page.line(QStringLiteral("<tr><td style=\"text-align:left;\">") + _escape(left) +
                QStringLiteral("</td><td style=\"text-align:right;\">") +
                _escape(_amount(item, "line_total", currency)) + QStringLiteral("</td></tr>"));
      const Json* options = presentMember(item, "options");
      if (options && !options->is_array()) {
        throw InvalidDataException(QStringLiteral("A ticket item's options are not a list."));
      }
      // Options get a row of their own across both columns, under their item: ["sans sel",
      // "grand"] becomes "+ sans sel, grand".
      if (options && !options->empty()) {
        QStringList texts;
        for (const Json& o : *options) {
          texts << (o.is_string() ? fromUtf8(o.get<std::string>()) : fromUtf8(o.dump()));
        }
        page.line(QStringLiteral("<tr><td colspan=\"2\" style=\"padding-left:12px;font-size:16px;"
                                 "font-weight:bold;\">+ ") +
                  _escape(texts.join(QStringLiteral(", "))) + QStringLiteral("</td></tr>"));
      }
    }
  }
  page.line(QStringLiteral("</table>"));
  page.line(QStringLiteral("<hr/>"));
  // A numeric total is formatted by _amount, which is given the currency. Any other total keeps
  // its own text and gets the currency appended here: the text "12.5" with MAD shows "12.5 MAD",
  // and an absent total shows "- MAD".
  const Json* total = presentMember(order, "total");
  page.div(QStringLiteral("font-weight:bold;"),
           QStringLiteral("TOTAL: ") + _escape(total && total->is_number()
                                                   ? _amount(order, "total", currency)
                                                   : _text(order, "total", QStringLiteral("-")) +
                                                         QLatin1Char(' ') + currency));
  if (_isTrue(order, "paid")) {
    page.div(QString(), QStringLiteral("Payée (") +
                            _escape(_text(order, "payment_method", QStringLiteral("-"))) +
                            QStringLiteral(")"));
  } else {
    page.div(QString(), QStringLiteral("Non payée"));
  }
  const QString note = _trimmed(order, "note");
  if (!note.isEmpty()) page.labelled(QStringLiteral("Note: "), note);
}

// Body of both reports. `session` picks the opening lines and decides on "Par: " and "En ligne: ".
// Absent values still print their label with nothing after it, except the order count, which falls
// back to 0.
void _report(Page& page, const Json& ticket, const QString& currency, bool session) {
  const Json& report = _map(ticket, "report");
  const auto line = [&](const char* label, const char* key) {
    page.labelled(QString::fromUtf8(label), _text(report, key));
  };
  const auto amount = [&](const char* label, const char* key) {
    page.labelled(QString::fromUtf8(label), _amount(report, key, currency));
  };
  const auto total = [&] {
    page.div(QStringLiteral("font-weight:bold;"),
             QStringLiteral("TOTAL: ") + _escape(_amount(report, "total", currency)));
  };
  if (session) {
    line("Session: ", "session");
    line("Serveur: ", "waiter");
  } else {
    line("Journée: ", "date");
  }
  line("Ouverture: ", "opened_at");
  line("Clôture: ", "closed_at");
  if (!session) line("Par: ", "closed_by");
  page.labelled(QStringLiteral("Commandes: "), _text(report, "orders_count", QStringLiteral("0")));
  total();
  amount("Espèces: ", "cash");
  amount("Carte: ", "card");
  if (session && presentMember(report, "online")) amount("En ligne: ", "online");
  amount("Impayé: ", "unpaid");
  // The differences come in two shapes. A map carries its own labels beside its values and gives
  // two bold lines; it is tested first, as _text would print its raw JSON. Anything else becomes
  // one bold line, and absent or empty text none.
  const Json* differences = presentMember(report, "differences");
  if (differences && differences->is_object()) {
    const auto bold = [&](const char* label, const QString& value) {
      page.div(QStringLiteral("font-weight:bold;"),
               _escape(_text(*differences, label) + QStringLiteral(": ") + value));
    };
    bold("label", _text(*differences, "count"));
    bold("amount_label", _amount(*differences, "amount", currency));
  } else if (const QString line = _text(report, "differences"); !line.isEmpty()) {
    page.div(QStringLiteral("font-weight:bold;"), _escape(line));
  }
}

}  // namespace

QString ticketPreviewHtml(const Json& ticket, const AppStrings& strings) {
  if (!ticket.is_object()) throw InvalidDataException(QStringLiteral("A ticket is a map."));
  Page page;
  page.line(QStringLiteral(
      "<html><body style=\"font-family:monospace;font-size:14px;margin:0;padding:10px;\">"));
  const Json& restaurant = _map(ticket, "restaurant");
  const QString name = _text(restaurant, "name");
  if (!name.isEmpty()) {
    page.div(QStringLiteral("text-align:center;font-size:18px;font-weight:bold;"), _escape(name));
  }
  const QString description = _trimmed(restaurant, "description");
  if (!description.isEmpty()) page.div(QStringLiteral("text-align:center;"), _escape(description));
  page.centredLines(_text(ticket, "header"));
  for (const char* key : {"address", "phone"}) {
    const QString v = _trimmed(restaurant, key);
    if (!v.isEmpty()) page.div(QString(), _escape(v));
  }
  page.line(QStringLiteral("<hr/>"));
  // A ticket without a type is taken as a receipt. An unknown type gets no body: the header, the
  // two rules and the footer are still written.
  const QString type = _text(ticket, "type", QStringLiteral("receipt"));
  if (type == QStringLiteral("receipt")) {
    _receipt(page, ticket, restaurant, strings);
  } else if (type == QStringLiteral("session_report") || type == QStringLiteral("day_report")) {
    _report(page, ticket, _text(restaurant, "currency"), type == QStringLiteral("session_report"));
  }
  page.line(QStringLiteral("<hr/>"));
  // Trimmed before the test, so a footer of blanks also gets the fixed thank-you line.
  const QString footer = _text(ticket, "footer").trimmed();
  if (footer.isEmpty()) {
    page.div(QStringLiteral("text-align:center;"), QStringLiteral("Merci de votre visite"));
  } else {
    page.centredLines(footer);
  }
  page.line(QStringLiteral("</body></html>"));
  return page.take();
}

}  // namespace corvanta
