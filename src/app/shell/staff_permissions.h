#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/json_text.h"

namespace corvanta {

// Whether the signed-in staff map grants `permission`: its "can_<permission>" decides when
// present and not null (only the boolean true grants), else its "permissions" list, else (no
// list) whether its role is one of `roles`.
bool hasStaffPermission(const std::optional<Json>& staff, const QString& permission,
                        const QStringList& roles = {});

// The staff map's "role"; empty when it has none.
QString staffRole(const std::optional<Json>& staff);

// Whether the staff map's `key` is the boolean true.
bool staffFlagIsTrue(const std::optional<Json>& staff, const char* key);

// Whether the staff map's "permissions" list holds `name`; nothing when it has no list.
std::optional<bool> staffListedPermission(const std::optional<Json>& staff, const char* name);

}  // namespace corvanta
