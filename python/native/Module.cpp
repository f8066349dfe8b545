/*
 * Assembles the extension module from its constants and the Bind functions of the other sources.
 * BindErrors goes first, so MirelError and its translator exist before the functions that rely on
 * them.
 */
#include <mirel/mirel.h>

#include "Bindings.h"
#include "WordArrays.h"

// The name must match that of the built extension, because Python looks for the init function
// PyInit__mirel.
PYBIND11_MODULE(_mirel, module) {
  namespace mirel = korvane::mirel;
  module.doc() = "Native part of the mirel package: calls into libmirelbase and libmireldecode.";
  module.attr("__version__") = mirel::GetVersion();
  module.attr("BLOCKS_PER_SECOND") = mirel::kBlocksPerSecond;
  mirel_python::BindErrors(module);
  mirel_python::BindSamples(module);
  mirel_python::BindHashFiles(module);
  mirel_python::BindMatching(module);
  mirel_python::BindFileDecoding(module);
  mirel_python::BindCatalog(module);
  mirel_python::BindMonitor(module);
}
