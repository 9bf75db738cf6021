// The registration that runs at load: every type of the plug-in is known by
// name, in the order the host relies on, and described.
#include "agent/Registration.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "kiv/TypeRegistry.h"

namespace {

TEST(RegistrationTest, TypesRegisteredInOrderAndDescribed) {
  std::vector<Kiv::String8> const expected = {
      "HalSb820::Constants",    "Sb820::OperationalMode", "Sb820::LedCtrl",
      "Sb820::SpeedController", "Sb820::FanCtrl",         "Sb820::TemperatureWrapper",
      "Sb820::TempCtrl",        "Sb820::Sb820Agent",      "Sb820::Agent",
  };
  // The framework's own types may be registered too; ours keep their order.
  std::vector<Kiv::String8> ours;
  for (auto const& name : Kiv::typeRegistry().names()) {
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) ours.push_back(name);
  }
  EXPECT_EQ(ours, expected);
  for (auto const& name : expected) {
    auto const* type = Kiv::typeRegistry().type(name);
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->nameSpace(), name.starts_with("HalSb820") ? "HalSb820" : "Sb820") << name;
  }
  for (char const* creatable : {"HalSb820::Constants", "Sb820::Sb820Agent", "Sb820::Agent"}) {
    EXPECT_TRUE(Kiv::typeRegistry().type(creatable)->hasFactory()) << creatable;
  }
}

}  // namespace
