#include "app/shell/staff_permissions.h"

namespace corvanta {

bool hasStaffPermission(const std::optional<Json>& staff, const QString& permission) {
  if (!staff || !staff->is_object()) return false;
  const std::string name = utf8(permission);
  const auto flag = staff->find("can_" + name);
  if (flag != staff->end() && !flag->is_null()) return flag->is_boolean() && flag->get<bool>();
  const auto list = staff->find("permissions");
  if (list == staff->end() || !list->is_array()) return false;
  for (const Json& entry : *list) {
    if (entry.is_string() && entry.get<std::string>() == name) return true;
  }
  return false;
}

}  // namespace corvanta
