/*
 * Drives the session journal screen without drawing it: it loads the lists, holds the filters and
 * the selection, and carries out prints, closings, merges and the sign-out through the services
 * and view callbacks given to it. load() fills the lists, the visible lists are filtered from them
 * on demand, and changed() tells the screen to read again. A closing or a merge checks the
 * member's right, asks through the view, checks again after the answer, does its work, then syncs
 * and reloads. The journal may be left during a co_await, so coroutines copy the services, hold a
 * QPointer to the model and test it before touching members again.
 */
#include "app/journal/session_journal_model.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <algorithm>

#include "app/orders/closing_reports.h"
#include "app/orders/closings_elsewhere.h"
#include "app/orders/order_list.h"
#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "core/money.h"
#include "data/local/app_state_repository.h"
#include "data/local/settings_repository.h"
#include "data/sync/sync_worker.h"
#include "i18n/bidi.h"
#include "net/api_request_exception.h"
#include "net/pos_api.h"
#include "print/print_service.h"

namespace corvanta {

namespace {

using journal::DayEntry;
using journal::SessionEntry;

// The default pause, used when the services bring none of their own.
QCoro::Task<> _sleep(std::chrono::milliseconds pause) {
  auto waiting = QCoro::sleepFor(pause);
  co_await waiting;
}

// The client comes as a shared pointer by value, so this frame keeps it alive until the server has
// answered, even if the registry goes away meanwhile.
QCoro::Task<Json> _mergeWith(std::shared_ptr<PosApi> api, int64_t staffId, QList<qint64> ids,
                             bool keepOpen) {
  auto sending = api->mergeSessions(staffId, std::move(ids), keepOpen);
  Json answer = co_await sending;
  co_return answer;
}

// A pass whose outcome the journal does not read; its failure leaves the tables as they are.
QCoro::Task<> _syncQuietly(OrdersServices s) {
  // Without a sync operation the pass is simply skipped, and callers go on to what follows it.
  if (!s.syncOnce) co_return;
  try {
    auto passing = s.syncOnce();
    co_await passing;
  } catch (...) {
  }
}

// print() and printFromSheet() are plain functions that return a task, not coroutines, so a
// missing right needs a task to hand back.
QCoro::Task<bool> _notPrinted() { co_return false; }

// The cast settles which QString::number overload is used, as size_t is not the same type on every
// platform. For n = 3 the text is "3", a space, then the label.
QString _countText(size_t n, const QString& label) {
  return QString::number(static_cast<qulonglong>(n)) + u' ' + label;
}

// The closings themselves, each giving the message its outcome shows: a session or day closed
// meanwhile (by a pull, another till) is said so, and not counted.
QCoro::Task<QString> _closeSessions(OrdersServices s, int64_t staffId,
                                    std::vector<int64_t> sessions, QString done, bool counted,
                                    QString meanwhile, bool withItems) {
  // Counts only the sessions that this call closed itself.
  size_t closed = 0;
  PosDatabase* db = s.database.get();
  for (const int64_t session : sessions) {
    // The report is made before the close, from the session as it still stands, and handed to
    // closeSession to be kept. Closing first would make the report from a session already closed.
    auto reading = db->run([db, session, now = s.clock(), withItems](Connection& c) {
      return closing::keptSessionReportIn(c, *db, orders::SessionRef{session, std::nullopt}, now,
                                          withItems);
    });
    KeptReport kept = co_await reading;
    auto closing = s.orders->closeSession(orders::SessionRef{session, std::nullopt}, staffId, false,
                                          std::move(kept));
    // An exception here leaves the loop: the sessions before it are not reopened, the ones after
    // it are not tried, and _finishClosing shows the failure.
    if (co_await closing) ++closed;
  }
  // Three sessions of which one was closed meanwhile give "2" and the done text when counted; all
  // three closed meanwhile give the meanwhile text. An empty list never counts as closed
  // meanwhile.
  if (closed == 0 && !sessions.empty()) co_return meanwhile;
  co_return counted ? _countText(closed, done) : done;
}

// Follows the same order as the sessions: totals and items are read first, the report is built
// from them, and only then is the day closed with that report.
QCoro::Task<QString> _closeDay(OrdersServices s, QString uuid, QString closedBy, QString done,
                               QString meanwhile, bool withItems) {
  PosDatabase* db = s.database.get();
  auto reading = db->run([db, uuid, closedBy, now = s.clock(), withItems](Connection& c) {
    // Stays empty when items are not wanted, which tells dayReportMap apart from a day whose item
    // list was read.
    std::optional<Json> items;
    if (withItems) items = closing::dayItemsIn(c, *db, uuid);
    return KeptReport{closing::dayReportMap(closing::dayTotalsIn(c, *db, uuid, std::nullopt),
                                            closedBy, now, items)};
  });
  KeptReport kept = co_await reading;
  auto closing = s.orders->closeDayByUuid(uuid, false, std::move(kept));
  // co_await binds tighter than the conditional, so the awaited answer is what picks the text:
  // true for a day closed by this call, false for one it did not close.
  co_return co_await closing ? done : meanwhile;
}

// The reference of the merged session, when the server named one.
std::optional<QString> _mergedReference(const Json& answer) {
  // The merge has already gone through when this runs, so an answer of another shape is no error:
  // each step that does not fit yields no reference, and the message is shown without it.
  if (!answer.is_object()) return std::nullopt;
  const auto session = answer.find("session");
  if (session == answer.end() || !session->is_object()) return std::nullopt;
  const auto ref = session->find("reference");
  if (ref == session->end() || !ref->is_string()) return std::nullopt;
  return fromUtf8(ref->get<std::string>());
}

// Prints one session's report, with its preview when asked and switched on; answers whether
// the printer took it at once. Goes on after the journal has gone, without preview or message.
QCoro::Task<bool> _printEntry(JournalServices s, QPointer<SessionJournalModel> self,
                              SessionEntry entry, bool include, std::optional<Json> items,
                              bool preview, bool feedback) {
  // Taken before the first suspension, so the preview and the messages of one print share the same
  // language.
  const AppStrings strings = s.core.strings();
  bool printed = false;
  try {
    PosDatabase* db = s.core.database.get();
    auto reading = db->run([db, entry, items, include](Connection& c) {
      return journal::sessionReportIn(c, *db, entry, items, include);
    });
    const Json report = co_await reading;
    if (preview) {
      // The setting is read only when a preview is asked for, so batch prints do not wait for it.
      auto reading = s.core.settings->printPreviewEnabled();
      const bool on = co_await reading;
      if (on) {
        auto previewing = s.core.print->previewSessionReport(report, strings);
        const QString html = co_await previewing;
        // With the journal gone, or a view that has no preview, nobody can be asked and the report
        // goes straight to the printer.
        if (self && self->view().preview) {
          auto asking = self->view().preview(html);
          const bool go = co_await asking;
          // A declined preview answers false like a failed print, but without a message, since the
          // member chose it.
          if (!go) co_return false;
        }
      }
    }
    auto printing = s.core.print->printSessionReport(report);
    printed = co_await printing;
  } catch (...) {
    // A failure in reading, previewing or printing ends here and becomes false instead of being
    // thrown on, which lets printSelected continue with its next session.
    if (self && feedback && self->view().showMessage) {
      self->view().showMessage(strings.actionFailed());
    }
    co_return false;
  }
  // printSelected passes no feedback and shows one message for its whole batch instead.
  if (feedback && self && self->view().showMessage) {
    self->view().showMessage(printed ? strings.printSent() : strings.printFailed());
  }
  co_return printed;
}

}  // namespace

JournalServices journalServicesOf(ServiceRegistry& registry) {
  JournalServices s;
  s.core = ordersServicesOf(registry);
  // The services may be used after the registry is gone, so the merge holds a guarded pointer and
  // throws once it is null. mergeSelected catches that like other merge failures.
  QPointer<ServiceRegistry> r(&registry);
  s.mergeSessions = [r](int64_t staffId, QList<qint64> ids, bool keepOpen) -> QCoro::Task<Json> {
    if (!r) throw StateError(QStringLiteral("the application is closing"));
    // The client is fetched at each merge and not when the services are built, so the merge uses
    // the one the provider gives at that time.
    return _mergeWith(r->apiProvider.shared(), staffId, std::move(ids), keepOpen);
  };
  return s;
}

SessionJournalModel::SessionJournalModel(JournalServices services, JournalView view,
                                         QObject* parent)
    : QObject(parent), _services(std::move(services)), _view(std::move(view)) {
  // After these defaults the clock, the strings and the pause can be called without a test. Other
  // services, such as staffState, terminalConfig and signOut, may stay empty and are tested where
  // they are used.
  if (!_services.core.clock) _services.core.clock = systemClock();
  if (!_services.core.strings) _services.core.strings = [] { return AppStrings::of(QString()); };
  if (!_services.wait) _services.wait = _sleep;
}

std::optional<Json> SessionJournalModel::staff() const {
  // Asked anew at each call and never stored, so the checks repeated after a dialog see a right
  // withdrawn or a member changed meanwhile.
  return _services.core.staffState ? _services.core.staffState() : std::nullopt;
}

std::optional<int64_t> SessionJournalModel::staffId() const {
  return orderlist::staffIdIn(staff());
}

QString SessionJournalModel::currency() const {
  // A missing configuration, or a currency that is absent, not a string or empty, falls through to
  // the default below.
  const Json config = _services.core.terminalConfig ? _services.core.terminalConfig() : Json();
  if (config.is_object()) {
    const auto it = config.find("currency");
    if (it != config.end() && it->is_string() && !it->get<std::string>().empty()) {
      return fromUtf8(it->get<std::string>());
    }
  }
  return QStringLiteral("MAD");
}

QString SessionJournalModel::money(int64_t cents) const { return Money::shown(cents, currency()); }

QCoro::Task<> SessionJournalModel::load() {
  QPointer self(this);
  // Numbers the loads so that only the newest writes its result. If load 1 ends after load 2 has
  // started, it finds 2 where it kept 1, drops its rows and leaves _loading for load 2 to clear.
  const uint64_t generation = ++_generation;
  _loading = true;
  Q_EMIT changed();
  // The copy keeps the services in this frame across the suspensions, whatever becomes of the
  // model.
  JournalServices s = _services;
  PosDatabase* db = s.core.database.get();
  journal::LoadResult result;
  try {
    const QDateTime now = s.core.clock();
    // Awaited before the lists are read, so they do not show lines the purge deletes. If the purge
    // fails, the load fails with it.
    auto purging = db->run([db, now](Connection& c) { journal::purgeEmptyHistoryIn(c, *db, now); });
    co_await purging;
    journal::LoadInput input;
    auto readingStaff = s.core.settings->staff();
    input.stored = co_await readingStaff;
    auto readingShow = s.core.settings->sessionReportShowItems();
    input.showItems = co_await readingShow;
    auto reading = db->run([db, input](Connection& c) { return journal::loadIn(c, *db, input); });
    result = co_await reading;
  } catch (...) {
    // The lists of the last load stay; only the newest load speaks.
    if (!self || generation != _generation) co_return;
    _loading = false;
    Q_EMIT changed();
    _failed();
    co_return;
  }
  if (!self || generation != _generation) co_return;
  _closed = std::move(result.closed);
  _open = std::move(result.open);
  _days = std::move(result.days);
  _staffRows = std::move(result.staff);
  // Roles by staff id, as the role filter needs them. Rebuilt from nothing, so a member no longer
  // among the staff leaves no role behind.
  _staffRoles.clear();
  for (const StaffData& row : _staffRows) _staffRoles.insert(row.id, row.role);
  // Serves as the default for prints and closings until the next load.
  _showItems = result.showItems;
  const auto listed = [this](int64_t id) {
    const auto has = [id](const SessionEntry& e) { return e.session.id == id; };
    return std::any_of(_closed.begin(), _closed.end(), has) ||
           std::any_of(_open.begin(), _open.end(), has);
  };
  // A selected id found in neither list is dropped. The test uses the whole lists, not the
  // filtered ones: with 4 and 9 selected and 9 gone after the load, only 4 stays selected.
  std::erase_if(_selected, [&](int64_t id) { return !listed(id); });
  _loading = false;
  Q_EMIT changed();
}

QCoro::Task<> SessionJournalModel::refresh() {
  QPointer self(this);
  // The sync comes first because load() reads only the local tables. When it fails, the lists are
  // still reloaded from what those tables hold.
  auto passing = _syncQuietly(_services.core);
  co_await passing;
  if (!self) co_return;
  auto loading = load();
  co_await loading;
}

void SessionJournalModel::setEmployeeFilter(std::optional<int64_t> id) {
  _filters.employee = id;
  // Lines picked under the old filter must not stay selected under the new one. This call also
  // emits changed(), which is how the new filter reaches the screen; the other filter setters rely
  // on it too.
  _clearSelection();
}

void SessionJournalModel::setRoleFilter(std::optional<QString> role) {
  _filters.role = std::move(role);
  _clearSelection();
}

void SessionJournalModel::setStatusFilter(const QString& status) {
  // A status other than open or closed, such as "merged", shows all.
  _filters.status = status == journal::kOpen || status == journal::kClosed ? status : journal::kAll;
  _clearSelection();
}

void SessionJournalModel::setSearchText(const QString& text) {
  _filters.search = text;
  _clearSelection();
}

std::vector<SessionEntry> SessionJournalModel::visibleOpenEntries() const {
  return journal::visibleOpen(_open, _filters, _staffRoles);
}

std::vector<SessionEntry> SessionJournalModel::visibleClosedEntries() const {
  return journal::visibleClosed(_closed, _filters, _staffRoles);
}

std::vector<SessionEntry> SessionJournalModel::allEntries() const {
  // Open sessions come first, then closed ones, both filtered at the time of the call. The entries
  // are copies, so a caller may keep them across a reload.
  std::vector<SessionEntry> all = visibleOpenEntries();
  const std::vector<SessionEntry> closed = visibleClosedEntries();
  all.insert(all.end(), closed.begin(), closed.end());
  return all;
}

std::vector<DayEntry> SessionJournalModel::visibleDays() const {
  return journal::visibleDays(_days, _filters);
}

QStringList SessionJournalModel::roleOptions() const { return journal::roleOptions(_staffRows); }

bool SessionJournalModel::isSelected(int64_t id) const {
  return std::find(_selected.begin(), _selected.end(), id) != _selected.end();
}

void SessionJournalModel::toggle(int64_t id) {
  const auto it = std::find(_selected.begin(), _selected.end(), id);
  if (it != _selected.end()) {
    _selected.erase(it);
  } else {
    // Added in the order of the clicks, but selectedEntries() answers in the order of the lists.
    _selected.push_back(id);
  }
  Q_EMIT changed();
}

void SessionJournalModel::toggleAll() {
  std::vector<int64_t> ids;
  for (const SessionEntry& e : allEntries()) ids.push_back(e.session.id);
  // Works on the visible lines: with 2 of 5 selected the call selects all 5, and the next call
  // clears them.
  const bool all = !ids.empty() && std::all_of(ids.begin(), ids.end(),
                                               [this](int64_t id) { return isSelected(id); });
  _selected = all ? std::vector<int64_t>{} : ids;
  Q_EMIT changed();
}

std::vector<SessionEntry> SessionJournalModel::selectedEntries() const {
  std::vector<SessionEntry> out;
  // Walks the visible lines rather than the ids, so prints and merges follow the order on screen
  // and an id without a visible line takes no part.
  for (const SessionEntry& e : allEntries()) {
    if (isSelected(e.session.id)) out.push_back(e);
  }
  return out;
}

bool SessionJournalModel::canCloseSelection() const { return closeSelectionRefusal().isEmpty(); }

bool SessionJournalModel::canMergeSelection() const { return mergeSelectionRefusal().isEmpty(); }

// An empty text means the close is allowed, which is what canCloseSelection() tests. The right is
// examined first, so a member without it is told so whatever is selected.
QString SessionJournalModel::closeSelectionRefusal() const {
  const auto picked = selectedEntries();
  const std::optional<Json> member = staff();
  const AppStrings s = _services.core.strings();
  if (!journal::canManageSessions(member) && !journal::canCloseOtherSessions(member)) {
    return s.closeSelectionNotAllowed();
  }
  const bool allOpen = std::all_of(picked.begin(), picked.end(), [](const SessionEntry& e) {
    return e.session.status == journal::kOpen;
  });
  // all_of is true for an empty selection, hence the separate test. One open and one closed
  // session together are refused.
  return picked.empty() || !allOpen ? s.closeSelectionOnlyOpen() : QString();
}

QString SessionJournalModel::mergeSelectionRefusal() const {
  const auto picked = selectedEntries();
  const AppStrings s = _services.core.strings();
  if (!journal::canManageSessions(staff())) return s.mergeSelectionNotAllowed();
  const bool allClosed = std::all_of(picked.begin(), picked.end(), [](const SessionEntry& e) {
    return e.session.status == journal::kClosed;
  });
  // A merge needs at least two sessions, all closed: a single closed one is refused, as is a
  // closed one with an open one.
  return picked.size() < 2 || !allClosed ? s.mergeSelectionOnlyClosed() : QString();
}

QCoro::Task<bool> SessionJournalModel::print(SessionEntry entry, std::optional<bool> includeItems,
                                             std::optional<Json> items, bool preview,
                                             bool showFeedback) {
  // The right is checked at the moment of the call. The printing that follows needs the model only
  // for its preview and messages.
  if (!journal::canPrintSessions(staff())) return _notPrinted();
  return _printEntry(_services, QPointer(this), std::move(entry), includeItems.value_or(_showItems),
                     std::move(items), preview, showFeedback);
}

QCoro::Task<> SessionJournalModel::printSelected() {
  if (!journal::canPrintSessions(staff())) co_return;
  // Copies taken before the first print, so a reload or a new selection meanwhile does not change
  // the batch.
  const std::vector<SessionEntry> picked = selectedEntries();
  if (picked.empty()) co_return;
  QPointer self(this);
  JournalServices s = _services;
  const bool include = _showItems;
  int failed = 0;
  // One after the other, never in parallel, and never with a preview.
  for (const SessionEntry& e : picked) {
    auto printing = _printEntry(s, self, e, include, std::nullopt, false, false);
    // A failed print is counted and the next one still goes out. The loop does not test the model
    // either, so the batch is finished after the journal has been left.
    if (!co_await printing) ++failed;
  }
  if (!self) co_return;
  _clearSelection();
  const AppStrings strings = s.core.strings();
  // One failure among five prints is enough for the failure message. The selection is cleared in
  // both cases.
  _message(failed ? strings.printFailed() : strings.printSent());
}

QCoro::Task<> SessionJournalModel::printDay(DayEntry entry) {
  if (!journal::canViewJournal(staff())) co_return;
  QPointer self(this);
  JournalServices s = _services;
  const AppStrings strings = s.core.strings();
  const bool include = _showItems;
  PosDatabase* db = s.core.database.get();
  bool printed = false;
  try {
    auto making = db->run([db, entry, include](Connection& c) {
      return journal::dayReportIn(c, *db, entry, include);
    });
    const Json report = co_await making;
    auto reading = s.core.settings->printPreviewEnabled();
    if (co_await reading) {
      auto previewing = s.core.print->previewDayReport(report, strings);
      const QString html = co_await previewing;
      // The view belongs to the model, so it is reached only while the model lives; otherwise the
      // day prints without being shown.
      if (self && _view.preview) {
        auto asking = _view.preview(html);
        const bool go = co_await asking;
        if (!go) co_return;
      }
    }
    auto printing = s.core.print->printDayReport(report);
    printed = co_await printing;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (self) _message(printed ? strings.printSent() : strings.printFailed());
}

QCoro::Task<> SessionJournalModel::confirmCloseOne(SessionEntry entry) {
  const std::optional<int64_t> id = staffId();
  if (!id || !journal::canCloseEntry(staff(), entry.session) || !_view.confirm) co_return;
  QPointer self(this);
  JournalServices s = _services;
  const AppStrings strings = s.core.strings();
  QString text = journal::reference(entry.session);
  if (!entry.waiterName.isEmpty()) text += QStringLiteral(" · ") + entry.waiterName;
  // What the close takes in, and the differences with the salon it closes, as on the orders
  // screen's own closing.
  PosDatabase* db = s.core.database.get();
  const int64_t sessionId = entry.session.id;
  auto reading = db->run([db, sessionId](Connection& c) {
    return closing::sessionTotalsIn(c, *db, orders::SessionRef{sessionId, std::nullopt},
                                    std::nullopt);
  });
  // Read from the database now and not taken from the line, whose figures date from the last load.
  const closing::ClosingTotals totals = co_await reading;
  if (!self) co_return;
  // Captures by reference and uses the model, so it must be called before the next suspension,
  // while the test just above still holds.
  const auto amount = [&](int64_t cents) { return amountInLine(money(cents), strings.isRtl()); };
  text += QStringLiteral("\n\n") + strings.talonsCount(totals.count) + QStringLiteral("\n") +
          strings.sessionTotal() + QStringLiteral(" : ") + amount(totals.totalCents);
  // Shown for any amount but zero: 12000 cents sold with 4500 unpaid adds a line for 4500, while a
  // fully paid session has none.
  if (totals.unpaidCents != 0) {
    text += QStringLiteral("\n") + strings.sessionToCollect() + QStringLiteral(" : ") +
            amount(totals.unpaidCents);
  }
  if (totals.conflictCount > 0) {
    text += QStringLiteral("\n") +
            closing::differencesText(totals.conflictCount, totals.conflictCents, strings,
                                     [this](int64_t cents) { return money(cents); });
  }
  text += QStringLiteral("\n\n") + strings.confirmCloseSelectedSession();
  auto asking = _view.confirm(strings.closeSessionAction(), text, strings.closeSessionAction());
  const bool yes = co_await asking;
  // A right withdrawn while the dialog was open stops the close.
  if (!yes || !self || !journal::canCloseEntry(staff(), entry.session)) co_return;
  std::vector<int64_t> sessions{entry.session.id};
  auto closing = _closeSessions(s.core, *id, std::move(sessions), strings.sessionClosedDone(),
                                false, strings.sessionClosedMeanwhile(), _showItems);
  // An exception thrown by the closing surfaces where _finishClosing awaits it, which is where the
  // failure message is given.
  auto finishing = _finishClosing(s.core, std::move(closing));
  co_await finishing;
}

QCoro::Task<> SessionJournalModel::closeSelected() {
  const std::optional<int64_t> id = staffId();
  if (!id || !canCloseSelection() || !_view.confirm) co_return;
  std::vector<SessionEntry> open;
  // The list is fixed before the dialog, so the sessions closed are the ones whose number the
  // member confirmed.
  for (const SessionEntry& e : selectedEntries()) {
    if (e.session.status == journal::kOpen) open.push_back(e);
  }
  QPointer self(this);
  JournalServices s = _services;
  const AppStrings strings = s.core.strings();
  auto asking =
      _view.confirm(strings.closeSelection(), _countText(open.size(), strings.selectedSessions()),
                    strings.closeSelection());
  const bool yes = co_await asking;
  // Checks the selection as it is now: if a reload or a filter change emptied it while the dialog
  // was open, nothing is closed.
  if (!yes || !self || !canCloseSelection()) co_return;
  std::vector<int64_t> sessions;
  for (const SessionEntry& e : open) sessions.push_back(e.session.id);
  auto closing = _closeSessions(s.core, *id, std::move(sessions), strings.closeSelectionDone(),
                                true, strings.sessionClosedMeanwhile(), _showItems);
  auto finishing = _finishClosing(s.core, std::move(closing));
  co_await finishing;
}

QCoro::Task<> SessionJournalModel::confirmCloseDay(DayEntry entry) {
  // The day is closed by its client uuid, so a day without one cannot be closed from here.
  const std::optional<QString> uuid = entry.day.clientUuid;
  if (!uuid || uuid->isEmpty()) co_return;
  if (entry.day.status != journal::kOpen || !journal::canCloseDay(staff()) || !_view.confirm) {
    co_return;
  }
  QPointer self(this);
  JournalServices s = _services;
  const AppStrings strings = s.core.strings();
  // For a day that holds only this till's sales, the question says so as well.
  auto asking = _view.confirm(
      strings.closeDay(),
      journal::formatDay(entry.day.date) + QStringLiteral("\n\n") + strings.confirmCloseDay() +
          (entry.thisTillOnly ? QStringLiteral("\n\n") + strings.dayCountsThisTill() : QString()),
      strings.closeDay());
  const bool yes = co_await asking;
  if (!yes || !self || !journal::canCloseDay(staff())) co_return;
  // The name of whoever is signed in after the dialog; it stays empty when the member has no name
  // in text form.
  QString closedBy;
  if (const std::optional<Json> member = staff(); member && member->is_object()) {
    const auto name = member->find("name");
    if (name != member->end() && name->is_string()) closedBy = fromUtf8(name->get<std::string>());
  }
  auto closing = _closeDay(s.core, *uuid, closedBy, strings.dayClosedDone(),
                           strings.dayClosedMeanwhile(), _showItems);
  auto finishing = _finishClosing(s.core, std::move(closing));
  co_await finishing;
}

QCoro::Task<> SessionJournalModel::mergeSelected() {
  const std::optional<int64_t> id = staffId();
  if (!id || !canMergeSelection() || !_view.confirmMerge || !_services.mergeSessions) co_return;
  QList<qint64> ids;
  for (const SessionEntry& e : selectedEntries()) {
    if (e.session.status == journal::kClosed) ids.push_back(e.session.id);
  }
  QPointer self(this);
  JournalServices s = _services;
  const AppStrings strings = s.core.strings();
  auto asking = _view.confirmMerge(static_cast<int>(ids.size()));
  // Three answers: no value means the merge was cancelled, while true and false both go ahead and
  // are passed on as keepOpen.
  const std::optional<bool> keepOpen = co_await asking;
  if (!keepOpen || !self || !canMergeSelection()) co_return;
  std::optional<QString> reference;
  try {
    auto merging = s.mergeSessions(*id, ids, *keepOpen);
    const Json answer = co_await merging;
    reference = _mergedReference(answer);
  } catch (const ApiRequestException& e) {
    if (!self) co_return;
    const bool refused = e.failure() == ApiRequestException::Failure::status;
    // The server's own words are shown only when it answered with a refusal and gave a message;
    // other failures get the general text.
    _message(refused && e.serverMessage() ? *e.serverMessage() : strings.mergeFailed());
    co_return;
  } catch (...) {
    if (self) _message(strings.mergeFailed());
    co_return;
  }
  // The merge was made on the server, so a pass must bring it into the local tables before load()
  // reads them, or the lists could still show the sessions as they were.
  auto passing = _syncQuietly(s.core);
  co_await passing;
  if (!self) co_return;
  _clearSelection();
  auto loading = load();
  co_await loading;
  if (!self) co_return;
  // Said last, after the reload. A reference "S-0012" follows the done text after a space.
  _message(reference ? strings.mergeDone() + u' ' + *reference : strings.mergeDone());
}

QCoro::Task<> SessionJournalModel::logout() {
  QPointer self(this);
  JournalServices s = _services;
  try {
    // The sign-out comes before the stored screen: if it fails, nothing is stored and the journal
    // stays open with a message. If the journal goes meanwhile, the screen is still stored,
    // through the copied services.
    if (s.core.signOut) {
      auto leaving = s.core.signOut();
      co_await leaving;
    }
    auto storing = s.core.appState->put(QStringLiteral("resume_screen"), QStringLiteral("orders"));
    co_await storing;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  if (self && _view.toLogin) _view.toLogin();
}

QStringList SessionJournalModel::menuEntries() const {
  // These keys are the ones chooseMenu() compares with. The print queue is always offered, a
  // closing only when its hook is filled and the member has the right.
  QStringList entries{QStringLiteral("print_queue")};
  const std::optional<Json> member = staff();
  if (closeSessionHook().isFilled() && journal::canCloseSession(member)) {
    entries.push_back(QStringLiteral("close_session"));
  }
  if (closeDayHook().isFilled() && journal::canCloseDay(member)) {
    entries.push_back(QStringLiteral("close_day"));
  }
  return entries;
}

QCoro::Task<> SessionJournalModel::chooseMenu(QString entry) {
  if (entry == QLatin1String("print_queue")) {
    if (_view.openPrintQueue) _view.openPrintQueue();
    co_return;
  }
  const bool session = entry == QLatin1String("close_session");
  if (!session && entry != QLatin1String("close_day")) co_return;
  const std::optional<Json> member = staff();
  // Checked again here, as the right may have changed since the menu entries were made.
  if (session ? !journal::canCloseSession(member) : !journal::canCloseDay(member)) co_return;
  // Leaving may end this model: nothing of it is read after this line.
  const auto wait = _services.wait;
  const auto leave = _view.leave;
  if (leave) leave();
  auto waiting = wait(kHookDelay);
  co_await waiting;
  // Read after the pause, so a hook emptied or replaced while the screens changed is taken as it
  // is now; an empty one ends the call.
  const ClosingHook::Operation operation =
      session ? closeSessionHook().operation() : closeDayHook().operation();
  if (!operation) co_return;
  auto running = operation();
  co_await running;
}

QCoro::Task<Json> SessionJournalModel::itemsFor(SessionEntry entry) {
  PosDatabase* db = _services.core.database.get();
  // The lambda holds the session by value and nothing of the model, so the model may go while the
  // items are being read.
  return db->run([db, session = orders::sessionRefOf(entry.session)](Connection& c) {
    return closing::sessionItemsIn(c, *db, session);
  });
}

QCoro::Task<bool> SessionJournalModel::printFromSheet(SessionEntry entry, Json items,
                                                      bool include) {
  if (!journal::canPrintSessions(staff())) return _notPrinted();
  // Saved on the side, so the print does not wait for the setting. The choice is also passed to
  // print() directly, because _showItems keeps its old value until the next load.
  detach(_services.core.settings->setSessionReportShowItems(include),
         QStringLiteral("produits sur les rapports"));
  return print(std::move(entry), include, std::move(items));
}

// The common end of the closings. The services come by value, as the sync below must work without
// the model.
QCoro::Task<> SessionJournalModel::_finishClosing(OrdersServices core,
                                                  QCoro::Task<QString> closing) {
  QPointer self(this);
  QString done;
  try {
    done = co_await closing;
  } catch (...) {
    if (self) _failed();
    co_return;
  }
  // A journal left meanwhile still sends its closing.
  if (!self) {
    auto passing = _syncQuietly(core);
    co_await passing;
    co_return;
  }
  auto reloading = _reloadAfterChange(done);
  co_await reloading;
}

QCoro::Task<> SessionJournalModel::_reloadAfterChange(QString message) {
  QPointer self(this);
  auto passing = _syncQuietly(_services.core);
  co_await passing;
  if (!self) co_return;
  // Cleared before the load, so the sessions just closed are no longer selected when the new lists
  // appear; the message comes after them.
  _clearSelection();
  auto loading = load();
  co_await loading;
  if (self) _message(message);
}

void SessionJournalModel::_message(const QString& text) const {
  if (_view.showMessage) _view.showMessage(text);
}

void SessionJournalModel::_failed() const { _message(_services.core.strings().actionFailed()); }

void SessionJournalModel::_clearSelection() {
  _selected.clear();
  // Emitted even when nothing was selected, since the filter setters depend on it to announce
  // their change.
  Q_EMIT changed();
}

}  // namespace corvanta
