/*
 * Raises the framework's errors: bad values and failed attribute parses end as a RangeException,
 * while a failed assertion is traced before it is thrown.
 */
#include "kiv/Exception.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "kiv/Trace.h"

namespace Kiv {

namespace {
TraceHandle const kivTrace("Kiv");
}

AssertionFailure::AssertionFailure(String8 text, String8 function, String8 module)
    : Exception("assertion \"" + text + "\" failed in " + function + " (" + module + ")"),
      text_(std::move(text)),
      function_(std::move(function)),
      module_(std::move(module)) {}

void throwRangeException(String8 const& text) { throw RangeException(text); }

void throwRangeExceptionFormat(char const* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // This pass only measures, and uses up its argument list, hence the copy. A text of 2 characters
  // gives 2 and a 3-byte buffer; a negative result gives 1 byte.
  int const n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buf(static_cast<std::size_t>(n > 0 ? n : 0) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  throw RangeException(buf.data());
}

void rethrowFromDeserializeAttr(char const* attributeName) {
  try {
    // Rethrows the exception being handled to reach its message; one not derived from
    // std::exception passes on unchanged.
    throw;
  } catch (std::exception const& e) {
    throw RangeException(std::string("error deserializing attribute ") + attributeName + ": " + e.what());
  }
}

void assertionFailed(char const* text, char const* function, char const* module) {
  AssertionFailure failure(text, function, module);
  KIV_TRACE(kivTrace, 0, failure.what());
  throw failure;  // NOLINT(misc-throw-by-value-catch-by-reference): the one traced is thrown
}

}  // namespace Kiv
