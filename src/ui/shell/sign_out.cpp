/*
 * Signs out, stores the screen to resume, then replaces the whole stack with a sign-in page, in
 * that order. Both awaits let other code run, so the registry and the page are checked again
 * before they are used.
 */
#include "ui/shell/sign_out.h"

#include <QPointer>

#include "app/shell/service_registry.h"
#include "app/shell/staff_controller.h"
#include "data/local/app_state_repository.h"
#include "ui/shell/navigator.h"
#include "ui/shell/page.h"
#include "ui/shell/screen_routes.h"

namespace corvanta {

QCoro::Task<bool> signOutFrom(Page* page) {
  QPointer<ServiceRegistry> r(page->registry());
  if (!r) co_return false;
  QPointer<Page> self(page);
  auto signingOut = r->staffProvider().signOut();
  co_await signingOut;
  if (!r) co_return false;
  std::shared_ptr<AppStateRepository> appState = r->appStateProvider.shared();
  auto storing = appState->put(QStringLiteral("resume_screen"), QStringLiteral("orders"));
  co_await storing;
  // By now the sign-out and the stored screen stand; false says only that the stack was left
  // alone.
  if (!self || !self->navigator() || !self->registry()) co_return false;
  // Nobody goes back to the previous staff member's screens.
  self->navigator()->resetTo(screenRoutes().signIn());
  co_return true;
}

}  // namespace corvanta
