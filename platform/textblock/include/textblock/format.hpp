// printf-style formatting into a std::string, of any length.
#pragma once

#include <cstdarg>
#include <string>

namespace tidings {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string Format(const char* format, ...);

// The same for a caller's own variable arguments; `args` is only copied, so
// the caller may walk it again afterwards.
std::string FormatV(const char* format, va_list args);

}  // namespace tidings
