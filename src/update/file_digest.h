#pragma once

#include <QString>
#include <optional>

namespace corvanta {

class HeldFile;

// The SHA-256 of the rest of the file, as 64 lower-case hex digits; none on a read error.
std::optional<QString> sha256Hex(HeldFile& file);

}  // namespace corvanta
