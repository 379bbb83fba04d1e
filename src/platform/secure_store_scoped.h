#pragma once

#include <QString>
#include <memory>

#include "platform/secure_store.h"

namespace corvanta {

// The entries of `inner` under a name of their own: "<scope>/<name>". With an empty scope the
// names stay as they are (and so does every entry already stored).
std::shared_ptr<SecureStore> scopedSecureStore(std::shared_ptr<SecureStore> inner, QString scope);

}  // namespace corvanta
