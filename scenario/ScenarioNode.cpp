/*
 * Turns one JSON value into a checked C++ value, or throws a ScenarioError that carries the source
 * and the key path. Each reader tests the type before it extracts, so a wrong type ends in that
 * error, with describe quoting the value found, and not in an exception of the JSON library.
 * wholeNumber and parseHex return none instead of throwing; integer and address call them and
 * supply the message.
 */
#include "scenario/ScenarioNode.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Sim {

void scenarioFail(std::string const& source, std::string const& path, std::string const& what) {
  throw ScenarioError(source, path, what);
}

std::string describe(Json const& v) {
  switch (v.type()) {
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::null: return "null";
    // A client's text need not be UTF-8 (a file's or a request's has been
    // checked by the JSON reader): bytes that are not show as U+FFFD, so
    // that describing a value never throws.
    case Json::value_t::string: return "the string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    default: return v.dump();
  }
}

void ScenarioNode::requireObject(char const* what) const {
  if (!value_.is_object()) fail("must be " + std::string(what) + ", not " + describe(value_));
}

// The error's path ends in the unknown key itself, and the first one met stops the check. An empty
// object passes: absent keys are left to require.
void ScenarioNode::onlyKeys(std::vector<std::string> const& allowed) const {
  for (auto const& [key, value] : value_.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
    scenarioFail(source_, childPath(key), "unknown key (expected one of: " + joined(allowed) + ")");
  }
}

void ScenarioNode::require(char const* key) const {
  if (!has(key)) scenarioFail(source_, childPath(key), "required key is missing");
}

std::optional<std::uint64_t> ScenarioNode::wholeNumber(std::uint64_t lo, std::uint64_t hi) const {
  // The library may hold a whole number as signed or unsigned, so both are taken; a negative one
  // matches neither branch and gives none.
  if (value_.is_number_unsigned() || (value_.is_number_integer() && value_.get<std::int64_t>() >= 0)) {
    auto const v = value_.get<std::uint64_t>();
    if (v >= lo && v <= hi) return v;
  } else if (value_.is_number_float()) {
    double const d = value_.get<double>();
    // The upper bound is 2^64, excluded because converting a double that large to 64 bits is
    // undefined. NaN and infinity fail these comparisons too. So 1e3 gives 1000, while 2.5 differs
    // from its floor and gives none.
    if (d >= 0 && d < 18446744073709551616.0 && d == std::floor(d)) {
      auto const v = static_cast<std::uint64_t>(d);
      if (v >= lo && v <= hi) return v;
    }
  }
  return std::nullopt;
}

std::uint64_t ScenarioNode::integer(std::uint64_t lo, std::uint64_t hi) const {
  if (auto const v = wholeNumber(lo, hi)) return *v;
  fail(rangeText(lo, hi) + ", not " + describe(value_));
}

double ScenarioNode::number(double lo, double hi) const {
  if (value_.is_number()) {
    double const v = value_.get<double>();
    // The finite test matters when hi is kInf: infinity would satisfy v <= hi.
    if (std::isfinite(v) && v >= lo && v <= hi) return v;
  }
  std::ostringstream s;
  s << "must be a number";
  if (std::isfinite(lo) && std::isfinite(hi)) {
    s << " from " << lo << " to " << hi;
  } else if (std::isfinite(lo)) {
    s << " of at least " << lo;
  }
  fail(s.str() + ", not " + describe(value_));
}

bool ScenarioNode::boolean() const {
  if (!value_.is_boolean()) fail("must be true or false, not " + describe(value_));
  return value_.get<bool>();
}

std::string ScenarioNode::string() const {
  if (!value_.is_string() || value_.get<std::string>().empty()) {
    fail("must be a non-empty string, not " + describe(value_));
  }
  return value_.get<std::string>();
}

std::uint64_t ScenarioNode::address(std::uint64_t hi) const {
  if (value_.is_string()) {
    auto const v = parseHex(value_.get<std::string>(), hi);
    if (v) return *v;
    fail(rangeText(0, hi) + " or a \"0x...\" string in that range, not " + describe(value_));
  }
  if (value_.is_number()) return integer(0, hi);
  fail(rangeText(0, hi) + " or a \"0x...\" string, not " + describe(value_));
}

std::optional<std::uint64_t> ScenarioNode::parseHex(std::string const& s, std::uint64_t hi) {
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return std::nullopt;
  std::uint64_t v = 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    char const c = s[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Testing before the multiplication keeps v * 16 within hi, so 64 bits cannot overflow. With
    // hi 255, "0x100" reaches v = 16, above 15, and is refused at its last digit.
    if (v > (hi >> 4)) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(digit);
  }
  // The last digit can still carry v past hi: with hi 20, "0x1F" leaves the loop as 31.
  if (v > hi) return std::nullopt;
  return v;
}

std::string ScenarioNode::rangeText(std::uint64_t lo, std::uint64_t hi) {
  return "must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi);
}

}  // namespace Sim
