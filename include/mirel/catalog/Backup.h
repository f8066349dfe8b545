#pragma once

#include <string>

#include "Export.h"

namespace korvane::mirel::catalog {

struct BackupResult {
  // The search index went with the catalog (it was current); otherwise the
  // copy builds its index on its first open.
  bool indexCopied = false;
};

// Copies the catalog at `catalog` to the new file `out` while other
// processes may read and write it. A catalog is a SQLite database in WAL
// mode: its newest tracks may live in CATALOG-wal until a checkpoint, so a
// copy of the file alone can lose them. This copy is taken through SQLite's
// online backup from one consistent state of the catalog, written beside
// `out` and renamed into place only when complete. The search index beside
// the catalog goes with it when it was written at that same state; either
// way the copy answers exactly as the catalog did.
//
// An existing `out` (or a journal `out-wal` that SQLite would apply to the
// copy) is refused (kIo) and left as it is. A missing or damaged catalog
// throws as Catalog::Open does; a copy that cannot be written throws kIo or
// kFull and leaves nothing at `out`.
MIREL_CATALOG_API BackupResult BackupCatalog(std::string const& catalog, std::string const& out);

}  // namespace korvane::mirel::catalog
