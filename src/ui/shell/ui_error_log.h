#pragma once

namespace corvanta {

// From now on every error the UI toolkit reports goes to the console as before, then to the
// diagnostic log under a prefix that names its kind.
void installUiErrorLog();

}  // namespace corvanta
