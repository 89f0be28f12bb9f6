/*
 * Answers a running calculation's cancel queries and passes its progress to the host, which is
 * looked up again at every call, so no pointer to it is held in between.
 */
#include "addin/host_monitor.hpp"

#include "platform/host.hpp"

namespace calyndra::addin {

bool HostMonitor::cancelRequested() {
    platform::Host* host = platform::currentHost();
    return host != nullptr && host->abortRequested();
}

void HostMonitor::showProgress(const numerics::Progress& progress) {
    if (platform::Host* host = platform::currentHost()) {
        host->showProgress(functionName_ + ": " + numerics::describe(progress), progress.done, progress.total);
    }
}

void HostMonitor::endProgress() {
    if (platform::Host* host = platform::currentHost()) {
        host->endProgress();
    }
}

}  // namespace calyndra::addin
