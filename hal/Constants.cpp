// HalSb820::Constants: the fan offsets with their range checks, the
// attribute handles and the type's description (see Constants.h).
#include "hal/Constants.h"

#include "common/ReflectionText.h"
#include "kiv/Exception.h"

namespace HalSb820 {

namespace {

using Hardware::FanController::FanConfigGroupId;
using Hardware::FanController::FanId;

// Fans and fan groups are numbered 1 to 5 on this chip. The test is done on
// the unsigned byte, so 0 wraps to 255 and fails with everything above 5.
bool idInRange(U8 idVal) { return static_cast<U8>(idVal - 1U) <= 4U; }

// A reflection argument or value: a decimal byte, nothing else.
U8 byteFromText(Kiv::String8 const& text) { return Sb820::byteFromText(text, "a number"); }

}  // namespace

// Maps a group number to its block base, failing the assertion before any offset is computed when
// the number is outside 1 to 5.
U32 Constants::inputControlOffset(FanConfigGroupId g) {
  U8 const idVal = g.value();
  // The signature text is what the failure reports as its function. ConstantsTest compares it, the
  // condition text and the module name exactly, so a change to any of them must be made in both
  // places.
  KIV_ASSERT_NAMED(
      idInRange(idVal), "idVal >= 1 && idVal <= 5",
      "U32 HalSb820::Constants::inputControlOffset(Hardware::FanController::FanConfigGroupId) const",
      "HalSb820");
  // Group 1 gives 64 * 16 = 1024 (0x400) and group 5 gives 68 * 16 = 1088 (0x440).
  return (U32{idVal} + 63U) * 16U;
}

U32 Constants::speedOffset(FanId f) {
  U8 const idVal = f.value();
  KIV_ASSERT_NAMED(idInRange(idVal), "idVal >= 1 && idVal <= 5",
                   "U32 HalSb820::Constants::speedOffset(Hardware::FanController::FanId) const", "HalSb820");
  // Fan 1 gives 5 + 1124 = 1129 (0x469) and fan 5 gives 25 + 1124 = 1149 (0x47D).
  return U32{idVal} * 5U + 1124U;
}

Kiv::Type const* Constants::_fwkType() {
  // The registry is asked on the first call only; later calls return the remembered pointer.
  static Kiv::Type const* const type = Kiv::typeRegistry().typeIs("HalSb820::Constants");
  return type;
}

namespace {
// Being local to the function, the table is built at its first use, so code running during static
// initialisation can reach it whatever the order of the source files. Only
// doLookUpAttributeHandles writes to it; other code gets the const view from attributeHandles.
Constants::AttributeHandles& handles() {
  static Constants::AttributeHandles table{};
  return table;
}
}  // namespace

void Constants::doLookUpAttributeHandles() {
  // The position in this list is the attribute id minus 130: kHwmControlAttr is 134, so
  // "hwmControl" stands at index 4. Keep the order in step with the enum.
  static constexpr char const* kNames[] = {"inputControlOffset",     "speedOffset",        "tempControl0",
                                           "tempControl1",           "hwmControl",         "tempReadFreq",
                                           "voltageCalibrationAddr", "voltageCalibration", "tempLoOffset"};
  // This catches a missing or extra name, but not two names swapped, which would compile and put
  // each handle under the other's index.
  static_assert(std::size(kNames) == std::tuple_size_v<AttributeHandles>);
  auto* type = Kiv::typeRegistry().typeIs("HalSb820::Constants");
  for (std::size_t i = 0; i < std::size(kNames); ++i) handles()[i] = type->attributeHandle(kNames[i]);
}

Constants::AttributeHandles const& Constants::attributeHandles() { return handles(); }

Kiv::Ptr<Constants> constantsFactory() { return Kiv::make<Constants>(); }

}  // namespace HalSb820

void kivInitHalSb820() {
  using HalSb820::Constants;
  using Hardware::FanController::FanConfigGroupId;
  using Hardware::FanController::FanId;
  // Attributes are added in id order, the order in which ConstantsTest reads them back by index.
  auto* type = Kiv::typeRegistry().typeIs("HalSb820::Constants");
  type->descriptionIs("HalSb820", "Kiv::PtrInterface", Kiv::TypeKind::object);
  type->attributeIs(Kiv::argumentAttribute<Constants>(
      "inputControlOffset", Constants::kInputControlOffsetAttr, "U32",
      "Hardware::FanController::FanConfigGroupId", [](Constants const&, Kiv::String8 const& g) {
        // The text passes two checks in turn: it must be a decimal byte, then the offset function
        // tests the range. "6" is a byte and fails the assertion, while "256" is already refused
        // as text.
        return Constants::inputControlOffset(FanConfigGroupId(HalSb820::byteFromText(g)));
      }));
  type->attributeIs(Kiv::argumentAttribute<Constants>(
      "speedOffset", Constants::kSpeedOffsetAttr, "U32", "Hardware::FanController::FanId",
      [](Constants const&, Kiv::String8 const& f) {
        return Constants::speedOffset(FanId(HalSb820::byteFromText(f)));
      }));
  type->attributeIs(
      Kiv::readOnlyAttribute<Constants>("tempControl0", Constants::kTempControl0Attr, "U16",
                                        [](Constants const&) { return Constants::tempControl0(); }));
  type->attributeIs(
      Kiv::readOnlyAttribute<Constants>("tempControl1", Constants::kTempControl1Attr, "U16",
                                        [](Constants const&) { return Constants::tempControl1(); }));
  type->attributeIs(
      Kiv::readOnlyAttribute<Constants>("hwmControl", Constants::kHwmControlAttr, "U16",
                                        [](Constants const&) { return Constants::hwmControl(); }));
  type->attributeIs(
      Kiv::readOnlyAttribute<Constants>("tempReadFreq", Constants::kTempReadFreqAttr, "U16",
                                        [](Constants const&) { return Constants::tempReadFreq(); }));
  type->attributeIs(Kiv::readOnlyAttribute<Constants>(
      "voltageCalibrationAddr", Constants::kVoltageCalibrationAddrAttr, "U16",
      [](Constants const&) { return Constants::voltageCalibrationAddr(); }));
  type->attributeIs(Kiv::settableAttribute<Constants>(
      "voltageCalibration", Constants::kVoltageCalibrationAttr, "U8",
      [](Constants const& c) { return c.voltageCalibration(); },
      [](Constants& c, Kiv::String8 const& text) {
        // The conversion finishes before the setter runs, so a refused text leaves the stored
        // calibration as it was. The handler hands on the attribute's name, and the caller still
        // sees a Kiv::RangeException for a text such as "x".
        try {
          c.voltageCalibrationIs(HalSb820::byteFromText(text));
        } catch (...) {
          Kiv::rethrowFromDeserializeAttr("voltageCalibration");
        }
      }));
  type->attributeIs(Kiv::argumentAttribute<Constants>(
      "tempLoOffset", Constants::kTempLoOffsetAttr, "U16", "U8", [](Constants const&, Kiv::String8 const& n) {
        // There is no range check after the conversion, because even input 255 gives 255 * 4 +
        // 1173 = 2193, which fits a U16.
        return Constants::tempLoOffset(HalSb820::byteFromText(n));
      }));
  // The empty list means creation by name takes no arguments. The result is returned as the base
  // pointer, so a caller needing Constants must cast it down.
  type->constructorIs({}, [](std::vector<Kiv::String8> const&) -> Kiv::Ptr<Kiv::PtrInterface> {
    return HalSb820::constantsFactory();
  });
}
