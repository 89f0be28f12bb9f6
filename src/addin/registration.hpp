// The registration records of the worksheet functions vantorelCSM, vantorelMLR and
// vantorelCSMGlobal: created when the library is loaded and put into the platform's registry
// in that order.
#pragma once

#include "platform/registration.hpp"

#include <vector>

namespace calyndra::addin {

// The records as they were put into the process registry, in that order. A front end calls
// this once (the Excel add-in from its open callback, the command-line tool before looking
// a function up): the linker drops an object file of a static library that nothing uses,
// and with it the static objects that register the records.
const std::vector<platform::ExcelFunctionRegistration>& worksheetFunctionRegistrations();

}  // namespace calyndra::addin
