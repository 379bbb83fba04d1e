#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <optional>

namespace corvanta {

// Whole seconds since 1970 UTC, the sub-second part dropped toward zero.
int64_t toUnixSeconds(const QDateTime& time);
// The instant of those seconds, in UTC: reading a time costs no look-up of the till's zone.
// Times stay in UTC inside; a screen or a ticket turns the ones it shows into local time.
QDateTime fromUnixSeconds(int64_t seconds);

// "2024-05-01T10:15:30.123Z": the one UTC text form of event payloads.
QString utcIsoText(const QDateTime& time);

// An ISO-8601 date-time: "Z" or an offset, with or without a fraction; a text without a zone is
// the terminal's local time; a blank may stand for the "T". Anything else is no time.
std::optional<QDateTime> parseIsoTime(const QString& text);

}  // namespace corvanta
