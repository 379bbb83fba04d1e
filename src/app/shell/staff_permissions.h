#pragma once

#include <QString>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

// Whether the signed-in staff map grants `permission`: its "can_<permission>" decides when
// present and not null (only the boolean true grants), else its "permissions" list.
bool hasStaffPermission(const std::optional<Json>& staff, const QString& permission);

}  // namespace corvanta
