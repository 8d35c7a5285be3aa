// The image core: image record, pixel format catalogue, operations and the error routines that
// shape every core message.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace Kovrel {

// printf-style formatting into a string; the attribute lets -Wformat=2 check every sentence.
// Text from outside (file names, caught messages) goes in as a "%s" argument, never as `format`.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Base of all Kovrel exceptions. The message is mutable: the core rewrites a caught message
// and raises the same object again.
class EKovrelError : public std::exception {
public:
    explicit EKovrelError(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }

private:
    std::string FMessage;
};

class EImagingError : public EKovrelError {
public:
    using EKovrelError::EKovrelError;
};

// The message of any exception, as the core reports it.
std::string ExceptionMessage(const std::exception_ptr& error);

// Raises a new EImagingError with the formatted message. Called while another exception is
// being handled, " Exception Message: " and that exception's message are appended.
[[noreturn]] void RaiseImaging(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Inside a catch block: prefixes the caught exception's message with the formatted sentence and
// " Exception Message: ", then raises the same object again (a foreign exception whose message
// cannot be changed is replaced by an EImagingError with the combined message).
[[noreturn]] void ReRaiseImaging(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr const char* kExceptionMessageGlue = " Exception Message: ";

}  // namespace Kovrel
