#include "print/escpos_renderer.h"

#include <algorithm>

namespace corvanta {

int clampDots(int dots) { return std::clamp(dots, 8, 2048); }

EscPosRenderer::EscPosRenderer(int dots, Clock clock)
    : _dots(clampDots(dots)), _clock(std::move(clock)) {}

int EscPosRenderer::columns() const { return std::max(20, _dots / 12); }

QByteArray EscPosRenderer::render(const Json&) const { return QByteArray("\x1b@", 2); }

QByteArray EscPosRenderer::render(const Json& ticket, int dots) {
  return EscPosRenderer(dots).render(ticket);
}

QCoro::Task<QByteArray> EscPosRenderer::renderAsync(Json ticket, int dots, Clock clock) {
  co_return EscPosRenderer(dots, std::move(clock)).render(ticket);
}

QByteArray EscPosRenderer::drawerPulse() { return QByteArray("\x1b@\x1bp\x00\x19\xfa", 7); }

}  // namespace corvanta
