/*
 * The console is built first because the log sink and the host take it.
 */
#include "run/session.hpp"

#include <unistd.h>

#include <iostream>

namespace calyndra::cli {

Session::Session(bool verbose)
    : console_(std::cerr, ::isatty(STDERR_FILENO) == 1),
      logging_(console_, verbose),
      host_(console_, verbose),
      hostScope_(host_) {}

}  // namespace calyndra::cli
