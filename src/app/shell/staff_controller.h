#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

class ServiceRegistry;

// The signed-in staff member: the server's "staff" map kept whole, or none; stored as the
// setting `staff_session` so it survives a restart.
class StaffController : public QObject {
  Q_OBJECT

 public:
  explicit StaffController(ServiceRegistry& registry, QObject* parent = nullptr);

  // "id" when it is an integer; none for a missing session or any other "id".
  static std::optional<qint64> staffIdOf(const std::optional<Json>& staff);

  const std::optional<Json>& state() const { return _state; }
  std::optional<qint64> staffId() const { return staffIdOf(_state); }

  // None at first; the stored session once the load started here has finished.
  void build();
  // The session already read (at start-up): no load.
  void buildWith(std::optional<Json> staff);
  // The state changes only once the write has been stored; a failed write reaches the caller.
  QCoro::Task<> set(Json staff);
  QCoro::Task<> clear();
  // Writes `fields` over the session only while that member is still the one signed in; true
  // when stored. A sign-in or sign-out begun meanwhile keeps its own state.
  QCoro::Task<bool> updateIf(qint64 staffId, Json fields);
  // Drops the session here only, for one already cleared from storage (a revocation the sync
  // pass applied).
  void forget();
  // Signs out locally first, then frees the account on the server without waiting for it.
  QCoro::Task<> signOut();

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> _load();
  QCoro::Task<> _releaseServerLock(qint64 staffId);
  void _setState(std::optional<Json> staff);

  ServiceRegistry& _registry;
  std::optional<Json> _state;
  // A load that finishes after a sign-in or sign-out must not bring back the older session.
  int _generation = 0;
};

}  // namespace corvanta
