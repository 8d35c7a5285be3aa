#include "imaging/Imaging.h"

#include <cstdarg>
#include <cstdio>
#include <new>
#include <vector>

namespace Kovrel {

namespace {

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return format;
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), n);
}

}  // namespace

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = VFormat(format, args);
    va_end(args);
    return s;
}

std::string ExceptionMessage(const std::exception_ptr& error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

void RaiseImaging(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = VFormat(format, args);
    va_end(args);
    if (const std::exception_ptr current = std::current_exception())
        message += kExceptionMessageGlue + ExceptionMessage(current);
    throw EImagingError(std::move(message));
}

void ReRaiseImaging(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = VFormat(format, args);
    va_end(args);
    const std::exception_ptr current = std::current_exception();
    message += kExceptionMessageGlue + ExceptionMessage(current);
    try {
        std::rethrow_exception(current);
    } catch (EKovrelError& e) {
        e.SetMessage(std::move(message));
        throw;
    } catch (...) {
    }
    throw EImagingError(std::move(message));
}

}  // namespace Kovrel
