#pragma once

#include <QString>

// The ten kinds of event the till queues for the server.
namespace corvanta::events {

inline const QString kOrderCreated = QStringLiteral("order.created");
inline const QString kOrderPaid = QStringLiteral("order.paid");
inline const QString kOrderSplit = QStringLiteral("order.split");
inline const QString kOrderMerged = QStringLiteral("order.merged");
inline const QString kDayOpened = QStringLiteral("day.opened");
inline const QString kSessionOpened = QStringLiteral("session.opened");
inline const QString kSessionClosed = QStringLiteral("session.closed");
inline const QString kDayClosed = QStringLiteral("day.closed");
inline const QString kAppointmentCheckedIn = QStringLiteral("appointment.checked_in");
inline const QString kAppointmentCompleted = QStringLiteral("appointment.completed");

}  // namespace corvanta::events

// The states of an outbox row: waiting (or retrying), taken by the server, given up on.
namespace corvanta::outboxStatus {

inline const QString kPending = QStringLiteral("pending");
inline const QString kApplied = QStringLiteral("applied");
inline const QString kFailed = QStringLiteral("failed");

}  // namespace corvanta::outboxStatus
