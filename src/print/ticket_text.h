#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

#include "core/json_text.h"

// The text rules every printed ticket shares: folding to printable ASCII, columns, wrapping,
// two-sided lines, amounts and dates. Functions of their arguments only.
namespace corvanta::ticket_text {

// ESC/POS command bytes.
inline constexpr char kEsc = 0x1b;
inline constexpr char kGs = 0x1d;
inline constexpr char kLf = 0x0a;

// Text columns of a printer `dots` wide: dots / 12, never fewer than 20.
int columnsFor(int dots);

// Folds by code point: the accented Latin letters, curly quotes and dashes of the folding table
// become their ASCII forms, other printable ASCII stays, everything else (controls, tabs, line
// breaks, other scripts, lone surrogates) is dropped. Every result character is one byte.
QByteArray ascii(QStringView text);

// A member as the text it is: a string as itself, null or absent as "", a number or a bool as
// JSON writes it, a list or map as its compact JSON.
QString valueText(const Json* value);
// A member of a map, or nullptr when absent.
const Json* member(const Json& map, const char* key);
// The member folded to ASCII.
QByteArray asciiOf(const Json& map, const char* key);

// Words of `text` (folded, split at runs of blanks) joined into lines of at most `width`
// characters; a longer word stands alone, unbroken.
std::vector<QByteArray> wrapAt(QStringView text, int width);
// A header or footer: trimmed, split at line breaks, each piece trimmed and wrapped; blank
// pieces vanish.
std::vector<QByteArray> customLines(const Json* value, int width);

// Label on the left, value on the right, `width` wide, then LF. The value is never shortened:
// the label is cut to leave one space.
QByteArray line(QStringView label, QStringView value, int width);
QByteArray line(const QByteArray& label, const QByteArray& value, int width);
// `width` hyphens, then LF.
QByteArray separator(int width);
// The label, then the words of the value wrapped after it; continuation lines are indented
// by the label's width. Each line ends with LF.
QByteArray paragraph(QStringView label, QStringView value, int width);

// An amount with 2 decimals, "," and groups of three digits: "1 234,50", then " " and the
// currency when there is one. A number or a decimal text; anything else, a non-finite amount or
// one beyond ±10^10 gives "". Halves round away from zero.
QString money(const Json* value, const QString& currency);
QString money(double value, const QString& currency);

// An ISO-8601 date-time as local "dd/MM/yyyy HH:mm"; a text that is no time prints as itself,
// folded; absent gives "".
QString formatDate(const Json* value);
QString formatLocal(const QDateTime& time);

// Printer bytes carried as base64; absent, empty, not a text or undecodable gives none.
QByteArray raster(const Json* value);

// n line feeds, none below 1, at most kMaxFeeds (a layout's number must not fill the memory).
inline constexpr int kMaxFeeds = 100;
void addFeeds(QByteArray& out, int64_t n);

}  // namespace corvanta::ticket_text
