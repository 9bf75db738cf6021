// The registration that runs at load: every type of the plug-in is known by
// name, in the order the host relies on, and described.
#include "agent/Registration.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/OperationalMode.h"
#include "hal/Constants.h"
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
  EXPECT_TRUE(Kiv::typeRegistry().type("HalSb820::Constants")->hasConstructor());
  EXPECT_TRUE(Kiv::typeRegistry().type("Sb820::SpeedController")->hasConstructor());
  for (char const* entity : {"Sb820::Sb820Agent", "Sb820::Agent"}) {
    EXPECT_TRUE(Kiv::typeRegistry().type(entity)->hasEntityFactory()) << entity;
  }
}

// The static initialiser looked the register map's nine attribute handles up
// by name, in order; kivInitHalSb820 then gave each slot its description.
TEST(RegistrationTest, RegisterMapAttributeHandlesInOrder) {
  char const* const names[] = {"inputControlOffset",     "speedOffset",        "tempControl0",
                               "tempControl1",           "hwmControl",         "tempReadFreq",
                               "voltageCalibrationAddr", "voltageCalibration", "tempLoOffset"};
  auto const& handles = HalSb820::Constants::attributeHandles();
  auto* type = Kiv::typeRegistry().typeIs("HalSb820::Constants");
  for (std::size_t i = 0; i < handles.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_NE(handles[i], nullptr);
    EXPECT_EQ(handles[i]->name(), names[i]);
    EXPECT_EQ(handles[i], type->attributeHandle(names[i]));
    ASSERT_NE(handles[i]->info(), nullptr);
    EXPECT_EQ(handles[i]->info()->id, 130 + i);
  }
  auto const constants = HalSb820::constantsFactory();
  EXPECT_EQ(Kiv::attributeRead(*constants, *handles[4]), "1254");
  EXPECT_EQ(Kiv::attributeRead(*constants, *handles[8], "3"), "1185");
}

TEST(RegistrationTest, OperationalModeEnumerators) {
  auto const* type = Sb820::_fwkType_OperationalMode();
  EXPECT_EQ(type, Kiv::typeRegistry().type("Sb820::OperationalMode"));
  EXPECT_EQ(type->kind(), Kiv::TypeKind::value);
  ASSERT_EQ(type->enumerators().size(), 2U);
  EXPECT_EQ(type->enumerators()[0].name, "normalMode");
  EXPECT_EQ(type->enumerators()[0].value, 0);
  EXPECT_EQ(type->enumerators()[1].name, "diagsMode");
  EXPECT_EQ(type->enumerators()[1].value, 1);
}

}  // namespace
