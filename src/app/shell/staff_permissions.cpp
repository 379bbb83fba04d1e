/*
 * Answers what a staff session allows by reading its JSON map without changing it. A missing
 * session, a map that is no object or a value of the wrong type counts as absent or as a refusal.
 */
#include "app/shell/staff_permissions.h"

#include <algorithm>

namespace corvanta {

namespace {

// The pointer leads into `staff` and is valid only while that map lives unchanged.
const Json* _member(const std::optional<Json>& staff, const char* key) {
  if (!staff || !staff->is_object()) return nullptr;
  const auto it = staff->find(key);
  return it == staff->end() ? nullptr : &*it;
}

}  // namespace

bool hasStaffPermission(const std::optional<Json>& staff, const QString& permission,
                        const QStringList& roles) {
  if (!staff || !staff->is_object()) return false;
  const std::string name = utf8(permission);
  const Json* flag = _member(staff, ("can_" + name).c_str());
  // A flag of the wrong type refuses: "can_refund": 1 gives false even with "refund" listed.
  if (flag && !flag->is_null()) return flag->is_boolean() && flag->get<bool>();
  // An empty list still decides, with false; the roles are not asked.
  if (const std::optional<bool> listed = staffListedPermission(staff, name.c_str())) return *listed;
  return roles.contains(staffRole(staff));
}

QString staffRole(const std::optional<Json>& staff) {
  const Json* role = _member(staff, "role");
  return role && role->is_string() ? fromUtf8(role->get<std::string>()) : QString();
}

bool staffFlagIsTrue(const std::optional<Json>& staff, const char* key) {
  const Json* value = _member(staff, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<bool> staffListedPermission(const std::optional<Json>& staff, const char* name) {
  const Json* list = _member(staff, "permissions");
  if (!list || !list->is_array()) return std::nullopt;
  return std::any_of(list->begin(), list->end(), [name](const Json& entry) {
    return entry.is_string() && entry.get<std::string>() == name;
  });
}

}  // namespace corvanta
