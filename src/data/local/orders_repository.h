#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/errors.h"
#include "data/local/cart_line.h"
#include "data/local/order_rules.h"
#include "data/local/outbox_repository.h"
#include "data/local/pos_database.h"

namespace corvanta {

// How an order was paid: the method, its cash and card parts, and a foreign currency when the
// client paid in one.
struct PaymentDetails {
  std::optional<QString> paymentMethod;
  int64_t cashCents = 0;
  int64_t cardCents = 0;
  std::optional<QString> paidCurrency;
  std::optional<double> paidAmount;
  std::optional<double> exchangeRate;
};

// Where a sale is delivered: the method chosen at the till and the recipient. The till sets no
// fee of its own; one the server adds comes back with the pull.
struct OrderDelivery {
  std::optional<int64_t> methodId;
  std::optional<QString> methodKey;
  std::optional<QString> methodName;
  std::optional<QString> customerName;
  std::optional<QString> phone;
  std::optional<QString> address;
  bool isEmpty() const {
    return !methodId && !methodKey && !methodName && !customerName && !phone && !address;
  }
};

// The stored cart a sale came from, written back emptied in the sale's own transaction: a crash
// right after the commit never brings the sold lines back.
struct StoredCart {
  QString key;
  QString value;
};

// A sale to record: paid at checkout, or held unpaid (no payment details).
struct NewOrder {
  std::optional<int64_t> customerId;
  std::optional<QString> customerName;
  std::optional<QString> customerPhone;
  std::vector<CartLine> lines;
  bool marketingConsent = false;
  std::optional<int64_t> menuId;
  QString paymentStatus;
  std::optional<int64_t> reservationId;
  std::optional<int64_t> tableId;
  std::optional<int64_t> waiterId;
  PaymentDetails payment;
  std::optional<QString> receiptPrintMode;
  OrderDelivery delivery;
  std::optional<StoredCart> emptiedCart;
};

// The settling of a held order.
struct OrderPayment {
  QString clientUuid;
  PaymentDetails payment;
  QString receiptPrintMode;
  // The order's total the payment was tendered for: the order must still be worth that.
  int64_t tenderedTotalCents = 0;
  // The member taking the payment: it counts in their session (the order's member when none).
  std::optional<int64_t> waiterId;
  // The money is already taken: an order the last pull shows settled, merged or cancelled
  // elsewhere is paid here all the same, at the total tendered, in conflict with the salon.
  bool keepIfTakenElsewhere = false;
  // The lines as they stood when the payment was tendered: a payment kept in conflict keeps the
  // lines it was taken for when a pull replaced them meanwhile.
  std::optional<std::vector<OrderItem>> tenderedLines;
};

// A settling refused because the order's total is no longer the one tendered for (a pull or
// another till changed it meanwhile): the payment has to be taken again on the new total.
class OrderChangedError : public StateError {
 public:
  OrderChangedError(int64_t tenderedCents, int64_t totalCents)
      : StateError(QStringLiteral("The order's total changed from %1 to %2 cents")
                       .arg(tenderedCents)
                       .arg(totalCents)) {}
};

// What a closing keeps, written in the closing's own transaction: the report as it was shown
// (a reprint prints it) and, when this till prints it, its print job (a crash right after the
// closing still prints it once, from the queue).
struct KeptReport {
  Json report;
  std::optional<QString> printType;
  std::optional<Json> printTicket;
};

// Every change staff make to orders, sessions and business days, each stored with its event.
// Each public operation is one unit of work; the `...In` forms run inside a caller's unit.
class OrdersRepository {
 public:
  OrdersRepository(PosDatabase& db, OutboxRepository& outbox, QString terminalUuid,
                   std::function<QString()> newUuid = {});

  // With `completedAppointment`, that appointment is marked completed with its event in the
  // same transaction, so a paid sale never stands without it.
  QCoro::Task<QString> createOrder(NewOrder sale,
                                   std::optional<int64_t> completedAppointment = std::nullopt);
  // Marks the appointment a paid sale came from completed, with its event.
  QCoro::Task<> completeAppointment(int64_t reservationId);
  // Marks the client of an appointment seated, with its event, in one transaction.
  QCoro::Task<> checkInAppointment(int64_t id);

  // A day or session whose closing still waits in the outbox, or was taken by the server but its
  // row does not read closed yet, counts as closed here, and a day's closing also closes the
  // sessions opened before it: the next opening or sale starts new ones. An opening the server
  // took counts as open until its row arrives.
  QCoro::Task<> ensureShiftOpen(int64_t waiterId);
  QCoro::Task<> closeShift(bool printReport, int64_t waiterId);
  // Close exactly the session or day named, as it was summed and shown: false, with nothing
  // queued, when it was closed meanwhile (its row reads closed, or a closing of it waits).
  // A session id the till has no row for is still closed.
  QCoro::Task<bool> closeSession(orders::SessionRef session, int64_t waiterId, bool printReport,
                                 std::optional<KeptReport> kept = std::nullopt);
  QCoro::Task<bool> closeSessionById(int64_t waiterId, int64_t sessionId);
  QCoro::Task<> closeDay(bool printReport);
  QCoro::Task<bool> closeDayByUuid(QString clientUuid, bool printReport = false,
                                   std::optional<KeptReport> kept = std::nullopt);
  QCoro::Task<std::optional<QString>> openDayClientUuid();
  // Keeps a closing's report, with its print job when it has one; answers the report's row id.
  int64_t keepReportIn(Connection& c, const KeptReport& kept, const char* kind,
                       const std::optional<QString>& dayUuid,
                       const orders::SessionRef& session) const;
  QDateTime now() const;
  // The member's open session: the newest open row, else the newest pending opening.
  QCoro::Task<orders::SessionRef> currentSession(int64_t waiterId);
  QCoro::Task<> payOrder(OrderPayment payment);
  QCoro::Task<QString> splitOrder(std::vector<CartLine> lines, QString sourceClientUuid,
                                  std::optional<int64_t> tableId);
  QCoro::Task<> mergeOrders(std::vector<QString> sourceClientUuids, std::optional<int64_t> tableId,
                            QString targetClientUuid);

  // How long an opening or closing the server took stands in for its row while the pull has not
  // brought it. The pull after a push normally does at once; this spans pulls that keep failing.
  static constexpr qint64 kAcceptedShiftSeconds = 24 * 3600;
  // The server put the day opened as `from` in the day `to`: this till's orders and pending
  // closings follow it.
  static void followDayIn(Connection& c, const PosDatabase& db, const QString& from,
                          const QString& to);
  // Each accepted opening whose result named a row ("subject_id") that is here under another
  // client UUID follows that row, as followDayIn does (for a session: its orders and pending
  // closings), and is then counted as arrived.
  static void followAcceptedOpeningsIn(Connection& c, const PosDatabase& db, const QDateTime& now);
  // Those of `days` this till counts as closed: their rows read closed, or their closing waits
  // in the outbox or was taken lately (the look-back of the openings and closings).
  static QSet<QString> closedDaysIn(Connection& c, const PosDatabase& db,
                                    const std::vector<QString>& days, const QDateTime& now);

  void createOrderIn(Connection& c, const NewOrder& sale, const QString& clientUuid) const;
  void completeAppointmentIn(Connection& c, int64_t reservationId) const;
  void ensureShiftOpenIn(Connection& c, int64_t waiterId) const;
  std::optional<QString> openDayClientUuidIn(Connection& c) const;
  orders::SessionRef currentSessionIn(Connection& c, int64_t waiterId) const;
  void payOrderIn(Connection& c, const OrderPayment& payment) const;
  void splitOrderIn(Connection& c, const std::vector<CartLine>& lines,
                    const QString& sourceClientUuid, std::optional<int64_t> tableId,
                    const QString& newClientUuid) const;
  void mergeOrdersIn(Connection& c, const std::vector<QString>& sources,
                     std::optional<int64_t> tableId, const QString& targetClientUuid) const;

 private:
  // The open day and the member's open session as this till counts them.
  struct Shift {
    bool hasDay = false;
    std::optional<QString> dayUuid;
    orders::SessionRef session;
    // The member's newest pending opening that no closing waits for.
    std::optional<QString> pendingSession;
    // Only closed ones were found: a closing waits in the outbox.
    bool dayClosed = false;
    bool sessionClosed = false;
  };
  Shift _shiftIn(Connection& c, std::optional<int64_t> waiterId) const;
  // The same, with the openings of a missing day and session (for a member) queued first.
  Shift _openShiftIn(Connection& c, std::optional<int64_t> waiterId) const;
  // The day and session a payment is taken in: the order's paid-in columns, the event's members.
  static void _stampPaidIn(OrdersCompanion& row, const Shift& shift);
  // Where the sale was made: the day and session it counts in.
  static void _putMadeIn(Json& payload, const Shift& shift);
  // Where and by whom the payment was taken: this till, its session and day.
  void _putPaidIn(Json& payload, const Shift& shift) const;
  QString _queueDayOpeningIn(Connection& c) const;
  QString _queueSessionOpeningIn(Connection& c, int64_t waiterId) const;
  bool _closeDayIn(Connection& c, const QString& clientUuid, bool printReport) const;
  bool _sessionClosedIn(Connection& c, const orders::SessionRef& session) const;
  QString _nextLocalNumber(Connection& c) const;
  // A payment kept in conflict: the lines it was tendered for, back over those a pull brought.
  void _restoreTenderedLinesIn(Connection& c, const Order& order,
                               const std::vector<OrderItem>& tendered,
                               int64_t tenderedTotalCents) const;
  // `amounts`, when given, are the lines' own totals; else each is its price × quantity.
  void _insertLines(Connection& c, const QString& orderUuid, const std::vector<CartLine>& lines,
                    const std::vector<int64_t>& amounts = {}) const;
  // What one moved line took: its amount, the unit price of the row it came from, how many.
  struct MovedLine {
    int64_t amountCents = 0;
    std::optional<int64_t> unitPriceCents;
    int64_t quantity = 0;  // all of a weighed row, whatever was asked
    std::optional<QString> comment;
  };
  // What each line takes of the source's rows, written nowhere.
  std::vector<MovedLine> _linesToMove(Connection& c, const QString& sourceClientUuid,
                                      const std::vector<CartLine>& lines) const;
  // Splitting and merging move unpaid lines only: a paid or no longer live order throws.
  static void _requireOpenForPayment(const std::optional<Order>& order);
  QString _now() const;

  PosDatabase& _db;
  OutboxRepository& _outbox;
  QString _terminalUuid;
  std::function<QString()> _newUuid;
};

}  // namespace corvanta
