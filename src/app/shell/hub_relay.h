#pragma once

#include <QCoro/QCoroTask>
#include <functional>

namespace corvanta {

// Starts the relay of the pending events to the hubs after a pass that did not reach the
// server, and does not wait for it: a slow or hostile hub never holds the screen that ran the
// pass. The relay keeps `relay` (and what it holds) to its end; one asked for while another runs
// returns at once; its error reaches the diagnostic log. A missing relay does nothing.
void startRelayToHub(std::function<QCoro::Task<int>()> relay);

}  // namespace corvanta
