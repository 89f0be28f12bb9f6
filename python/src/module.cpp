// calyndra._core: the library's models for Python. Errors cross as Python exceptions: what
// the user can correct (numerics::DataException, a bad argument) as ValueError with the
// library's message, a cancellation as KeyboardInterrupt (interrupt.hpp), anything else as
// pybind11 translates it (MemoryError, RuntimeError), so that nothing ends the interpreter.
#include "bindings.hpp"

#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/logging.hpp"

#include "input/observations.hpp"
#include "report/report.hpp"

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/trivial.hpp>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

PYBIND11_MODULE(_core, module) {
    module.doc() = "The C++ core of the calyndra package; use the names of the calyndra package itself.";
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const calyndra::numerics::DataException& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const std::invalid_argument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const calyndra::numerics::CancelledError&) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
    // The library logs every optimizer run; an interpreter's session wants none of that on
    // its standard error, only what went wrong (the results carry the diagnostics).
    boost::log::core::get()->set_filter(boost::log::trivial::severity >= boost::log::trivial::error);
    module.def(
        "history_names",
        [](const std::vector<std::string>& categories, std::int64_t memory) {
            calyndra::cli::ObservationTable table;
            table.categories = categories;
            std::uint64_t D = 1;
            for (std::int64_t i = 0; i <= memory; ++i) {
                D *= categories.size();
            }
            std::vector<std::string> names;
            for (std::uint64_t e = 0; e < D; ++e) {
                names.push_back(calyndra::cli::extendedStateName(table, e, memory));
            }
            return names;
        },
        py::arg("categories"), py::arg("memory"),
        "The names of the histories of a chain with this memory, as the reports show them.");
    calyndra::python::bindChain(module);
    calyndra::python::bindRegression(module);
    calyndra::python::bindMany(module);
    calyndra::python::bindCompare(module);
}
