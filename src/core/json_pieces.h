#pragma once

#include "core/json_text.h"

namespace corvanta {

// parseJsonLinear of a large text, the long lists of its top-level object parsed in pieces on up
// to `threads` threads at once. The result is the same as Json::parse's, duplicate keys included;
// anything the quick split cannot follow, and every error, goes through parseJsonLinear whole,
// so the errors are the parser's own too. The caller checks the nesting first.
Json parseJsonInPieces(const char* first, const char* last, int threads);

}  // namespace corvanta
