#include "core/json_pieces.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvanta {

namespace {

// A list shorter than this is parsed as one value.
constexpr std::ptrdiff_t kSplitBytes = 64 * 1024;

struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;
  std::ptrdiff_t size() const { return end - begin; }
};

const char* _skipBlanks(const char* c, const char* last) {
  while (c < last && (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r')) ++c;
  return c;
}

// Past the closing quote of the string opening at `c`, or null.
const char* _stringEnd(const char* c, const char* last) {
  for (++c; c < last; ++c) {
    if (*c == '\\') {
      ++c;
    } else if (*c == '"') {
      return c + 1;
    }
  }
  return nullptr;
}

// Past the value starting at `c`, or null. Brackets are only counted: a piece that does not
// balance fails its own parse, which sends the whole text to one parse.
const char* _valueEnd(const char* c, const char* last) {
  if (c >= last) return nullptr;
  if (*c == '"') return _stringEnd(c, last);
  if (*c == '{' || *c == '[') {
    int depth = 0;
    while (c < last) {
      if (*c == '"') {
        c = _stringEnd(c, last);
        if (!c) return nullptr;
        continue;
      }
      if (*c == '{' || *c == '[') {
        ++depth;
      } else if ((*c == '}' || *c == ']') && --depth == 0) {
        return c + 1;
      }
      ++c;
    }
    return nullptr;
  }
  while (c < last && *c != ',' && *c != '}' && *c != ']' && *c != ' ' && *c != '\t' && *c != '\n' &&
         *c != '\r') {
    ++c;
  }
  return c;
}

struct Member {
  Span key;
  Span value;
  std::vector<Span> pieces;  // for a long list: runs of its elements, in order
};

// The members of the top-level object, or false when the text is not shaped so.
bool _members(const char* first, const char* last, std::vector<Member>& out) {
  const char* c = _skipBlanks(first, last);
  if (c == last || *c != '{') return false;
  c = _skipBlanks(c + 1, last);
  if (c < last && *c == '}') return _skipBlanks(c + 1, last) == last;
  for (;;) {
    if (c >= last || *c != '"') return false;
    Member m;
    m.key = {c, _stringEnd(c, last)};
    if (!m.key.end) return false;
    c = _skipBlanks(m.key.end, last);
    if (c >= last || *c != ':') return false;
    c = _skipBlanks(c + 1, last);
    m.value = {c, _valueEnd(c, last)};
    if (!m.value.end) return false;
    out.push_back(m);
    c = _skipBlanks(m.value.end, last);
    if (c >= last) return false;
    if (*c == '}') return _skipBlanks(c + 1, last) == last;
    if (*c != ',') return false;
    c = _skipBlanks(c + 1, last);
  }
}

// Runs of about `target` bytes of the list's elements, or false when it is not shaped so.
bool _pieces(const Span& list, std::ptrdiff_t target, std::vector<Span>& out) {
  const char* c = _skipBlanks(list.begin + 1, list.end);
  if (c < list.end && *c == ']') return true;
  Span run{c, c};
  for (;;) {
    const char* end = _valueEnd(c, list.end);
    if (!end) return false;
    run.end = end;
    c = _skipBlanks(end, list.end);
    if (c >= list.end) return false;
    const bool closing = *c == ']';
    if (!closing && *c != ',') return false;
    if (closing || run.size() >= target) {
      out.push_back(run);
      if (closing) return _skipBlanks(c + 1, list.end) == list.end;
      run = {_skipBlanks(c + 1, list.end), nullptr};
    }
    c = _skipBlanks(c + 1, list.end);
  }
}

Json _parseRun(const Span& run) {
  std::string text;
  text.reserve(static_cast<size_t>(run.size()) + 2);
  text.push_back('[');
  text.append(run.begin, run.end);
  text.push_back(']');
  return parseJsonLinear(text.data(), text.data() + text.size());
}

// Builds nothing: the text is only checked, in one pass.
struct Checker {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }
};

}  // namespace

JsonListText::JsonListText(QByteArray text, std::string_view listKey, int threads)
    : _text(std::move(text)) {
  const char* first = _text.constData();
  const char* last = first + _text.size();
  const auto checkWhole = [&] {
    Checker checker;
    Json::sax_parse(first, last, &checker);
  };
  std::vector<Member> members;
  // Not an object, or not shaped as the quick split follows: checked whole, for the parser's own
  // error, and then there is no list to leave out.
  if (!_members(first, last, members)) {
    checkWhole();
    _rest = parseJsonLinear(first, last);
    return;
  }
  try {
    std::vector<std::pair<std::string, Json>> out;
    out.reserve(members.size());
    for (const Member& m : members) {
      Json key = parseJsonLinear(m.key.begin, m.key.end);
      std::string& name = key.get_ref<std::string&>();
      Json value;
      if (name == listKey && *m.value.begin == '[') {
        // A repeated key takes the last value.
        std::vector<Span> each;
        if (!_pieces(m.value, 0, each)) throw std::logic_error("the list did not split");
        _elements.clear();
        _elements.reserve(each.size());
        for (const Span& e : each) _elements.emplace_back(e.begin - first, e.end - first);
        value = Json::array();
      } else {
        if (name == listKey) _elements.clear();
        value = parseJsonLinear(m.value.begin, m.value.end);
      }
      out.emplace_back(std::move(name), std::move(value));
    }
    // The elements checked, a share on each thread; the rest was checked by its parse.
    const size_t shares = std::clamp<size_t>(static_cast<size_t>(std::max(threads, 1)), 1,
                                             std::max<size_t>(_elements.size() / 64, 1));
    std::vector<std::future<void>> checks;
    for (size_t s = 0; s < shares; ++s) {
      checks.push_back(std::async(std::launch::async, [this, first, s, shares] {
        for (size_t i = _elements.size() * s / shares; i < _elements.size() * (s + 1) / shares;
             ++i) {
          Checker checker;
          Json::sax_parse(first + _elements[i].first, first + _elements[i].second, &checker);
        }
      }));
    }
    for (std::future<void>& check : checks) check.get();
    _rest = objectOfMembers(std::move(out));
  } catch (const std::exception&) {
    checkWhole();
    throw;
  }
}

Json JsonListText::element(size_t i) const {
  const char* first = _text.constData();
  return parseJsonLinear(first + _elements[i].first, first + _elements[i].second);
}

Json parseJsonInPieces(const char* first, const char* last, int threads) {
  std::vector<Member> members;
  if (threads < 2 || !_members(first, last, members)) return parseJsonLinear(first, last);
  std::ptrdiff_t listBytes = 0;
  for (const Member& m : members) {
    if (*m.value.begin == '[' && m.value.size() >= kSplitBytes) listBytes += m.value.size();
  }
  if (listBytes == 0) return parseJsonLinear(first, last);
  const std::ptrdiff_t target = std::max<std::ptrdiff_t>(kSplitBytes / 4, listBytes / threads);
  for (Member& m : members) {
    if (*m.value.begin != '[' || m.value.size() < kSplitBytes) continue;
    if (!_pieces(m.value, target, m.pieces)) return parseJsonLinear(first, last);
  }

  try {
    // The runs go to other threads, a few at a time; the rest is parsed here meanwhile.
    std::vector<const Span*> runs;
    for (const Member& m : members) {
      for (const Span& run : m.pieces) runs.push_back(&run);
    }
    std::vector<Json> parsed(runs.size());
    std::vector<std::future<void>> running;
    size_t next = 0;
    const auto startNext = [&] {
      const size_t i = next++;
      running.push_back(
          std::async(std::launch::async, [&parsed, &runs, i] { parsed[i] = _parseRun(*runs[i]); }));
    };
    while (next < runs.size() && running.size() < static_cast<size_t>(threads)) startNext();

    std::vector<Json> wholes(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      if (members[i].pieces.empty()) {
        wholes[i] = parseJsonLinear(members[i].value.begin, members[i].value.end);
      }
    }
    for (size_t done = 0; done < running.size(); ++done) {
      running[done].get();  // rethrows a run's parse error
      if (next < runs.size()) startNext();
    }

    size_t run = 0;
    std::vector<std::pair<std::string, Json>> out;
    out.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      Json key = parseJsonLinear(members[i].key.begin, members[i].key.end);
      Json value;
      if (members[i].pieces.empty()) {
        value = std::move(wholes[i]);
      } else {
        value = Json::array();
        for (size_t p = 0; p < members[i].pieces.size(); ++p, ++run) {
          for (Json& element : parsed[run]) value.push_back(std::move(element));
        }
      }
      out.emplace_back(std::move(key.get_ref<std::string&>()), std::move(value));
    }
    return objectOfMembers(std::move(out));
  } catch (const Json::exception&) {
    return parseJsonLinear(first, last);
  }
}

}  // namespace corvanta
