// Kiv::String8 (8-bit text) and Kiv::Name (an entity's name, usable as a map key).
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace Kiv {

// Text of the framework: a std::string with the framework's iterator name, so
// parsers can be written against String8::IteratorConst.
class String8 : public std::string {
 public:
  using IteratorConst = std::string::const_iterator;
  using std::string::string;
  String8() = default;
  String8(std::string s) : std::string(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  String8(std::string_view s) : std::string(s) {}        // NOLINT(google-explicit-constructor)
  std::string const& str() const { return *this; }
};

// An entity's name. Ordered and hashable so that keyed collections can use it.
class Name {
 public:
  Name() = default;
  Name(char const* s) : value_(s) {}             // NOLINT(google-explicit-constructor)
  Name(std::string s) : value_(std::move(s)) {}  // NOLINT(google-explicit-constructor)
  String8 const& string() const { return value_; }
  bool empty() const { return value_.empty(); }
  // NOLINTNEXTLINE(modernize-use-nullptr): a defaulted comparison, no pointer in it
  auto operator<=>(Name const&) const = default;
  bool operator==(Name const&) const = default;

 private:
  String8 value_;
};

inline std::ostream& operator<<(std::ostream& os, Name const& n) { return os << n.string(); }

}  // namespace Kiv

template <>
struct std::hash<Kiv::Name> {
  std::size_t operator()(Kiv::Name const& n) const noexcept { return std::hash<std::string>()(n.string()); }
};
