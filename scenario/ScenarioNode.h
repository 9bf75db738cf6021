// Sim::ScenarioNode: one value of a scenario file with the key path that
// leads to it, and the field checks every reader of the file uses (types,
// ranges, known keys), so that each failure is a ScenarioError naming the
// file and the path, e.g. "demo.json: fans[1].group: must be ...".
//
// The scenario itself has the empty path, so that top-level paths carry no
// leading dot: "fans[1].group", not ".fans[1].group".
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scenario/Scenario.h"

namespace Sim {

using Json = nlohmann::json;

// No bound: number(-kInf, kInf) takes any finite number.
inline constexpr double kInf = std::numeric_limits<double>::infinity();

[[noreturn]] void scenarioFail(std::string const& source, std::string const& path, std::string const& what);

// "a, b, c".
template <class Names>
std::string joined(Names const& names) {
  std::string out;
  for (auto const& n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// A value as a message shows it: "an object", "the string \"x\"", "12".
std::string describe(Json const& v);

class ScenarioNode {
 public:
  ScenarioNode(Json const& value, std::string path, std::string const& source)
      : value_(value), path_(std::move(path)), source_(source) {}

  Json const& json() const { return value_; }
  std::string const& path() const { return path_; }
  [[noreturn]] void fail(std::string const& what) const { scenarioFail(source_, path_, what); }

  ScenarioNode member(std::string const& key) const { return {value_.at(key), childPath(key), source_}; }
  ScenarioNode element(std::size_t i) const {
    return {value_.at(i), path_ + "[" + std::to_string(i) + "]", source_};
  }
  bool has(char const* key) const { return value_.contains(key); }

  void requireObject(char const* what) const;
  // Refuses any key outside allowed: a typo must not pass silently.
  void onlyKeys(std::vector<std::string> const& allowed) const;
  void require(char const* key) const;

  // A whole number from lo to hi. JSON does not tell 1000, 1e3 and 1000.0
  // apart, so neither does the scenario.
  std::optional<std::uint64_t> wholeNumber(std::uint64_t lo, std::uint64_t hi) const;
  std::uint64_t integer(std::uint64_t lo, std::uint64_t hi) const;
  double number(double lo, double hi) const;
  bool boolean() const;
  std::string string() const;
  // A register offset or byte: a decimal integer or a "0x..." string.
  std::uint64_t address(std::uint64_t hi) const;
  // The value of the name this string is, among names; none for another
  // string or a value that is no string (the caller says what it expected).
  template <class E>
  std::optional<E> oneOf(std::initializer_list<std::pair<char const*, E>> names) const {
    if (!value_.is_string()) return std::nullopt;
    auto const& s = value_.get_ref<std::string const&>();
    for (auto const& [name, value] : names) {
      if (s == name) return value;
    }
    return std::nullopt;
  }

  // "0x..." (1 to 16 hex digits) up to hi, else none.
  static std::optional<std::uint64_t> parseHex(std::string const& s, std::uint64_t hi);

 private:
  std::string childPath(std::string const& key) const { return path_.empty() ? key : path_ + "." + key; }
  static std::string rangeText(std::uint64_t lo, std::uint64_t hi);

  Json const& value_;
  std::string path_;
  std::string const& source_;
};

}  // namespace Sim
