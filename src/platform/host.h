#pragma once

// The program's start-up steps on Windows; nothing elsewhere. Without Qt: the Windows probe
// links it on its own.
#include <cstdint>

namespace corvanta::host {

// Standard output and error go to the console of the program that started the till; started
// under a debugger without one, to a console of its own. Otherwise nothing is shown of them.
void attachConsole();

// COM for the calling thread as a single-threaded apartment, for as long as this lives. A
// failed start is ignored (and then not ended).
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool _started = false;
};

// The window's frame, dark or light after the user's app theme; a theme value that cannot be
// read as a number changes nothing. `window` is the native window handle.
void applyTitleBarTheme(std::uintptr_t window);

// For a native event filter: `message` (the platform's message) tells `window` that the
// colours changed; the frame then follows the theme again. True when it was that message.
bool followThemeChange(const void* message, std::uintptr_t window);

}  // namespace corvanta::host
