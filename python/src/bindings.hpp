// The C++ side of the Python package: each file binds one part of the library to the module
// `calyndra._core`. The pure-Python layer (python/calyndra/) turns data frames into the arrays
// these functions take and their records into data frames.
#pragma once

#include <pybind11/pybind11.h>

namespace calyndra::python {

void bindChain(pybind11::module_& module);
void bindRegression(pybind11::module_& module);
void bindMany(pybind11::module_& module);
void bindCompare(pybind11::module_& module);

}  // namespace calyndra::python
