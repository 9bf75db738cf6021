// Units::Rpm: a rotational speed in revolutions per minute.
#pragma once
#include <compare>
#include <ostream>

#include "kiv/Strep.h"

namespace Units {

class Rpm {
 public:
  Rpm() = default;
  explicit Rpm(double value) : value_(value) {}
  double value() const { return value_; }
  auto operator<=>(Rpm const&) const = default;

 private:
  double value_ = 0.0;
};

inline std::ostream& operator<<(std::ostream& os, Rpm const& r) { return os << r.value(); }
// The plain number, 12 significant digits, like Celsius.
inline Kiv::String8 valueToStrep(Rpm const& r) { return Kiv::valueToStrep(r.value()); }

}  // namespace Units
