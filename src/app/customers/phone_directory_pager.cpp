/*
 * Reads the JSON entries of phone numbers and turns them into the texts of directory tiles and
 * recent-number rows, and keeps the pages fetched so far. The readers take one entry each and fall
 * back to "" or a default for missing fields; directoryTile and recentNumberRow build on them
 * through a shared headline. In the pager, load sets the flags and starts _fetch, which appends
 * the page to the entries and then signals. A generation number, raised at each reset, ties an
 * answer to the load that asked for it. The first call has to be a reset, since the pager starts
 * out marked as loading.
 */
#include "app/customers/phone_directory_pager.h"

#include <QPointer>

#include "app/customers/customer_maps.h"
#include "app/shell/detach.h"
#include "core/errors.h"
#include "core/phone.h"
#include "core/time_text.h"
#include "i18n/fixed_texts.h"

namespace corvanta {

namespace {

const QString kJoin = QStringLiteral(" · ");

// Pads with a zero to two digits: 7 gives "07".
QString _two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// A missing or null "numbers" passes the check and goes to jsonMaps like a list. Inside _fetch the
// throw ends in the catch and becomes the error text.
std::vector<Json> phoneEntries(const Json& answer) {
  if (answer.is_object()) {
    const auto it = answer.find("numbers");
    if (it != answer.end() && !it->is_null() && !it->is_array()) {
      throw InvalidDataException(QStringLiteral("numbers is not a list"));
    }
  }
  return jsonMaps(answer, "numbers");
}

QString entryNumber(const Json& entry) {
  if (std::optional<QString> raw = jsonNonEmptyText(entry, "number_raw")) return *raw;
  return jsonText(entry, "number").value_or(QString());
}

QString entryCustomerName(const Json& entry) {
  if (!entry.is_object()) return QString();
  const auto it = entry.find("customer");
  if (it == entry.end() || !it->is_object()) return QString();
  return jsonText(*it, "name").value_or(QString()).trimmed();
}

int64_t entryCallCount(const Json& entry) { return jsonInteger(entry, "call_count").value_or(1); }

// Both times are brought to local time before their days are compared: on a till one hour ahead of
// UTC, a call at 23:30 UTC reads 00:30 and belongs to the next day.
QString directoryDate(const Json& value, const QDateTime& now) {
  if (!value.is_string()) return QString();
  const std::optional<QDateTime> time =
      parseIsoTime(QString::fromStdString(value.get<std::string>()));
  if (!time) return QString();
  const QDateTime local = time->toLocalTime();
  const QString clock = _two(local.time().hour()) + QLatin1Char(':') + _two(local.time().minute());
  if (local.date() == now.toLocalTime().date()) return FixedTexts::today(clock);
  return _two(local.date().day()) + QLatin1Char('/') + _two(local.date().month()) +
         QLatin1Char(' ') + clock;
}

QString directoryMoney(const Json& total, const Json& currency) {
  const QString code =
      currency.is_string() ? QString::fromStdString(currency.get<std::string>()) : QString();
  // The trim removes the space left at the end when there is no currency code.
  return (customerMoney(total) + QLatin1Char(' ') + code).trimmed();
}

namespace {

// The name, else the number; the line under it starts with the number (under a name) and the
// calls.
QString _headline(const Json& entry, QStringList& line) {
  const QString name = entryCustomerName(entry);
  const QString number = entryNumber(entry);
  // Without a name the number is already the title, so it is left out of the line. The callers
  // pass an empty list and add their own parts after these.
  if (!name.isEmpty()) line.append(number);
  line.append(FixedTexts::calls(entryCallCount(entry)));
  return name.isEmpty() ? number : name;
}

}  // namespace

DirectoryTile directoryTile(const Json& entry, const QString& typedPhone, const QDateTime& now) {
  DirectoryTile tile;
  QStringList line;
  tile.title = _headline(entry, line);
  // The const operator[] needs a key that is present, so contains is asked first.
  const QString date = directoryDate(
      entry.is_object() && entry.contains("last_call_at") ? entry["last_call_at"] : Json(), now);
  if (!date.isEmpty()) line.append(date);
  tile.line = line.join(kJoin);

  QStringList addresses;
  for (const Json& a : jsonMaps(entry, "addresses")) {
    // The limit counts the texts kept, so an address without text does not use up one of the two
    // places.
    if (addresses.size() == 2) break;
    const QString text = jsonText(a, "address").value_or(QString());
    if (!text.isEmpty()) addresses.append(text);
  }
  tile.addressRow = addresses.join(kJoin);

  QStringList orders;
  for (const Json& o : jsonMaps(entry, "orders")) {
    if (orders.size() == 2) break;
    QString reference = jsonText(o, "reference").value_or(QString());
    // A missing or null reference falls back to the id. A string id is taken as it is, because
    // dump would add quotes: 42 gives "#42" and "A7" gives "#A7". A reference that is present but
    // empty does not fall back.
    if (!o.contains("reference") || o["reference"].is_null()) {
      const auto id = o.find("id");
      reference = id == o.end() || id->is_null()
                      ? QString()
                      : (id->is_string() ? QString::fromStdString(id->get<std::string>())
                                         : QString::fromStdString(id->dump()));
    }
    const Json total = o.contains("total") ? o["total"] : Json();
    const Json currency = o.contains("currency") ? o["currency"] : Json();
    orders.append(QLatin1Char('#') + reference + QLatin1Char(' ') +
                  directoryMoney(total, currency));
  }
  tile.orderRow = orders.join(kJoin);

  const QString type = jsonText(entry, "type").value_or(QString());
  // A missing or unknown type shows as incoming.
  tile.type = type == QStringLiteral("missed")     ? CallType::missed
              : type == QStringLiteral("outgoing") ? CallType::outgoing
                                                   : CallType::incoming;
  const QString typed = normalizePhone(typedPhone);
  // The typed number is normalized and compared with `number`, not with the raw form the title may
  // show. The test for empty keeps an empty field from matching the entries that have no number.
  tile.highlighted = !typed.isEmpty() && typed == jsonText(entry, "number").value_or(QString());
  return tile;
}

RecentNumberRow recentNumberRow(const Json& entry) {
  RecentNumberRow row;
  QStringList parts;
  row.title = _headline(entry, parts);
  // Counts the whole list, not just the two a tile shows; with none, the part is left out.
  if (const auto n = jsonMaps(entry, "addresses").size(); n > 0) {
    parts.append(FixedTexts::addressCount(static_cast<int64_t>(n)));
  }
  if (const auto n = jsonMaps(entry, "orders").size(); n > 0) {
    parts.append(FixedTexts::orderCount(static_cast<int64_t>(n)));
  }
  row.subtitle = parts.join(kJoin);
  return row;
}

PhoneDirectoryPager::PhoneDirectoryPager(Fetch fetch, QObject* parent)
    : QObject(parent), _fetch_(std::move(fetch)) {}

void PhoneDirectoryPager::load(bool reset) {
  if (reset) {
    // Answers still on their way carry the old number and are dropped in _fetch, so clearing the
    // entries here cannot be undone by a late page.
    ++_generation;
    _loading = true;
    _loadingMore = false;
    _error.reset();
    _entries.clear();
    _nextOffset = 0;
    Q_EMIT entriesReset();
  } else {
    // One fetch at a time: a second one would ask for the same offset and append the same page
    // twice.
    if (_loading || _loadingMore) return;
    _loadingMore = true;
  }
  Q_EMIT stateChanged();
  detach(_fetch(_generation, _nextOffset), QStringLiteral("numéros récents"));
}

void PhoneDirectoryPager::loadMore() {
  if (_hasMore && !_loading && !_loadingMore) load();
}

QCoro::Task<> PhoneDirectoryPager::_fetch(uint64_t generation, int64_t offset) {
  // The pager may be destroyed while the answer is awaited. This pointer then turns null, and it
  // has to be tested before _generation, which is a member.
  QPointer<PhoneDirectoryPager> self(this);
  try {
    auto fetching = _fetch_(static_cast<int>(offset));
    const Json answer = co_await fetching;
    if (!self || generation != _generation) co_return;
    // Read before anything is changed, so an answer that throws here leaves the entries and the
    // offset as they were.
    std::vector<Json> page = phoneEntries(answer);
    const int first = static_cast<int>(_entries.size());
    for (Json& e : page) _entries.push_back(std::move(e));
    const std::optional<int64_t> next = jsonInteger(answer, "next_offset");
    // Without a next_offset the number of entries held is the next offset: after two pages of
    // five, 10.
    _nextOffset = next ? *next : static_cast<int64_t>(_entries.size());
    const auto more = answer.find("has_more");
    _hasMore = more != answer.end() && more->is_boolean() && more->get<bool>();
    // The flags fall before the signals, so a slot that calls loadMore from entriesAppended can
    // start the next page.
    _loading = false;
    _loadingMore = false;
    if (!page.empty()) Q_EMIT entriesAppended(first, static_cast<int>(page.size()));
    Q_EMIT stateChanged();
  } catch (...) {
    // A failure of an outdated load is dropped like its answer. For the current one the entries
    // and offset stay, so after a failed further page loadMore asks for the same page again.
    if (!self || generation != _generation) co_return;
    _loading = false;
    _loadingMore = false;
    _error = FixedTexts::numbersFailed();
    Q_EMIT stateChanged();
  }
}

}  // namespace corvanta
