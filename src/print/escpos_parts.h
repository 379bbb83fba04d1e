#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

#include "core/clock.h"
#include "core/json_text.h"

// The renderers behind EscPosRenderer, one per ticket form, and the kind checks they share.
namespace corvanta::escpos {

// The commands the Latin forms send.
inline constexpr char kInit[] = {0x1b, '@'};
inline constexpr char kCentre[] = {0x1b, 'a', 1};
inline constexpr char kLeft[] = {0x1b, 'a', 0};
inline constexpr char kRight[] = {0x1b, 'a', 2};
inline constexpr char kBigBold[] = {0x1d, '!', 0x11, 0x1b, 'E', 1};
inline constexpr char kNormal[] = {0x1d, '!', 0, 0x1b, 'E', 0};
inline constexpr char kBoldOn[] = {0x1b, 'E', 1};
inline constexpr char kBoldOff[] = {0x1b, 'E', 0};
inline constexpr char kCut[] = {0x1d, 'V', 66, 0};
inline constexpr char kFeedCut[] = {'\n', '\n', '\n', 0x1d, 'V', 66, 0};

template <size_t N>
void put(QByteArray& out, const char (&bytes)[N]) {
  out.append(bytes, N);
}

struct Page {
  int dots;
  int cols;
  const Clock& clock;
};

// The value as a map; anything else reads as an empty map.
const Json& asMap(const Json& value);
// The member as a map; absent or anything else reads as an empty map.
const Json& mapOf(const Json& map, const char* key);
// A list member, nullptr when absent or null; another kind throws TicketRenderException.
const Json* listOf(const Json& map, const char* key);
// A number member truncated toward zero (clamped to ±2^62), nothing when absent or null;
// another kind throws TicketRenderException.
std::optional<int64_t> numberOf(const Json& map, const char* key);
// Exactly the boolean true.
bool isTrue(const Json& map, const char* key);
// Exactly that text.
bool textIs(const Json& map, const char* key, const char* text);

// Throws TicketRenderException once `out` is larger than a ticket may be.
void checkTicketSize(const QByteArray& out);

// "dd/MM/yyyy HH:mm" of the clock's now, in local time.
QString nowText(const Page& page);

QByteArray latinReceipt(const Json& ticket, const Page& page);
QByteArray dayReport(const Json& ticket, const Page& page);
QByteArray sessionReport(const Json& ticket, const Page& page);
QByteArray testPage(const Json& ticket, const Page& page);
QByteArray arabicReceipt(const Json& ticket, const Page& page);
QByteArray arabicTestPage(const Json& ticket, const Page& page);

}  // namespace corvanta::escpos
