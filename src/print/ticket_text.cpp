#include "print/ticket_text.h"

#include <algorithm>
#include <cmath>

#include "core/time_text.h"

namespace corvanta::ticket_text {

namespace {

// U+00C0..U+00FF; 0 drops the letter (Æ, Ð, ×, Ø, Þ, ß and their lower-case forms, ÷).
constexpr char kLatin1Folds[65] =
    "AAAAAA\0CEEEEIIII\0NOOOOO\0\0UUUUY\0\0"
    "aaaaaa\0ceeeeiiii\0nooooo\0\0uuuuy\0y";

char foldCodePoint(char32_t c) {
  if (c >= 0x20 && c <= 0x7e) return static_cast<char>(c);
  if (c >= 0xc0 && c <= 0xff) return kLatin1Folds[c - 0xc0];
  switch (c) {
    case 0x2018:
    case 0x2019:
      return '\'';
    case 0x201c:
    case 0x201d:
      return '"';
    case 0x2013:
    case 0x2014:
      return '-';
    default:
      return 0;
  }
}

// A word wider than `width` in pieces of at most `width`, each ending after its last comma,
// hyphen or slash when it has one ("Batouta,Casablanca,Maroc"): a line never runs past the
// paper, where a printer would cut it or break it anywhere.
std::vector<QByteArray> piecesOf(const QByteArray& word, int width) {
  std::vector<QByteArray> out;
  const qsizetype step = std::max(1, width);
  qsizetype at = 0;
  while (word.size() - at > step) {
    qsizetype end = at + step;
    // After a comma or a hyphen in the piece's second half, else where the line ends.
    for (qsizetype i = end - 1; i > at + step / 2; --i) {
      const char c = word.at(i);
      if (c == ',' || c == '-' || c == '/' || c == ';') {
        end = i + 1;
        break;
      }
    }
    out.push_back(word.mid(at, end - at));
    at = end;
  }
  out.push_back(word.mid(at));
  return out;
}

std::vector<QByteArray> words(const QByteArray& folded) {
  std::vector<QByteArray> out;
  qsizetype start = -1;
  for (qsizetype i = 0; i <= folded.size(); ++i) {
    const bool blank = i == folded.size() || folded.at(i) == ' ';
    if (blank && start >= 0) {
      out.push_back(folded.mid(start, i - start));
      start = -1;
    } else if (!blank && start < 0) {
      start = i;
    }
  }
  return out;
}

// The exact cents of a finite amount, halves away from zero. |value| ≤ 10^10, so value × 100
// and the cents are exact in a double, and the product's rounding error decides a tie.
int64_t roundedCents(double value) {
  const double product = value * 100.0;
  const double error = std::fma(value, 100.0, -product);
  double cents = std::round(product);
  if (std::fabs(product - std::trunc(product)) == 0.5 && error != 0.0) {
    // The true product lies just inside or just beyond the tie.
    const bool beyond = (product > 0) == (error > 0);
    cents = beyond ? std::round(product) : std::trunc(product);
  }
  return static_cast<int64_t>(cents);
}

}  // namespace

int columnsFor(int dots) { return std::max(20, dots / 12); }

QByteArray ascii(QStringView text) {
  QByteArray out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t c = text[i].unicode();
    // A pair is one code point; a lone surrogate is dropped like any other non-ASCII one.
    if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
      ++i;
    }
    if (const char folded = foldCodePoint(c)) out.append(folded);
  }
  return out;
}

QString valueText(const Json* value) {
  if (!value || value->is_null()) return {};
  if (value->is_string()) return fromUtf8(value->get_ref<const std::string&>());
  return fromUtf8(value->dump(-1, ' ', false, Json::error_handler_t::replace));
}

const Json* member(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

QByteArray asciiOf(const Json& map, const char* key) { return ascii(valueText(member(map, key))); }

namespace {

// Stands for a no-break space while the words are cut: it is no blank to words().
constexpr char kJoin = '\x1f';

// The folded text, each no-break space (between an amount's digit groups and before its
// currency) kept as kJoin so that what it joins stays on one line.
QByteArray _foldedKeepingJoins(QStringView text) {
  QByteArray out;
  qsizetype from = 0;
  for (qsizetype i = 0; i <= text.size(); ++i) {
    const bool join = i < text.size() && (text[i] == QChar(0x00A0) || text[i] == QChar(0x202F));
    if (!join && i < text.size()) continue;
    out.append(ascii(text.mid(from, i - from)));
    if (join) out.append(kJoin);
    from = i + 1;
  }
  return out;
}

}  // namespace

std::vector<QByteArray> wrapAt(QStringView text, int width) {
  std::vector<QByteArray> lines;
  QByteArray current;
  for (const QByteArray& whole : words(_foldedKeepingJoins(text))) {
    // The pieces of a broken word each fill a line of their own.
    const std::vector<QByteArray> pieces = piecesOf(whole, width);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const QByteArray& word = pieces[i];
      if (current.isEmpty()) {
        current = word;
      } else if (i > 0 || current.size() + 1 + word.size() > width) {
        lines.push_back(current);
        current = word;
      } else {
        current.append(' ').append(word);
      }
    }
  }
  if (!current.isEmpty()) lines.push_back(current);
  for (QByteArray& l : lines) l.replace(kJoin, ' ');
  return lines;
}

std::vector<QByteArray> customLines(const Json* value, int width) {
  std::vector<QByteArray> lines;
  const QString text = valueText(value).trimmed();
  if (text.isEmpty()) return lines;
  // LF and CR LF both end a piece; the CR goes with the trim.
  for (const QStringView piece : QStringView(text).split(u'\n')) {
    for (QByteArray& l : wrapAt(piece.trimmed(), width)) lines.push_back(std::move(l));
  }
  return lines;
}

QByteArray line(const QByteArray& label, const QByteArray& value, int width) {
  QByteArray l = label;
  qsizetype gap = width - l.size() - value.size();
  if (gap < 1) {
    const qsizetype keep = std::clamp<qsizetype>(width - value.size() - 1, 0, l.size());
    l.truncate(keep);
    gap = 1;
  }
  QByteArray out;
  out.reserve(l.size() + gap + value.size() + 1);
  out.append(l).append(gap, ' ').append(value).append(kLf);
  return out;
}

QByteArray line(QStringView label, QStringView value, int width) {
  return line(ascii(label), ascii(value), width);
}

QByteArray separator(int width) {
  QByteArray out(width, '-');
  out.append(kLf);
  return out;
}

QByteArray paragraph(QStringView label, QStringView value, int width) {
  const QByteArray prefix = ascii(label);
  const QByteArray indent(prefix.size(), ' ');
  QByteArray out;
  QByteArray current = prefix;
  // Under the label; on paper narrower than the label and a few letters, from the edge.
  const QByteArray under = indent.size() + 8 <= width ? indent : QByteArray();
  for (const QByteArray& whole : words(ascii(value))) {
    const std::vector<QByteArray> pieces = piecesOf(whole, width - int(under.size()));
    for (size_t i = 0; i < pieces.size(); ++i) {
      const QByteArray& word = pieces[i];
      const QByteArray candidate = current == prefix ? prefix + word : current + ' ' + word;
      if ((i > 0 || candidate.size() > width) && current.trimmed().size() > 0) {
        out.append(current).append(kLf);
        current = under + word;
      } else {
        current = candidate;
      }
    }
  }
  if (!current.isEmpty()) out.append(current).append(kLf);
  return out;
}

QString money(double value, const QString& currency) {
  if (!std::isfinite(value) || std::fabs(value) > 1e10) return {};
  const int64_t cents = roundedCents(value);
  const QString digits = QString::number(cents < 0 ? -cents / 100 : cents / 100);
  QString out;
  out.reserve(digits.size() * 4 / 3 + 8 + currency.size());
  if (cents < 0) out.append(u'-');
  for (qsizetype i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.append(u' ');
    out.append(digits.at(i));
  }
  const int64_t fraction = (cents < 0 ? -cents : cents) % 100;
  out.append(u',')
      .append(QChar(static_cast<char16_t>(u'0' + fraction / 10)))
      .append(QChar(static_cast<char16_t>(u'0' + fraction % 10)));
  if (!currency.isEmpty()) out.append(u' ').append(currency);
  return out;
}

QString money(const Json* value, const QString& currency) {
  if (!value || value->is_null()) return {};
  if (value->is_number()) return money(value->get<double>(), currency);
  bool ok = false;
  const double parsed = valueText(value).toDouble(&ok);
  return ok ? money(parsed, currency) : QString();
}

QString formatLocal(const QDateTime& time) {
  const QDateTime local = time.toLocalTime();
  const QDate d = local.date();
  const QTime t = local.time();
  return QString::asprintf("%02d/%02d/%d %02d:%02d", d.day(), d.month(), d.year(), t.hour(),
                           t.minute());
}

QString formatDate(const Json* value) {
  if (!value || value->is_null()) return {};
  const QString text = valueText(value);
  if (const auto time = parseIsoTime(text)) return formatLocal(*time);
  return QString::fromLatin1(ascii(text));
}

QByteArray raster(const Json* value) {
  if (!value || !value->is_string()) return {};
  const std::string& text = value->get_ref<const std::string&>();
  if (text.empty()) return {};
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {};
  return std::move(decoded.decoded);
}

void addFeeds(QByteArray& out, int64_t n) {
  if (n > 0) out.append(static_cast<qsizetype>(std::min<int64_t>(n, kMaxFeeds)), kLf);
}

}  // namespace corvanta::ticket_text
