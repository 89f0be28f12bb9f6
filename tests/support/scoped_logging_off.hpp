// ScopedLoggingOff: turns the Boost.Log core off for one scope (fits that log every stage
// where none of it is under test) and restores its earlier state however the scope ends.
#pragma once

#include <boost/log/core.hpp>

namespace calyndra::test_support {

class ScopedLoggingOff {
public:
    ScopedLoggingOff() : wasEnabled_(boost::log::core::get()->set_logging_enabled(false)) {}
    ~ScopedLoggingOff() { boost::log::core::get()->set_logging_enabled(wasEnabled_); }
    ScopedLoggingOff(const ScopedLoggingOff&) = delete;
    ScopedLoggingOff& operator=(const ScopedLoggingOff&) = delete;

private:
    bool wasEnabled_;
};

}  // namespace calyndra::test_support
