// SystemEnvironment for Windows: the process environment and the DLL this code is in.
#include "platform/host.hpp"
#include "platform/text.hpp"

#include <windows.h>

#include <string>

namespace calyndra::platform {

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text, std::size_t length) {
    return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// Any function of this library will do: its address names the module it was loaded from.
void moduleAnchor() {}

}  // namespace

std::optional<std::string> SystemEnvironment::variable(const std::string& name) const {
    const std::wstring wideName = wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length =
            ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            return narrow(value.data(), length);
        }
        value.resize(length);  // the size needed, terminator included
    }
}

bool SystemEnvironment::setVariable(const std::string& name, const std::string& value) {
    return ::SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str()) != 0;
}

std::optional<std::string> SystemEnvironment::modulePath() const {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&moduleAnchor)), &module)) {
        return std::nullopt;
    }
    // Long paths can exceed MAX_PATH; grow up to the longest path Windows has.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = ::GetModuleFileNameW(module, path.data(), size);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < size) {
            return narrow(path.data(), length);
        }
    }
    return std::nullopt;
}

}  // namespace calyndra::platform
