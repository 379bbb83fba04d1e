#pragma once

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTimeZone>
#include <vector>

#include "app/tables/appointments.h"
#include "core/clock.h"
#include "data/sqlite/live_query.h"
#include "i18n/app_strings.h"
#include "ui/shell/page.h"

class QLabel;
class QProgressBar;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace corvanta {

class AppBar;

// The day's appointments, each with its treatments read once.
class AppointmentCardsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Card {
    Appointment appointment;
    QList<Treatment> treatments;
  };
  using QAbstractListModel::QAbstractListModel;

  void setAppointments(const std::vector<Appointment>& rows);
  const std::vector<Card>& cards() const { return _cards; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Card> _cards;
};

enum class AppointmentButton { checkIn, ticket };

// Paints a card and its two buttons, and turns a tap on a button into its signal.
class AppointmentCardDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  AppointmentCardDelegate(const AppointmentCardsModel* model, QTimeZone zone,
                          QObject* parent = nullptr);

  void setBusy(bool busy) { _busy = busy; }
  void setTexts(QString checkIn, QString ticket) {
    _checkInText = std::move(checkIn);
    _ticketText = std::move(ticket);
  }
  // Where a card's button stands; empty when the card has none.
  QRect buttonRect(const QRect& cardRect, int row, AppointmentButton which, bool rtl) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 Q_SIGNALS:
  void pressed(int row, corvanta::AppointmentButton which);

 private:
  const AppointmentCardsModel* _model;
  QTimeZone _zone;
  bool _busy = false;
  QString _checkInText;
  QString _ticketText;
};

// The salon's appointments of the day: check a client in, or open the ticket of the visit.
class AppointmentsScreen : public Page {
  Q_OBJECT

 public:
  struct Options {
    Clock now = systemClock();
    QTimeZone zone = QTimeZone::systemTimeZone();
    // Replaces the registry's services (tests).
    std::function<AppointmentServices(ServiceRegistry&)> services;
    // Asks before a visit already cashed is cashed again; the screen's own dialog when unset.
    std::function<QCoro::Task<bool>(QWidget* host, AppStrings strings)> confirmAgain;
  };

  explicit AppointmentsScreen(QWidget* parent = nullptr);
  explicit AppointmentsScreen(Options options, QWidget* parent = nullptr);

  bool isBusy() const { return _busy; }
  // The centre of a card's button in the list's viewport, for a tap; null when it has none.
  QPoint buttonCentre(int row, AppointmentButton which) const;
  QListView* list() const { return _list; }
  const AppointmentCardsModel* model() const { return _model; }

 protected:
  void joined(ServiceRegistry& registry) override;
  void retranslate(const AppStrings& strings) override;
  void disposed() override;

 private:
  bool _open() const { return !_gone && registry(); }
  void _refreshList();
  // Watches the day of now; again only when the day has changed.
  void _watchDay();
  void _setBusy(bool busy);
  QCoro::Task<> _refresh();
  QCoro::Task<> _checkIn(int64_t id);
  QCoro::Task<> _openTicket(Appointment appointment);

  Options _options;
  AppointmentServices _services;
  bool _busy = false;
  bool _gone = false;

  LiveQuery<std::vector<Appointment>>* _query = nullptr;
  // The day the list shows, and the timer that moves it on at midnight.
  QDateTime _dayStart;
  QTimer* _dayTimer = nullptr;
  AppBar* _bar = nullptr;
  QToolButton* _syncButton = nullptr;
  QStackedWidget* _stack = nullptr;
  QProgressBar* _progress = nullptr;
  QLabel* _empty = nullptr;
  QListView* _list = nullptr;
  AppointmentCardsModel* _model = nullptr;
  AppointmentCardDelegate* _delegate = nullptr;
};

}  // namespace corvanta
