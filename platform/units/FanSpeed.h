// Environment::FanSpeed: a fan speed in percent, 0 to 100 inclusive.
//
// The range is checked at construction, so a status record can never hold a
// speed outside it.
#pragma once
#include <ostream>

namespace Environment {

class FanSpeed {
 public:
  static constexpr double min = 0.0;
  static constexpr double max = 100.0;

  FanSpeed() = default;
  // Throws Kiv::RangeException "FanSpeed::value < FanSpeed::min or > FanSpeed::max not allowed".
  explicit FanSpeed(double value);
  double value() const { return value_; }
  bool operator==(FanSpeed const&) const = default;

 private:
  double value_ = 0.0;
};

inline std::ostream& operator<<(std::ostream& os, FanSpeed const& s) { return os << s.value(); }

}  // namespace Environment
