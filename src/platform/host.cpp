#include "platform/host.h"

// Outside Windows the desktop gives the console, the apartment and the frame.
namespace corvanta::host {

void attachConsole() {}

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

void applyTitleBarTheme(std::uintptr_t) {}

bool followThemeChange(const void*, std::uintptr_t) { return false; }

}  // namespace corvanta::host
