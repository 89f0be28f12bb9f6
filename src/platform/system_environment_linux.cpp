// SystemEnvironment for Linux: getenv/setenv, and dladdr1 on an address of this library.
#include "platform/host.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace calyndra::platform {

namespace {

// Any function of this library will do: dladdr reports the object file it was loaded from.
void moduleAnchor() {}

// The loader's record of the executable itself, or null if it cannot be had.
const link_map* mainProgram() {
    void* handle = ::dlopen(nullptr, RTLD_LAZY);
    if (handle == nullptr) {
        return nullptr;
    }
    link_map* map = nullptr;
    const bool found = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0;
    ::dlclose(handle);
    return found ? map : nullptr;
}

}  // namespace

std::optional<std::string> SystemEnvironment::variable(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

bool SystemEnvironment::setVariable(const std::string& name, const std::string& value) {
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::optional<std::string> SystemEnvironment::modulePath() const {
    Dl_info info{};
    link_map* owner = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&moduleAnchor), &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) ==
            0 ||
        info.dli_fname == nullptr) {
        return std::nullopt;
    }
    std::error_code error;
    // Code linked into the executable is reported under argv[0], which has no directory
    // when the program was found through PATH and is relative to a working directory that
    // may have changed since; the kernel's link to the executable is right in every case.
    if (owner == mainProgram()) {
        const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error || executable.empty()) {
            return std::nullopt;
        }
        return executable.string();
    }
    // A shared object reports the path it was loaded from: absolute when the loader found
    // it by searching, as given when it was opened by a relative path.
    const std::filesystem::path reported(info.dli_fname);
    if (reported.empty()) {
        return std::nullopt;
    }
    const std::filesystem::path absolute = std::filesystem::absolute(reported, error);
    if (error) {
        return std::nullopt;
    }
    return absolute.lexically_normal().string();
}

}  // namespace calyndra::platform
