/*
 * Keeps one process-wide host pointer in a function-local static, null until set, which the
 * getter, setter and wizard query all share.
 */
#include "platform/host.hpp"

namespace calyndra::platform {

namespace {

Host*& currentHostSlot() {
    static Host* host = nullptr;
    return host;
}

}  // namespace

Host* currentHost() { return currentHostSlot(); }

void setCurrentHost(Host* host) { currentHostSlot() = host; }

bool calledByFunctionWizard() {
    const Host* host = currentHost();
    return host != nullptr && host->isCalledByFunctionWizard();
}

}  // namespace calyndra::platform
