#pragma once

#include <memory>

#include <mirel/catalog/Catalog.h>

#include "CatalogSnapshot.h"

namespace korvane::mirel::catalog {

// What the parts of the library built on a catalog (the monitor, the
// duplicate search) read of it: the snapshot a reader sees and the store.
struct CatalogInternals {
  static std::shared_ptr<CatalogSnapshot const> Snapshot(Catalog const& catalog);
  static CatalogStore& Store(Catalog const& catalog);
};

}  // namespace korvane::mirel::catalog
