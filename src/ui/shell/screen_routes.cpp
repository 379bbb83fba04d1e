/*
 * Keeps one route table, built on the first call and shared by reference.
 */
#include "ui/shell/screen_routes.h"

namespace corvanta {

ScreenRoutes& screenRoutes() {
  static ScreenRoutes routes = makeScreenRoutes();
  return routes;
}

}  // namespace corvanta
