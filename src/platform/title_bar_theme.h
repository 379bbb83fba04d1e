#pragma once

#include <QObject>

namespace corvanta {

// Keeps the frame of `window` (a native window handle) in the user's dark or light app theme: now,
// and again each time the desktop tells of a colour change, for as long as `owner` lives. Nothing
// outside Windows.
void followTitleBarTheme(QObject* owner, quintptr window);

}  // namespace corvanta
