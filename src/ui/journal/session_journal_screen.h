/*
 * Declares a Page that puts a SessionJournalModel on screen as a filtered list with a selection
 * bar. The accessors hand out the model and the parts of the list, while the protected overrides
 * are the points where Page hands over control. Opening the sheet, the menu and the search are
 * QCoro tasks, so they can wait without blocking the event loop.
 */
#pragma once

#include <QCoro/QCoroTask>

#include "app/journal/session_journal_model.h"
#include "ui/shell/page.h"

// Forward declarations are enough here, as the class holds these types only by pointer.
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QProgressBar;
class QToolButton;
class QWidget;

namespace corvanta {

class AppBar;
class JournalListModel;
class FieldKeyboard;
class JournalListDelegate;

// The review of the staff's sessions and the business days: filters, reports, closing and
// merging. Its decisions are the model's; it draws and opens the dialogs.
class SessionJournalScreen : public Page {
  Q_OBJECT

 public:
  explicit SessionJournalScreen(QWidget* parent = nullptr);
  ~SessionJournalScreen() override;

  // These return the raw members, so they give null until those are assigned.
  SessionJournalModel* model() const { return _model; }
  JournalListModel* listModel() const { return _list; }
  JournalListDelegate* delegate() const { return _delegate; }
  QListView* listView() const { return _listView; }

  // Opens the detail sheet of one session; completes when it closes.
  QCoro::Task<> openSheet(journal::SessionEntry entry);

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void firstShown() override;
  // Sees only the events of objects this screen was installed on as a filter; returning true stops
  // an event there.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  JournalView _view();
  void _refresh();
  void _fillFilters();
  QCoro::Task<> _openMenu();
  QCoro::Task<> _search();
  void _rowAction(int action, int row);
  void _run(QCoro::Task<> task, const char* what);
  // Returned by value, so a coroutine can hold the strings across a co_await.
  AppStrings _strings() const;

  SessionJournalModel* _model = nullptr;
  JournalListModel* _list = nullptr;
  JournalListDelegate* _delegate = nullptr;
  AppBar* _bar = nullptr;
  QToolButton* _refreshButton = nullptr;
  QToolButton* _searchButton = nullptr;
  QToolButton* _selectAll = nullptr;
  QToolButton* _language = nullptr;
  QToolButton* _logout = nullptr;
  QToolButton* _menu = nullptr;
  QLabel* _denied = nullptr;
  QWidget* _content = nullptr;
  QWidget* _filterBar = nullptr;
  QComboBox* _employee = nullptr;
  QToolButton* _employeeClear = nullptr;
  QComboBox* _status = nullptr;
  QComboBox* _type = nullptr;
  QLineEdit* _searchField = nullptr;
  FieldKeyboard* _searchKeys = nullptr;
  QProgressBar* _progress = nullptr;
  QListView* _listView = nullptr;
  QWidget* _empty = nullptr;
  QLabel* _emptyText = nullptr;
  QWidget* _selectionBar = nullptr;
  QLabel* _selectedCount = nullptr;
  QToolButton* _closeSelection = nullptr;
  QToolButton* _printSelection = nullptr;
  QToolButton* _mergeSelection = nullptr;
  int _pullStart = -1;
};

}  // namespace corvanta
