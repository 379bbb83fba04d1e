/*
 * Keeps the signed-in staff member in memory in step with the stored session. Sign-in, sign-out
 * and partial updates write to the settings first, then pass through one setter that announces
 * real changes. These can overlap, so each sign-in or sign-out raises a generation counter, and a
 * load or update begun under an older number leaves the newer state alone.
 */
#include "app/shell/staff_controller.h"

#include <QPointer>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "core/json_read.h"
#include "data/local/settings_repository.h"
#include "net/pos_api.h"

namespace corvanta {

StaffController::StaffController(ServiceRegistry& registry, QObject* parent)
    : QObject(parent), _registry(registry) {}

std::optional<qint64> StaffController::staffIdOf(const std::optional<Json>& staff) {
  // One reading of the staff id for the session, the cart and the idle gate.
  if (!staff) return std::nullopt;
  // The qualified name reaches the free function; unqualified, it would find this member itself.
  return corvanta::staffIdOf(*staff);
}

void StaffController::build() { detach(_load(), QStringLiteral("lecture de la session")); }

// Sets the state without emitting changed(), so whoever needs this first value has to read it.
void StaffController::buildWith(std::optional<Json> staff) { _state = std::move(staff); }

QCoro::Task<> StaffController::_load() {
  QPointer self(this);
  const int generation = _generation;
  std::shared_ptr<SettingsRepository> settings = _registry.settingsProvider.shared();
  auto reading = settings->staff();
  std::optional<Json> stored = co_await reading;
  // A load started at generation 0 while set() raises it to 1 finds 0 != 1 and drops what it read.
  if (!self || generation != _generation) co_return;
  _setState(std::move(stored));
}

QCoro::Task<> StaffController::set(Json staff) {
  QPointer self(this);
  ++_generation;
  std::shared_ptr<SettingsRepository> settings = _registry.settingsProvider.shared();
  auto write = settings->setStaff(staff);
  co_await write;
  if (!self) co_return;
  _setState(std::move(staff));
}

QCoro::Task<bool> StaffController::updateIf(qint64 staffId, Json fields) {
  QPointer self(this);
  const int generation = _generation;
  std::shared_ptr<SettingsRepository> settings = _registry.settingsProvider.shared();
  auto write = settings->updateStaffIf(staffId, std::move(fields));
  std::optional<Json> stored = co_await write;
  if (!stored) co_return false;
  // The stored fields count as written, hence true, even when a newer sign-in or sign-out keeps
  // them out of memory.
  if (self && generation == _generation) _setState(std::move(stored));
  co_return true;
}

QCoro::Task<> StaffController::clear() {
  QPointer self(this);
  ++_generation;
  std::shared_ptr<SettingsRepository> settings = _registry.settingsProvider.shared();
  auto removal = settings->clearStaff();
  co_await removal;
  if (!self) co_return;
  _setState(std::nullopt);
}

void StaffController::forget() {
  ++_generation;
  _setState(std::nullopt);
}

QCoro::Task<> StaffController::signOut() {
  QPointer self(this);
  std::optional<Json> staff = _state;
  // The start-up load may not have finished, so storage is asked whose account to free.
  if (!staff) {
    std::shared_ptr<SettingsRepository> settings = _registry.settingsProvider.shared();
    auto reading = settings->staff();
    staff = co_await reading;
    if (!self) co_return;
  }
  const std::optional<qint64> id = staffIdOf(staff);
  auto clearing = clear();
  co_await clearing;
  if (!self) co_return;
  if (id) detach(_releaseServerLock(*id), QStringLiteral("libération du compte"));
}

QCoro::Task<> StaffController::_releaseServerLock(qint64 staffId) {
  try {
    std::shared_ptr<PosApi> api = _registry.apiProvider.shared();
    auto sent = api->logout(staffId);
    co_await sent;
  } catch (...) {
    // Sign-out works offline: the server frees the account on its own later.
  }
}

void StaffController::_setState(std::optional<Json> staff) {
  // An equal session is not announced again; otherwise the state is replaced before listeners run,
  // so they read the new one.
  if (_state == staff) return;
  _state = std::move(staff);
  Q_EMIT changed();
}

}  // namespace corvanta
