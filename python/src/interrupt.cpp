/*
 * Carries an exception raised by a Python signal handler out of a running computation.
 * cancelRequested moves it from the interpreter into the monitor's fields and from then on answers
 * true; raise hands it back once the computation has unwound.
 */
#include "interrupt.hpp"

namespace calyndra::python {

namespace py = pybind11;

InterruptMonitor::~InterruptMonitor() {
    if (type_ != nullptr || value_ != nullptr || traceback_ != nullptr) {
        const py::gil_scoped_acquire gil;
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(traceback_);
    }
}

bool InterruptMonitor::cancelRequested() {
    const py::gil_scoped_acquire gil;
    if (type_ != nullptr) {
        return true;
    }
    if (PyErr_CheckSignals() == 0) {
        return false;
    }
    PyErr_Fetch(&type_, &value_, &traceback_);
    if (type_ == nullptr) {
        type_ = PyExc_KeyboardInterrupt;
        Py_INCREF(type_);
    }
    return true;
}

void InterruptMonitor::raise() {
    if (type_ == nullptr) {
        // Cancelled without a handler's exception (another thread's call was stopped).
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    } else {
        PyErr_Restore(type_, value_, traceback_);
        // PyErr_Restore took over the references; left set, the destructor would release them a
        // second time.
        type_ = value_ = traceback_ = nullptr;
    }
    throw py::error_already_set();
}

bool onMainThread() {
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

}  // namespace calyndra::python
