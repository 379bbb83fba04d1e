#pragma once

#include <QCoro/QCoroTask>

namespace corvanta {

class Page;

// Signs the staff member out of `page`, keeps "orders" as the screen to resume, then leaves only
// the sign-in screen; true then. A page that left the stack meanwhile (the idle gate showed the
// sign-in already) replaces nothing: false.
QCoro::Task<bool> signOutFrom(Page* page);

}  // namespace corvanta
