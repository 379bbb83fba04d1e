#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/json_text.h"

namespace corvanta {

// The elements of an answer's "numbers" that are maps; a "numbers" that is not a list throws
// InvalidDataException.
std::vector<Json> phoneEntries(const Json& answer);
// The number an entry puts in a phone field: `number_raw` when not empty, else `number`.
QString entryNumber(const Json& entry);
// The trimmed name of the entry's customer, "" without one.
QString entryCustomerName(const Json& entry);
// `call_count` truncated, 1 when missing or not a number.
int64_t entryCallCount(const Json& entry);

// "Aujourd'hui HH:mm" on the day of `now`, else "dd/MM HH:mm", local time; "" for no time.
QString directoryDate(const Json& value, const QDateTime& now);
// "120.00 MAD", "120.00" without a currency.
QString directoryMoney(const Json& total, const Json& currency);

enum class CallType { incoming, missed, outgoing };

// What a tile of the phone directory shows.
struct DirectoryTile {
  QString title;
  QString line;        // the number under a name, the calls and the date
  QString addressRow;  // the first two addresses, "" for none
  QString orderRow;    // the first two orders, "" for none
  CallType type = CallType::incoming;
  bool highlighted = false;
};
DirectoryTile directoryTile(const Json& entry, const QString& typedPhone, const QDateTime& now);

// A row of the customer dialog's recent numbers.
struct RecentNumberRow {
  QString title;
  QString subtitle;
};
RecentNumberRow recentNumberRow(const Json& entry);

// The phone directory's pages of five, newest call first. A reset during a load drops the
// answers of the loads before it, so each page is held once.
class PhoneDirectoryPager : public QObject {
  Q_OBJECT

 public:
  using Fetch = std::function<QCoro::Task<Json>(int offset)>;

  explicit PhoneDirectoryPager(Fetch fetch, QObject* parent = nullptr);

  // `reset` starts again from offset 0 with no entries; otherwise the next page, unless a
  // page is being fetched.
  void load(bool reset = false);
  // The next page when more is available and nothing is being fetched (the list reached its
  // end or cannot scroll).
  void loadMore();

  const std::vector<Json>& entries() const { return _entries; }
  bool isLoading() const { return _loading; }
  bool isLoadingMore() const { return _loadingMore; }
  bool hasMore() const { return _hasMore; }
  int64_t nextOffset() const { return _nextOffset; }
  const std::optional<QString>& errorText() const { return _error; }

 Q_SIGNALS:
  // The entries were emptied.
  void entriesReset();
  // `count` entries were appended from `first` on.
  void entriesAppended(int first, int count);
  // A flag or the error text changed.
  void stateChanged();

 private:
  QCoro::Task<> _fetch(uint64_t generation, int64_t offset);

  Fetch _fetch_;
  std::vector<Json> _entries;
  bool _loading = true;
  bool _loadingMore = false;
  bool _hasMore = false;
  int64_t _nextOffset = 0;
  std::optional<QString> _error;
  uint64_t _generation = 0;
};

}  // namespace corvanta
