/*
 * Turns typed phone text into one customer profile or a list of suggestions. A text change
 * restarts a one-shot timer; when it fires, or on a direct call, the text passes a gate and a
 * coroutine tries the local exact match, the local search and the server search in turn. A
 * sequence number ties these together: a result is applied only while the number it started with
 * is still current. The search steps use only the services handed to them, so they touch no member
 * of the object and may outlive it.
 */
#include "app/customers/customer_lookup.h"

#include <QPointer>
#include <QTimer>

#include "app/customers/customer_maps.h"
#include "app/shell/detach.h"
#include "core/errors.h"
#include "core/phone.h"
#include "data/local/customer_repository.h"
#include "net/pos_api.h"

namespace corvanta {

namespace {

// Each takes its service by value, so the call keeps it alive to its end.
QCoro::Task<std::optional<CustomerRepository::Match>> _lookupIn(
    std::shared_ptr<CustomerRepository> repository, QString phone) {
  auto looking = repository->lookupWithAddresses(phone);
  std::optional<CustomerRepository::Match> match = co_await looking;
  co_return match;
}

QCoro::Task<std::vector<Customer>> _searchIn(std::shared_ptr<CustomerRepository> repository,
                                             QString text) {
  auto searching = repository->search(text);
  std::vector<Customer> rows = co_await searching;
  co_return rows;
}

QCoro::Task<> _storeIn(std::shared_ptr<CustomerRepository> repository, Json customers) {
  auto storing = repository->applyCustomers(std::move(customers));
  co_await storing;
}

QCoro::Task<Json> _searchServer(std::shared_ptr<PosApi> api, QString text) {
  auto searching = api->searchCustomers(text);
  Json list = co_await searching;
  co_return list;
}

// The phone of a server map; one that is not a text fails the server step.
QString _serverPhone(const Json& map) {
  // A missing or null phone reads as an empty text, while a number such as 612 throws and ends up
  // in the outer catch of find.
  const auto it = map.find("phone");
  if (it == map.end() || it->is_null()) return QString();
  if (!it->is_string()) throw InvalidDataException(QStringLiteral("customer phone is not a text"));
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

CustomerLookupServices customerLookupServicesOf(std::shared_ptr<CustomerRepository> repository,
                                                std::shared_ptr<PosApi> api) {
  CustomerLookupServices s;
  // Each lambda only calls a coroutine instead of being one: a lambda coroutine reads its captures
  // through the lambda object, which may be gone when it resumes.
  s.lookup = [repository](QString phone) { return _lookupIn(repository, std::move(phone)); };
  s.search = [repository](QString text) { return _searchIn(repository, std::move(text)); };
  s.store = [repository](Json list) { return _storeIn(repository, std::move(list)); };
  s.searchServer = [api](QString text) { return _searchServer(api, std::move(text)); };
  return s;
}

CustomerLookup::CustomerLookup(Variant variant, CustomerLookupServices services,
                               std::function<QString()> currentText, QObject* parent)
    : QObject(parent),
      _variant(variant),
      _services(std::move(services)),
      _currentText(std::move(currentText)),
      _timer(new QTimer(this)) {
  _timer->setSingleShot(true);
  // A coarse timer may fire up to 5 % early: the wait is a promise to the person typing.
  _timer->setTimerType(Qt::PreciseTimer);
  _timer->setInterval(debounceOf(variant));
  connect(_timer, &QTimer::timeout, this, [this] {
    // The customer variant reads the field at this moment; without a `currentText` function it
    // falls back to the text kept by textChanged.
    lookUp(_variant == Variant::customer && _currentText ? _currentText() : _timerText);
  });
}

std::chrono::milliseconds CustomerLookup::debounceOf(Variant variant) {
  return variant == Variant::customer ? std::chrono::milliseconds(350)
                                      : std::chrono::milliseconds(500);
}

void CustomerLookup::setDebounce(std::chrono::milliseconds wait) { _timer->setInterval(wait); }

bool CustomerLookup::isTimerActive() const { return _timer->isActive(); }

void CustomerLookup::textChanged(const QString& text) {
  _timerText = text;
  // Starting a running timer restarts it: at 350 ms, changes at 0 and 200 ms give one look-up at
  // 550 ms.
  _timer->start();
}

void CustomerLookup::cancel() {
  _timer->stop();
  // The running coroutine is not stopped; it goes on to its end, storing included, then finds its
  // number stale and writes nothing.
  ++_sequence;
  _lookingUp = false;
}

bool CustomerLookup::_passes(const QString& trimmed) const {
  // The customer gate counts characters, not digits, so a three-letter name passes as well.
  return _variant == Variant::customer ? trimmed.size() >= 3 : isCompletePhone(trimmed);
}

void CustomerLookup::lookUp(const QString& text) {
  const QString trimmed = text.trimmed();
  if (!_passes(trimmed)) {
    // A look-up still running belongs to a text that is gone.
    ++_sequence;
    _lookingUp = false;
    _profile.reset();
    _suggestions.clear();
    Q_EMIT cleared();
    return;
  }
  const uint64_t sequence = ++_sequence;
  // The old profile and suggestions stay readable until a result replaces them. State and signal
  // come before the coroutine, which starts at once and could otherwise emit applied before
  // started.
  _lookingUp = true;
  Q_EMIT started();
  detach(_run(sequence, trimmed), QStringLiteral("recherche du client"));
}

QCoro::Task<> CustomerLookup::_run(uint64_t sequence, QString text) {
  QPointer<CustomerLookup> self(this);
  auto finding = find(_services, text);
  CustomerLookupResult result = co_await finding;
  // The object may be destroyed during the wait, so the pointer must be tested before `_sequence`
  // is read.
  if (!self || sequence != _sequence) co_return;
  _lookingUp = false;
  _profile = std::move(result.profile);
  _suggestions = _profile ? std::vector<Json>() : std::move(result.suggestions);
  Q_EMIT applied();
}

QCoro::Task<CustomerLookupResult> CustomerLookup::find(CustomerLookupServices services,
                                                       QString text) {
  const QString t = text.trimmed();
  const QString digits = normalizePhone(t);
  CustomerLookupResult result;
  try {
    auto looking = services.lookup(t);
    const std::optional<CustomerRepository::Match> match = co_await looking;
    if (match) result.profile = customerProfileFromLocal(match->customer, match->addresses);
  } catch (...) {
    // A broken local directory (two rows for one phone) counts as nothing found.
  }
  // A local match ends the search here, without asking the server.
  if (result.profile) co_return result;
  std::vector<Json> local;
  try {
    auto searching = services.search(t);
    const std::vector<Customer> rows = co_await searching;
    for (const Customer& row : rows) local.push_back(customerSummaryFromLocal(row));
  } catch (...) {
  }
  result.suggestions = local;
  try {
    auto asking = services.searchServer(t);
    const Json list = co_await asking;
    std::vector<Json> maps;
    Json stored = Json::array();
    if (list.is_array()) {
      for (const Json& element : list) {
        if (!element.is_object()) continue;
        maps.push_back(element);
        stored.push_back(element);
      }
    } else if (!list.is_null()) {
      throw InvalidDataException(QStringLiteral("customers is not a list"));
    }
    // Storing comes before the phones are read, so a list that fails below has already been handed
    // to the directory.
    try {
      auto storing = services.store(stored);
      co_await storing;
    } catch (...) {
      // The answer still serves this look-up.
    }
    std::optional<Json> match;
    for (const Json& map : maps) {
      // Read every phone first: one of the wrong type fails the whole step.
      const QString phone = _serverPhone(map);
      // The first equal phone wins. A text without digits gives no server profile, only
      // suggestions.
      if (!match && !digits.isEmpty() && normalizePhone(phone) == digits) match = map;
    }
    if (match) {
      result.profile = std::move(match);
      result.suggestions.clear();
    } else {
      result.suggestions = mergeSuggestions(local, maps);
    }
  } catch (...) {
    result.profile.reset();
    result.suggestions = local;
  }
  co_return result;
}

}  // namespace corvanta
