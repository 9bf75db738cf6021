// The framework's errors and its one assertion facility.
//
// Kiv::RangeException is the error the agent throws for bad values. A failed
// assertion (KIV_ASSERT) raises Kiv::AssertionFailure, which carries the
// condition's text, the function and the module: it is an exception rather
// than an abort so that a caller can refuse one bad object (a fan with an id
// the chip does not have) and go on, and so that tests can observe it.
#pragma once
#include <stdexcept>
#include <string>

#include "kiv/String8.h"

namespace Kiv {

class Exception : public std::runtime_error {
 public:
  explicit Exception(std::string const& what) : std::runtime_error(what) {}
};

class RangeException : public Exception {
 public:
  explicit RangeException(std::string const& what) : Exception(what) {}
};

// A reflective operation the attribute does not offer (for example setting a
// read-only attribute).
class OperationNotSupportedException : public Exception {
 public:
  explicit OperationNotSupportedException(std::string const& what) : Exception(what) {}
};

class AssertionFailure : public Exception {
 public:
  AssertionFailure(String8 text, String8 function, String8 module);
  String8 const& text() const { return text_; }
  String8 const& function() const { return function_; }
  String8 const& module() const { return module_; }

 private:
  String8 text_;
  String8 function_;
  String8 module_;
};

[[noreturn]] void throwRangeException(String8 const& text);
// printf-style: throwRangeExceptionFormat("junk at column %lld deserializing %s", col, s)
[[noreturn]] void throwRangeExceptionFormat(char const* format, ...) __attribute__((format(printf, 1, 2)));
// Inside a catch block of a failed attribute parse: raises the framework's
// deserialisation error naming the attribute, with the original message.
[[noreturn]] void rethrowFromDeserializeAttr(char const* attributeName);
// Reports a failed assertion (traced on facility "Kiv" at level 0) and throws.
[[noreturn]] void assertionFailed(char const* text, char const* function, char const* module);

// The text of the framework's refusal to change a read-only view.
inline constexpr char const* kConstInstanceText = "attempting to modify a const instance";

}  // namespace Kiv

// KIV_ASSERT(condition, "module"): the function name is the compiler's.
#define KIV_ASSERT(cond, module) \
  ((cond) ? (void)0 : ::Kiv::assertionFailed(#cond, __PRETTY_FUNCTION__, module))
// KIV_ASSERT_NAMED(condition, "text", "function signature", "module")
#define KIV_ASSERT_NAMED(cond, text, function, module) \
  ((cond) ? (void)0 : ::Kiv::assertionFailed(text, function, module))
