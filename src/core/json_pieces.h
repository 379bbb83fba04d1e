#pragma once

#include <QByteArray>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace corvanta {

// parseJsonLinear of a large text, the long lists of its top-level object parsed in pieces on up
// to `threads` threads at once. The result is the same as Json::parse's, duplicate keys included;
// anything the quick split cannot follow, and every error, goes through parseJsonLinear whole,
// so the errors are the parser's own too. The caller checks the nesting first.
Json parseJsonInPieces(const char* first, const char* last, int threads);

// A large object's text whose one long list is read an element at a time, so the whole value is
// never held parsed. The text is checked whole first, the list's elements by a pass that builds
// nothing; the rest of the object is parsed then, the list's elements each when asked for.
// Together they give what parseJsonLinear gives, duplicate keys included. The caller checks the
// nesting first.
class JsonListText {
 public:
  // Throws the parser's own parse_error on malformed text. The list's elements are checked on up
  // to `threads` threads at once.
  JsonListText(QByteArray text, std::string_view listKey, int threads = 1);

  // The value with the list's elements left out: a list under the key reads as empty, anything
  // else there as it stands.
  const Json& rest() const { return _rest; }
  Json takeRest() { return std::move(_rest); }
  size_t size() const { return _elements.size(); }
  Json element(size_t i) const;

 private:
  QByteArray _text;
  std::vector<std::pair<qsizetype, qsizetype>> _elements;  // places in the text
  Json _rest;
};

}  // namespace corvanta
