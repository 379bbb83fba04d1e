/*
 * Runs the session journal page: the widgets are built once, and what they show is derived again
 * from the SessionJournalModel when that model, the staff or the terminal settings signal a
 * change. The constructor installs a model with empty services so that _refresh() has something to
 * read; joined() replaces it, connects the controls and starts loading. User input goes to the
 * model, directly for filters and ticks, through _run() for work that waits. The model reaches
 * back through the callbacks of _view() for dialogs, messages and navigation. Code that resumes
 * after a wait must check that the screen still exists before touching it.
 */
#include "ui/journal/session_journal_screen.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/detach.h"
#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "app/shell/terminal_config_controller.h"
#include "i18n/fixed_texts.h"
#include "ui/journal/session_journal_dialogs.h"
#include "ui/journal/session_journal_list.h"
#include "ui/shell/app_bar.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/navigator.h"
#include "ui/shell/overlay_dialog.h"
#include "ui/shell/screen_routes.h"
#include "ui/shell/shared_dialogs.h"
#include "ui/shell/theme.h"
#include "ui/widgets/field_keyboard.h"

namespace corvanta {

namespace {

// How far a pull from the top of the list must go to refresh it.
constexpr int kPullDistance = 80;

QComboBox* _combo(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QLatin1String(name));
  box->setMinimumHeight(theme::kControlHeight);
  return box;
}

QToolButton* _barButton(QWidget* parent, const char* name, const QString& glyph) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QLatin1String(name));
  b->setText(glyph);
  b->setMinimumSize(theme::kControlHeight, theme::kControlHeight);
  return b;
}

// An action a person started: its failure shows in the bar, and goes to the log.
QCoro::Task<> _shown(QPointer<SessionJournalScreen> screen, QCoro::Task<> task, QString what) {
  try {
    co_await task;
  } catch (...) {
    // With the screen gone there is no bar to show the failure in, so the exception travels on to
    // whatever runs this task.
    if (!screen) throw;
    const AppStrings strings = screen->registry() ? *screen->registry()->stringsProvider.shared()
                                                  : AppStrings::of(QStringLiteral("fr"));
    showActionFailed(screen, strings, what, std::current_exception());
  }
}

// _run() takes a task without a result; this wraps one that answers a bool and drops the answer. A
// failure still passes through to the caller.
QCoro::Task<> _ignoreBool(QCoro::Task<bool> task) { co_await task; }

}  // namespace

// Builds the widgets without any wording: titles, tooltips and messages come from _refresh(), so a
// language change needs no rebuild. The bar buttons and filters do nothing until joined() connects
// them.
SessionJournalScreen::SessionJournalScreen(QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("SessionJournalScreen"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  _bar = new AppBar(this);
  _bar->title()->setTextFormat(Qt::PlainText);
  outer->addWidget(_bar);
  _refreshButton = _bar->addAction(QStringLiteral("journalRefreshButton"), QStringLiteral("⟳"));
  _searchButton = _bar->addAction(QStringLiteral("journalSearchButton"), QStringLiteral("⚲"));
  _selectAll = _bar->addAction(QStringLiteral("journalSelectAllButton"), QStringLiteral("☑"));
  _language = _bar->addAction(QStringLiteral("journalLanguageButton"), QStringLiteral("Aa"));
  _logout = _bar->addAction(QStringLiteral("journalLogoutButton"), QStringLiteral("⎋"));
  _menu = _bar->addAction(QStringLiteral("journalMenuButton"), QStringLiteral("⋮"));

  // Shares the space under the bar with the content; _refresh() shows exactly one of the two.
  _denied = new QLabel(this);
  _denied->setObjectName(QStringLiteral("journalAccessDenied"));
  _denied->setAlignment(Qt::AlignCenter);
  _denied->setWordWrap(true);
  outer->addWidget(_denied, 1);

  _content = new QWidget(this);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(12, 8, 12, 0);
  column->setSpacing(6);
  _filterBar = new QWidget(_content);
  _filterBar->setObjectName(QStringLiteral("journalFilterBar"));
  // Two rows of two, so the list keeps most of a 600 px high screen.
  auto* grid = new QGridLayout(_filterBar);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  auto* employeeRow = new QHBoxLayout;
  auto* employeeIcon = new QLabel(QStringLiteral("☺"), _filterBar);
  employeeIcon->setObjectName(QStringLiteral("employeeFilterIcon"));
  _employee = _combo(_filterBar, "employeeFilter");
  _employeeClear = _barButton(_filterBar, "employeeFilterClear", QStringLiteral("✕"));
  employeeRow->addWidget(employeeIcon);
  employeeRow->addWidget(_employee, 1);
  employeeRow->addWidget(_employeeClear);
  grid->addLayout(employeeRow, 0, 0);
  _status = _combo(_filterBar, "statusFilter");
  grid->addWidget(_status, 0, 1);
  _type = _combo(_filterBar, "typeFilter");
  grid->addWidget(_type, 1, 0);
  _searchField = new QLineEdit(_filterBar);
  _searchField->setObjectName(QStringLiteral("journalSearch"));
  _searchField->setClearButtonEnabled(true);
  _searchField->setMinimumHeight(theme::kControlHeight);
  grid->addWidget(_searchField, 1, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  column->addWidget(_filterBar);

  _progress = new QProgressBar(_content);
  _progress->setObjectName(QStringLiteral("journalLoading"));
  // An equal minimum and maximum make the bar a busy indicator, as the load reports no percentage.
  _progress->setRange(0, 0);
  _progress->setTextVisible(false);
  _progress->setMaximumHeight(6);
  column->addWidget(_progress);

  _list = new JournalListModel(this);
  _listView = new QListView(_content);
  _listView->setObjectName(QStringLiteral("journalList"));
  _listView->setModel(_list);
  _listView->setSelectionMode(QAbstractItemView::NoSelection);
  _listView->setFrameShape(QFrame::NoFrame);
  _listView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The view does not take ownership of its delegate, so the parent given here is what deletes it.
  _delegate = new JournalListDelegate(_list, _listView);
  _listView->setItemDelegate(_delegate);
  // Mouse events of an item view arrive at its viewport, so a filter on the list view itself would
  // not see the pull gesture.
  _listView->viewport()->installEventFilter(this);
  column->addWidget(_listView, 1);

  // Takes the place of the list when there is nothing to show. While loading, both are hidden.
  _empty = new QWidget(_content);
  _empty->setObjectName(QStringLiteral("journalEmpty"));
  auto* emptyColumn = new QVBoxLayout(_empty);
  auto* emptyIcon = new QLabel(QStringLiteral("◷"), _empty);
  QFont big = emptyIcon->font();
  big.setPixelSize(48);
  emptyIcon->setFont(big);
  emptyIcon->setAlignment(Qt::AlignCenter);
  _emptyText = new QLabel(_empty);
  _emptyText->setObjectName(QStringLiteral("journalEmptyText"));
  _emptyText->setAlignment(Qt::AlignCenter);
  _emptyText->setWordWrap(true);
  emptyColumn->addStretch();
  emptyColumn->addWidget(emptyIcon);
  emptyColumn->addWidget(_emptyText);
  emptyColumn->addStretch();
  column->addWidget(_empty, 1);
  outer->addWidget(_content, 1);

  _selectionBar = new QWidget(this);
  _selectionBar->setObjectName(QStringLiteral("journalSelectionBar"));
  _selectionBar->setAttribute(Qt::WA_StyledBackground);
  auto* selectionRow = new QHBoxLayout(_selectionBar);
  _selectedCount = new QLabel(_selectionBar);
  _selectedCount->setObjectName(QStringLiteral("selectedCount"));
  QFont bold = _selectedCount->font();
  bold.setBold(true);
  _selectedCount->setFont(bold);
  _closeSelection = _barButton(_selectionBar, "closeSelectionButton", QStringLiteral("⊗"));
  _printSelection = _barButton(_selectionBar, "printSelectionButton", QStringLiteral("⎙"));
  _mergeSelection = _barButton(_selectionBar, "mergeSelectionButton", QStringLiteral("⇄"));
  selectionRow->addWidget(_selectedCount, 1);
  selectionRow->addWidget(_closeSelection);
  selectionRow->addWidget(_printSelection);
  selectionRow->addWidget(_mergeSelection);
  // Disabled, they still say why when tapped.
  _closeSelection->installEventFilter(this);
  _mergeSelection->installEventFilter(this);
  _printSelection->installEventFilter(this);
  outer->addWidget(_selectionBar);
  // The search typed by finger on a touch-only till: the keyboard under the list, which a drag
  // of the list puts away.
  _searchKeys = addFieldKeyboard(this, _filterBar);

  // Stands in until joined() brings the services, so that _refresh() and the row actions never
  // meet a null model.
  _model = new SessionJournalModel(JournalServices{}, JournalView{}, this);
  // The lambda reads _model at the moment of the tap, so this connection stays valid when joined()
  // replaces the model.
  connect(_delegate, &JournalListDelegate::action, this,
          [this](JournalRowAction a, int row) { _rowAction(int(a), row); });
  _refresh();
}

SessionJournalScreen::~SessionJournalScreen() = default;

// Reads the current strings anew on each call, with French when there is no registry yet. Don't
// cache the result beyond one refresh or dialog, or a language change would not reach it.
AppStrings SessionJournalScreen::_strings() const {
  ServiceRegistry* r = registry();
  return r ? *r->stringsProvider.shared() : AppStrings::of(QStringLiteral("fr"));
}

// Starts work that nobody waits for. The name serves both the failure message and detach(). A
// QCoro task begins running when it is created, so by the time it gets here it may already have
// done its first steps.
void SessionJournalScreen::_run(QCoro::Task<> task, const char* what) {
  const QString name = QString::fromUtf8(what);
  detach(_shown(this, std::move(task), name), name);
}

// The callbacks through which the model asks the screen for dialogs and navigation. They hold the
// screen by QPointer because a task of the model can resume after the page has closed; those that
// answer nothing then do nothing.
JournalView SessionJournalScreen::_view() {
  JournalView v;
  QPointer self(this);
  v.showMessage = [self](const QString& message) {
    if (!self) return;
    showDismissibleSnackBar(MessageBarHost::of(self), self->_strings().close(), message);
  };
  v.confirm = [self](QString title, QString text, QString confirm) -> QCoro::Task<bool> {
    return showJournalConfirm(self, self->_strings(), title, text, confirm);
  };
  v.confirmMerge = [self](int count) {
    return showMergeSessionsDialog(self, self->_strings(), count);
  };
  v.preview = [self](QString html) {
    return screenRoutes().ticketPreview(self, html, self->_strings());
  };
  v.leave = [self] {
    if (self) self->finish(QVariant());
  };
  // Signed out, nothing of the previous member stays below the sign-in.
  v.toLogin = [self] {
    if (self && self->navigator()) self->navigator()->resetTo(screenRoutes().signIn());
  };
  v.openPrintQueue = [self] {
    if (self) self->_run(screenRoutes().printQueue(self), "file d'impression");
  };
  return v;
}

// Swaps the placeholder model for one with real services. The new model must exist before the
// connections and _refresh() use it, and the load comes last so that its changes find the screen
// already connected.
void SessionJournalScreen::joined(ServiceRegistry& reg) {
  delete _model;
  _model = new SessionJournalModel(journalServicesOf(reg), _view(), this);
  connect(_model, &SessionJournalModel::changed, this, &SessionJournalScreen::_refresh);
  // The rights decide which controls are shown, so a change of staff must redraw even when the
  // journal data stays the same.
  connect(&reg.staffProvider(), &StaffController::changed, this, &SessionJournalScreen::_refresh);
  connect(&reg.terminalConfigProvider(), &TerminalConfigController::changed, this,
          &SessionJournalScreen::_refresh);
  connect(_refreshButton, &QToolButton::clicked, this,
          [this] { _run(_model->refresh(), "actualisation"); });
  connect(_searchButton, &QToolButton::clicked, this, [this] { _run(_search(), "recherche"); });
  connect(_selectAll, &QToolButton::clicked, this, [this] { _model->toggleAll(); });
  connect(_language, &QToolButton::clicked, this, [this] {
    if (ServiceRegistry* r = registry()) _run(showLanguageDialog(this, *r), "langue");
  });
  connect(_logout, &QToolButton::clicked, this, [this] { _run(_model->logout(), "déconnexion"); });
  connect(_menu, &QToolButton::clicked, this, [this] { _run(_openMenu(), "menu"); });
  // activated fires only for a choice made by the user, not when _fillFilters() rebuilds the list.
  // The first item, all employees, carries no data, so its invalid QVariant becomes "no filter".
  connect(_employee, &QComboBox::activated, this, [this](int index) {
    const QVariant id = _employee->itemData(index);
    _model->setEmployeeFilter(id.isValid() ? std::optional<int64_t>(id.toLongLong())
                                           : std::nullopt);
  });
  connect(_employeeClear, &QToolButton::clicked, this,
          [this] { _model->setEmployeeFilter(std::nullopt); });
  // Unlike the two other lists, each status item carries a value, "all" included, so no empty case
  // is needed.
  connect(_status, &QComboBox::activated, this,
          [this](int index) { _model->setStatusFilter(_status->itemData(index).toString()); });
  connect(_type, &QComboBox::activated, this, [this](int index) {
    const QVariant role = _type->itemData(index);
    _model->setRoleFilter(role.isValid() ? std::optional<QString>(role.toString()) : std::nullopt);
  });
  // textChanged also fires when code sets the text, which is why _fillFilters() blocks the field's
  // signals.
  connect(_searchField, &QLineEdit::textChanged, this,
          [this](const QString& text) { _model->setSearchText(text); });
  connect(_closeSelection, &QToolButton::clicked, this,
          [this] { _run(_model->closeSelected(), "fermeture de la sélection"); });
  connect(_printSelection, &QToolButton::clicked, this,
          [this] { _run(_model->printSelected(), "impression de la sélection"); });
  connect(_mergeSelection, &QToolButton::clicked, this,
          [this] { _run(_model->mergeSelected(), "fusion"); });
  _refresh();
  _run(_model->load(), "chargement du journal");
}

// The argument is not needed: _refresh() fetches the strings itself and sets the texts again.
void SessionJournalScreen::retranslate(const AppStrings&) { _refresh(); }

// A message never lies over the keys being typed.
void SessionJournalScreen::firstShown() { MessageBarHost::of(this)->keepClear(_searchKeys); }

// Rebuilds the choices from the model's rows and roles, then selects what its filters say. The
// model holds the truth; the widgets only mirror it.
void SessionJournalScreen::_fillFilters() {
  const AppStrings s = _strings();
  const journal::Filters& f = _model->filters();
  // Blocked until the function returns: clearing, filling and selecting would otherwise signal
  // changes that nobody made, and setting the search text would call the model again in the middle
  // of a refresh.
  const QSignalBlocker a(_employee), b(_status), c(_type), d(_searchField);
  _employee->clear();
  _employee->addItem(s.allEmployees());
  for (const StaffData& row : _model->staffRows()) {
    _employee->addItem(row.name, QVariant::fromValue<qlonglong>(row.id));
  }
  // findData() answers -1 for an employee no longer in the list, and index -1 would leave the box
  // blank, so max() falls back to the first item. The ids are stored and looked up as qlonglong so
  // that the variants compare alike.
  _employee->setCurrentIndex(
      f.employee ? std::max(0, _employee->findData(QVariant::fromValue<qlonglong>(*f.employee)))
                 : 0);
  _employee->setToolTip(s.filterByEmployee());
  _employeeClear->setVisible(f.employee.has_value());
  _employeeClear->setToolTip(s.filterClear());
  _status->clear();
  _status->addItem(s.allSessions(), journal::kAll);
  _status->addItem(s.openSessions(), journal::kOpen);
  _status->addItem(s.closedSessions(), journal::kClosed);
  _status->setCurrentIndex(std::max(0, _status->findData(f.status)));
  _type->clear();
  _type->addItem(s.allTypes());
  for (const QString& role : _model->roleOptions()) _type->addItem(journal::roleLabel(role), role);
  _type->setCurrentIndex(f.role ? std::max(0, _type->findData(*f.role)) : 0);
  _searchField->setPlaceholderText(s.searchSessions());
  // setText() moves the cursor to the end. Skipping equal text lets someone type in the middle of
  // a word while each keystroke updates the model.
  if (_searchField->text() != f.search) _searchField->setText(f.search);
}

// Derives the whole display from the model and the staff rights, and keeps no state of its own. It
// can therefore run at any time and as often as needed, and a new control gets its visibility and
// wording here, not in the handlers that change the data.
void SessionJournalScreen::_refresh() {
  const AppStrings s = _strings();
  const std::optional<Json> staff = _model->staff();
  const bool loading = _model->loading();
  const bool viewer = journal::canViewJournal(staff);
  const bool selecting = journal::canSelectSessions(staff);
  _bar->setTitle(s.sessionJournal());
  _refreshButton->setToolTip(s.refresh());
  _refreshButton->setEnabled(!loading);
  _searchButton->setToolTip(s.search());
  _selectAll->setToolTip(s.selectAllSessions());
  _selectAll->setVisible(selecting);
  const auto all = _model->allEntries();
  _selectAll->setEnabled(!all.empty());
  _language->setToolTip(s.language());
  _logout->setToolTip(s.logout());
  _menu->setToolTip(s.printQueue());

  _denied->setText(s.accessDenied());
  _denied->setVisible(!viewer);
  _content->setVisible(viewer);
  _filterBar->setVisible(!loading);
  _progress->setVisible(loading);
  // During a load the filter bar is hidden, so its lists are filled only once the load is over.
  if (!loading) _fillFilters();

  const auto open = _model->visibleOpenEntries();
  const auto closed = _model->visibleClosedEntries();
  const auto days = _model->visibleDays();
  JournalListModel::Inputs in;
  in.open = open;
  in.days = days;
  in.closed = closed;
  in.selected = _model->selectedIds();
  in.staff = staff;
  // The list keeps the formatter after this call, and joined() deletes the model it belongs to.
  // The guarded pointer then gives an empty text instead of a call on a deleted object.
  QPointer<SessionJournalModel> model(_model);
  in.money = [model](int64_t cents) { return model ? model->money(cents) : QString(); };
  // The inputs are moved away here; the lines below go on with the local copies of the three
  // lists.
  _list->setInputs(std::move(in), s);
  const bool nothing = open.empty() && closed.empty() && days.empty();
  _listView->setVisible(!loading && !nothing);
  _empty->setVisible(!loading && nothing);
  const journal::Filters& f = _model->filters();
  // The filter message wins over the others, so a search without matches is not reported as a
  // journal without sessions. The status alone chooses between the two remaining texts.
  _emptyText->setText(f.narrows()                  ? s.noSessionsForFilter()
                      : f.status == journal::kOpen ? s.noOpenSessions()
                                                   : s.noSessions());

  const auto picked = _model->selectedEntries();
  _selectionBar->setVisible(viewer && selecting && !_model->selectedIds().empty());
  _selectedCount->setText(QString::number(picked.size()) + u' ' + s.selectedSessions());
  _closeSelection->setToolTip(s.closeSelection());
  // A disabled button still answers a tap: eventFilter() catches it and shows the reason for the
  // refusal.
  _closeSelection->setEnabled(_model->canCloseSelection());
  _printSelection->setToolTip(s.printSelection());
  _printSelection->setEnabled(journal::canPrintSessions(staff));
  _mergeSelection->setToolTip(s.mergeSelection());
  _mergeSelection->setEnabled(_model->canMergeSelection());
}

// Resolves the row number while it is still current. The row pointer leads into the list model and
// a refresh invalidates it, so nothing may read it after the model has been called.
void SessionJournalScreen::_rowAction(int action, int row) {
  const JournalListModel::Row* r = _list->rowAt(row);
  if (!r) return;
  const bool isDay = r->kind == JournalListModel::RowKind::day;
  switch (JournalRowAction(action)) {
    case JournalRowAction::toggle:
      // Only session rows reach toggle and open: the delegate gives a day no check box and sends
      // no open action for it. Print and close exist on both kinds and have to tell them apart.
      _model->toggle(r->session.session.id);
      break;
    case JournalRowAction::open:
      _run(openSheet(r->session), "détail de session");
      break;
    case JournalRowAction::print:
      if (isDay) {
        _run(_model->printDay(r->day), "impression de la journée");
      } else {
        _run(_ignoreBool(_model->print(r->session)), "impression de session");
      }
      break;
    case JournalRowAction::close:
      if (isDay) {
        _run(_model->confirmCloseDay(r->day), "fermeture de la journée");
      } else {
        _run(_model->confirmCloseOne(r->session), "fermeture de session");
      }
      break;
  }
}

// Reads the session's items first, then shows the sheet and waits until it closes. The entry is
// taken by value because the list may be rebuilt during the wait, which would destroy the row it
// came from.
QCoro::Task<> SessionJournalScreen::openSheet(journal::SessionEntry entry) {
  QPointer self(this);
  auto reading = _model->itemsFor(entry);
  const Json items = co_await reading;
  // The page may have closed while the items were being read; from here on the members are used
  // again.
  if (!self) co_return;
  SessionSheet sheet;
  sheet.strings = _strings();
  sheet.entry = entry;
  sheet.items = items;
  sheet.initialIncludeProducts = _model->showItems();
  // Read after the wait, so the buttons follow the rights held when the sheet opens, not those at
  // the time of the tap.
  const std::optional<Json> staff = _model->staff();
  sheet.canPrint = journal::canPrintSessions(staff);
  sheet.canClose = journal::canCloseEntry(staff, entry.session);
  QPointer<SessionJournalModel> model(_model);
  sheet.money = [model](int64_t cents) { return model ? model->money(cents) : QString(); };
  // The callback owns copies of the entry and items, so it prints what the sheet shows even if the
  // journal has been reloaded since. It runs as a task of its own, and a failed print is reported
  // without ending the sheet.
  sheet.onPrint = [self, entry, items](bool include) {
    if (self)
      self->_run(_ignoreBool(self->_model->printFromSheet(entry, items, include)),
                 "impression de session");
  };
  // Goes through the same confirmation as the close button in the list.
  sheet.onClose = [self, entry] {
    if (self) self->_run(self->_model->confirmCloseOne(entry), "fermeture de session");
  };
  auto showing = showSessionDetailSheet(this, std::move(sheet));
  co_await showing;
}

// Cancelling and confirming an empty text differ: with "12" as the current search, cancel keeps
// it, while an emptied field gives "" and removes the search.
QCoro::Task<> SessionJournalScreen::_search() {
  QPointer self(this);
  auto asking = showJournalSearchDialog(this, _strings(), _model->filters().search);
  const std::optional<QString> text = co_await asking;
  if (!text || !self) co_return;
  _model->setSearchText(*text);
}

// Builds the menu, waits for a choice and hands it to the model. The entries are fixed when the
// menu opens; it does not follow later changes.
QCoro::Task<> SessionJournalScreen::_openMenu() {
  QPointer self(this);
  const AppStrings s = _strings();
  const QStringList entries = _model->menuEntries();
  auto* menu = new OverlayDialog(this, true);
  menu->setObjectName(QStringLiteral("journalMenu"));
  // The value does two jobs: it is the menu's answer when tapped and the start of the button's
  // object name, so "print_queue" gives "print_queueEntry".
  const auto entry = [menu](const QString& text, const QString& value) {
    auto* b = new QPushButton(text, menu->card());
    b->setObjectName(value + QStringLiteral("Entry"));
    b->setProperty("variant", QStringLiteral("outlined"));
    b->setMinimumHeight(theme::kControlHeight);
    QObject::connect(b, &QPushButton::clicked, menu, [menu, value] { menu->finish(value); });
    menu->body()->addWidget(b);
  };
  entry(QStringLiteral("⎙  ") + s.printQueue(), QStringLiteral("print_queue"));
  if (closeSessionHook().isFilled() || closeDayHook().isFilled()) {
    auto* divider = new QFrame(menu->card());
    divider->setFrameShape(QFrame::HLine);
    menu->body()->addWidget(divider);
  }
  // The same word passes both ways: menuEntries() offers it, and a tap returns it to chooseMenu().
  // Renaming it in one place only would lose the entry or its action.
  if (entries.contains(QStringLiteral("close_session"))) {
    entry(QStringLiteral("⊗  ") + FixedTexts::closeMySession(), QStringLiteral("close_session"));
  }
  if (entries.contains(QStringLiteral("close_day"))) {
    entry(QStringLiteral("▦  ") + FixedTexts::closeTheDay(), QStringLiteral("close_day"));
  }
  auto opening = menu->open();
  const std::optional<QVariant> chosen = co_await opening;
  // No value means the menu was dismissed without a choice, and nothing is to be done.
  if (!chosen || !self) co_return;
  auto choosing = _model->chooseMenu(chosen->toString());
  co_await choosing;
}

// Handles two things the widgets don't do themselves: a tap on a disabled selection button and a
// pull down from the top of the list. Events it does not use up go on to the base class.
bool SessionJournalScreen::eventFilter(QObject* watched, QEvent* event) {
  // A disabled button emits no clicked signal, but a filter still sees the release. An enabled one
  // is let through, so its normal click is not handled twice.
  if ((watched == _closeSelection || watched == _mergeSelection || watched == _printSelection) &&
      event->type() == QEvent::MouseButtonRelease && !static_cast<QWidget*>(watched)->isEnabled()) {
    // The print action is off only for a member without the right to print.
    const QString why = watched == _closeSelection   ? _model->closeSelectionRefusal()
                        : watched == _mergeSelection ? _model->mergeSelectionRefusal()
                                                     : _strings().printSessionsRefused();
    if (!why.isEmpty()) {
      showDismissibleSnackBar(MessageBarHost::of(this), _strings().close(), why);
    }
    return true;
  }
  if (watched == _listView->viewport()) {
    // Called only after the event type has been checked, because the cast is valid for mouse
    // events alone.
    const auto y = [event] { return static_cast<QMouseEvent*>(event)->position().toPoint().y(); };
    if (event->type() == QEvent::MouseButtonPress) {
      // A pull counts only if the list was at its very top when pressed; -1 marks a press that
      // can't become one.
      _pullStart = _listView->verticalScrollBar()->value() == 0 ? y() : -1;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // Only the distance at release matters: pressed at 100, a release at 180 refreshes and one
      // at 179 does not.
      const bool pulled = _pullStart >= 0 && y() - _pullStart >= kPullDistance;
      // Cleared on each release, so a release without a press of its own can't reuse an old start.
      _pullStart = -1;
      if (pulled && !_model->loading()) {
        _run(_model->refresh(), "actualisation");
        // Keeps the release from the list, which would otherwise treat the end of the pull as a
        // tap on the row under the finger. During a load there is no second refresh, and the
        // release takes its normal way.
        return true;
      }
    }
  }
  return Page::eventFilter(watched, event);
}

}  // namespace corvanta
