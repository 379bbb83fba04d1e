#pragma once

#include "core/json_text.h"

namespace corvanta {

// Json::parse of a large text, the long lists of its top-level object parsed in pieces on up to
// `threads` threads at once. The result is the same as Json::parse's, duplicate keys included;
// anything the quick split cannot follow, and every error, goes through Json::parse whole, so
// the errors are its own too. The caller checks the nesting first, as for Json::parse.
Json parseJsonInPieces(const char* first, const char* last, int threads);

}  // namespace corvanta
