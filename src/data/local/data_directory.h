#pragma once

#include <QString>

namespace corvanta {

// The folder that holds the terminal's files: CORVANTA_DATA_DIR when set and not empty (taken
// as it stands), else "data" beside the executable. Created with its parents when missing;
// worked out afresh at each call; on Linux kept at mode 0700. Throws FileSystemException when
// it cannot be created.
QString dataDirectory();

// What names this data folder's entries in the per-user secure store, which every data folder
// of the user shares: empty for the standard folder (its entries keep their names), else a
// digest of the canonical path of CORVANTA_DATA_DIR, so each folder keeps its own token.
QString dataDirectoryStoreScope();

}  // namespace corvanta
