#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/journal/journal_rules.h"
#include "app/orders/orders_screen_model.h"

namespace corvanta {

// What the journal works with, all of it outliving the screen.
struct JournalServices {
  OrdersServices core;
  // POST of the merge; the server's answer.
  std::function<QCoro::Task<Json>(int64_t staffId, QList<qint64> sessionIds, bool keepOpen)>
      mergeSessions;
  // The pause between leaving the journal and running an orders screen's closing.
  std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
};

JournalServices journalServicesOf(ServiceRegistry& registry);

// What the screen does for the model. A missing confirmation answers no; a missing preview lets
// the print go on.
struct JournalView {
  std::function<void(const QString& message)> showMessage;
  // Title, text and the filled button's label; true when confirmed.
  std::function<QCoro::Task<bool>(QString title, QString text, QString confirm)> confirm;
  // The keep-open switch's value when confirmed, none when cancelled.
  std::function<QCoro::Task<std::optional<bool>>(int count)> confirmMerge;
  // True when the person asks to print what the preview shows.
  std::function<QCoro::Task<bool>(QString html)> preview;
  // The journal gives way to the screen under it.
  std::function<void()> leave;
  // Signed out: the sign-in screen alone, nothing of the member below it.
  std::function<void()> toLogin;
  std::function<void()> openPrintQueue;
};

// The session journal's state and actions, without widgets.
class SessionJournalModel : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kHookDelay{150};

  SessionJournalModel(JournalServices services, JournalView view, QObject* parent = nullptr);

  QCoro::Task<> load();
  QCoro::Task<> refresh();

  // The signed-in member as the application holds it now, and their id.
  std::optional<Json> staff() const;
  std::optional<int64_t> staffId() const;

  bool loading() const { return _loading; }
  bool showItems() const { return _showItems; }
  const std::vector<journal::SessionEntry>& closedEntries() const { return _closed; }
  const std::vector<journal::SessionEntry>& openEntries() const { return _open; }
  const std::vector<journal::DayEntry>& days() const { return _days; }
  const std::vector<StaffData>& staffRows() const { return _staffRows; }

  // The filters; every change empties the selection.
  const journal::Filters& filters() const { return _filters; }
  void setEmployeeFilter(std::optional<int64_t> id);
  void setRoleFilter(std::optional<QString> role);
  void setStatusFilter(const QString& status);
  void setSearchText(const QString& text);

  std::vector<journal::SessionEntry> visibleOpenEntries() const;
  std::vector<journal::SessionEntry> visibleClosedEntries() const;
  // The visible open entries, then the visible closed ones.
  std::vector<journal::SessionEntry> allEntries() const;
  std::vector<journal::DayEntry> visibleDays() const;
  QStringList roleOptions() const;

  // The selection.
  const std::vector<int64_t>& selectedIds() const { return _selected; }
  bool isSelected(int64_t id) const;
  void toggle(int64_t id);
  void toggleAll();
  std::vector<journal::SessionEntry> selectedEntries() const;
  bool canCloseSelection() const;
  bool canMergeSelection() const;
  // Why the selection cannot be closed or merged now, to say so on a tap; empty when it can.
  QString closeSelectionRefusal() const;
  QString mergeSelectionRefusal() const;

  // The actions. Each reads the member's rights again when it runs.
  QCoro::Task<bool> print(journal::SessionEntry entry, std::optional<bool> includeItems = {},
                          std::optional<Json> items = {}, bool preview = true,
                          bool showFeedback = true);
  QCoro::Task<> printSelected();
  QCoro::Task<> printDay(journal::DayEntry entry);
  QCoro::Task<> confirmCloseOne(journal::SessionEntry entry);
  QCoro::Task<> closeSelected();
  QCoro::Task<> confirmCloseDay(journal::DayEntry entry);
  QCoro::Task<> mergeSelected();
  QCoro::Task<> logout();

  // The menu: "print_queue", then "close_session" and "close_day" as the slots and rights allow.
  QStringList menuEntries() const;
  QCoro::Task<> chooseMenu(QString entry);

  // The detail sheet: the session's sold items, and its print button.
  QCoro::Task<Json> itemsFor(journal::SessionEntry entry);
  QCoro::Task<bool> printFromSheet(journal::SessionEntry entry, Json items, bool include);

  const JournalServices& services() const { return _services; }
  JournalView& view() { return _view; }
  QString money(int64_t cents) const;
  QString currency() const;

 Q_SIGNALS:
  void changed();

 private:
  // The end every closing shares: its failure shows, else the journal reloads with its message.
  QCoro::Task<> _finishClosing(OrdersServices core, QCoro::Task<QString> closing);
  QCoro::Task<> _reloadAfterChange(QString message);
  void _message(const QString& text) const;
  void _failed() const;
  void _clearSelection();

  JournalServices _services;
  JournalView _view;
  bool _loading = true;
  bool _showItems = true;
  uint64_t _generation = 0;
  std::vector<journal::SessionEntry> _closed;
  std::vector<journal::SessionEntry> _open;
  std::vector<journal::DayEntry> _days;
  std::vector<StaffData> _staffRows;
  QHash<int64_t, std::optional<QString>> _staffRoles;
  journal::Filters _filters;
  std::vector<int64_t> _selected;
};

}  // namespace corvanta
