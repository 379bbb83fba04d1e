#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/json_text.h"
#include "data/local/customer_repository.h"
#include "data/local/tables.h"

class QTimer;

namespace corvanta {

class PosApi;

// The local directory and the server search the look-up goes through.
struct CustomerLookupServices {
  // The exact match with its addresses.
  std::function<QCoro::Task<std::optional<CustomerRepository::Match>>(QString)> lookup;
  std::function<QCoro::Task<std::vector<Customer>>(QString)> search;
  // The server's "customers" list.
  std::function<QCoro::Task<Json>(QString)> searchServer;
  // Stores the server's maps in the local directory.
  std::function<QCoro::Task<>(Json)> store;
};

// Each call keeps its repository and client alive until it ends.
CustomerLookupServices customerLookupServicesOf(std::shared_ptr<CustomerRepository> repository,
                                                std::shared_ptr<PosApi> api);

struct CustomerLookupResult {
  std::optional<Json> profile;
  std::vector<Json> suggestions;  // at most five, empty with a profile
};

// Finds a customer by phone for the customer and delivery dialogs: the local exact match, else
// the local search and the server search, whose customers are stored locally. A failed step is
// skipped; the result never fails.
//
// The two dialogs differ in the gate, the debounce and which text is looked up; in both only
// the newest look-up applies its result, and a gate that fails drops any look-up still running.
class CustomerLookup : public QObject {
  Q_OBJECT

 public:
  enum class Variant {
    customer,  // three characters, 350 ms, the field's text when the timer fires
    delivery,  // a complete phone, 500 ms, the text when the timer started
  };

  // `currentText` gives the field's text when the customer variant's timer fires.
  CustomerLookup(Variant variant, CustomerLookupServices services,
                 std::function<QString()> currentText, QObject* parent = nullptr);

  static std::chrono::milliseconds debounceOf(Variant variant);
  void setDebounce(std::chrono::milliseconds wait);

  // A change of the phone text: the look-up runs once the text stays unchanged for the debounce.
  void textChanged(const QString& text);
  // Runs the look-up of that text now.
  void lookUp(const QString& text);
  // Stops the timer and drops the look-up still running (the dialog closes).
  void cancel();

  bool isLookingUp() const { return _lookingUp; }
  bool isTimerActive() const;
  const std::optional<Json>& profile() const { return _profile; }
  const std::vector<Json>& suggestions() const { return _suggestions; }
  void clearSuggestions() { _suggestions.clear(); }
  // Raised by every look-up started and every gate that failed.
  uint64_t sequence() const { return _sequence; }

  // The steps, without gate or state.
  static QCoro::Task<CustomerLookupResult> find(CustomerLookupServices services, QString text);

 Q_SIGNALS:
  // A look-up started: the dialog clears its message.
  void started();
  // The profile and suggestions were replaced by a look-up's result.
  void applied();
  // The gate failed: no profile, no suggestions.
  void cleared();

 private:
  bool _passes(const QString& trimmed) const;
  QCoro::Task<> _run(uint64_t sequence, QString text);

  Variant _variant;
  CustomerLookupServices _services;
  std::function<QString()> _currentText;
  QTimer* _timer;
  QString _timerText;
  bool _lookingUp = false;
  std::optional<Json> _profile;
  std::vector<Json> _suggestions;
  uint64_t _sequence = 0;
};

}  // namespace corvanta
