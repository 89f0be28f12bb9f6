// The exception family for bad user input (DataException), the internal checks, and the
// helpers that build every formatted message. Input errors derive from std::runtime_error
// and reach the cell as "Error: <message>"; a failed check is a std::domain_error (a logic
// error) and reaches it as "Internal error".
#pragma once

#include <boost/format.hpp>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace calyndra::numerics {

// Bad worksheet input that the user can correct; carries only its message.
class DataException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of (boost::format(format) % args...).str(), the arguments fed in order with their
// own types (an integral one prints as an integer under %g too).
template <typename... Args>
std::string formatMessage(const char* format, const Args&... args) {
    boost::format f(format);
    (static_cast<void>(f % args), ...);
    return f.str();
}

// Throws Exception (DataException for input the user can correct, a standard exception for
// an internal failure) with the message formatMessage makes. Example:
//   throwFormatted<DataException>("Memory length %d is too long: at most %d is supported", m, kMaxMemory);
template <typename Exception, typename... Args>
[[noreturn]] void throwFormatted(const char* format, const Args&... args) {
    throw Exception(formatMessage(format, args...));
}

// Throws std::domain_error "Condition not met" when the condition fails.
void check(bool condition);

// Throws std::domain_error "Condition \"<description>\" not met" when the condition fails.
void check(bool condition, const std::string& description);

// Builds the message of a failed checkEquals; %g prints counts as plain decimal integers
// (Boost.Format ignores the float style for integral arguments) and reals in general form.
template <typename T>
std::string checkEqualsMessage(const T& expected, const T& actual, const std::string* description) {
    if (description != nullptr) {
        return formatMessage("Expected %g but actual %g: %s", expected, actual, *description);
    }
    return formatMessage("Expected %g but actual %g", expected, actual);
}

// Throws std::domain_error "Expected <expected> but actual <actual>" when the two differ.
template <typename T, typename U>
void checkEquals(const T& expected, const U& actual) {
    using C = std::common_type_t<T, U>;
    if (static_cast<C>(expected) != static_cast<C>(actual)) {
        throw std::domain_error(checkEqualsMessage<C>(static_cast<C>(expected), static_cast<C>(actual), nullptr));
    }
}

template <typename T, typename U>
void checkEquals(const T& expected, const U& actual, const std::string& description) {
    using C = std::common_type_t<T, U>;
    if (static_cast<C>(expected) != static_cast<C>(actual)) {
        throw std::domain_error(checkEqualsMessage<C>(static_cast<C>(expected), static_cast<C>(actual), &description));
    }
}

}  // namespace calyndra::numerics
