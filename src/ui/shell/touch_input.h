#pragma once

#include <chrono>

#include "core/clock.h"

class QAbstractScrollArea;
class QApplication;
class QWidget;

namespace corvanta::touch {

// How long after a dialog or a page went a press at the place of the last one still belongs to
// the tap that closed it.
inline constexpr std::chrono::milliseconds kCloseGuard{300};
// How far apart two presses of one double tap land, at most.
inline constexpr int kTapDistance = 48;
// How long after a dialog opened a press on it is still too soon to be meant for it.
inline constexpr std::chrono::milliseconds kOpenGuard{300};
// A double tap's second press comes at most this long after the first.
inline constexpr std::chrono::milliseconds kDoubleTap{500};

// The application's one input guard, installed once (the theme does it):
// - a press sequence that began on an open dialog never reaches what lies beneath it, and a
//   press within kCloseGuard of a dialog or a page closing, at the place of the press before it
//   and as soon after it as a double click's second press, goes nowhere (the rest of a double
//   tap on a closing button);
// - a drop-down or a number box takes the wheel only once it has the focus;
// - every scroll area and item view scrolls by a finger drag (enableDragScrolling).
void install(QApplication& application);

// A dialog or a page left `window`: the guard above starts counting.
void overlayClosed(QWidget* window);
// `dialog` has just been shown: the guard above keeps the rest of the opening tap off it.
void overlayOpened(QWidget* dialog);
// The time the guard counts a dialog's first moments by, beside the input events' own stamps
// (tests move it); null puts the steady clock back.
void setClock(SteadyClock clock);

// Scrolls `area` by a drag of the finger (or of the mouse with its button held), with a flick;
// a drag never becomes a tap. Its bars show only while there is something to scroll.
void enableDragScrolling(QAbstractScrollArea* area);

}  // namespace corvanta::touch
