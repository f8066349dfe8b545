#pragma once

// The parts of the mirel._mirel extension module; each adds its functions
// (and their docstrings) to the module.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace mirel_python {

namespace py = pybind11;

void BindErrors(py::module_& module);
void BindSamples(py::module_& module);
void BindHashFiles(py::module_& module);
void BindMatching(py::module_& module);
void BindFileDecoding(py::module_& module);
void BindCatalog(py::module_& module);
void BindMonitor(py::module_& module);

}  // namespace mirel_python
