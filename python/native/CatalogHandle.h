#pragma once

#include <mirel/catalog.h>

#include <memory>

#include "Bindings.h"

namespace mirel_python {

// The open catalog of a mirel.Catalog, kept alive by whoever holds it even
// when the Catalog object is closed meanwhile. Raises TypeError for another
// object and ValueError for a closed catalog. Needs the GIL.
std::shared_ptr<korvane::mirel::catalog::Catalog> OpenCatalogOf(py::handle catalog);

}  // namespace mirel_python
