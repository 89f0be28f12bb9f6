// ScopedCurrentHost: makes a host (a test's FakeHost, or none) the process's current host
// for one scope and restores the earlier one however the scope ends, so that no test leaves
// a pointer to its own, destroyed, host behind.
#pragma once

#include "platform/host.hpp"

namespace calyndra::test_support {

class ScopedCurrentHost {
public:
    // The host must outlive the scope; null leaves the process without a host.
    explicit ScopedCurrentHost(platform::Host* host) : saved_(platform::currentHost()) {
        platform::setCurrentHost(host);
    }
    ~ScopedCurrentHost() { platform::setCurrentHost(saved_); }
    ScopedCurrentHost(const ScopedCurrentHost&) = delete;
    ScopedCurrentHost& operator=(const ScopedCurrentHost&) = delete;

private:
    platform::Host* saved_;
};

}  // namespace calyndra::test_support
