// HalSb820::Constants: the register map of the chip's hardware monitor.
//
// Byte offsets, in the chip's register space, of the registers the fan and
// temperature controllers reach through the hardware access object, plus the
// one piece of chip state the temperature code keeps: the voltage calibration
// byte read from the chip. The map says nothing about register contents; a
// fan's registers around its two bases are laid out in hal/FanBlock.h.
#pragma once
#include <array>

#include "hardware/FanConfig.h"
#include "kiv/Ptr.h"
#include "kiv/TypeRegistry.h"
#include "kiv/Types.h"

namespace HalSb820 {

class KIV_EXPORT Constants : public Kiv::PtrInterface {
 public:
  enum : Kiv::AttributeId {
    kInputControlOffsetAttr = 130,
    kSpeedOffsetAttr = 131,
    kTempControl0Attr = 132,
    kTempControl1Attr = 133,
    kHwmControlAttr = 134,
    kTempReadFreqAttr = 135,
    kVoltageCalibrationAddrAttr = 136,
    kVoltageCalibrationAttr = 137,
    kTempLoOffsetAttr = 138,
  };

  Constants() = default;

  // Every offset depends on its argument only, so the offsets are class-level
  // functions: the fan controller needs them before it has made its own
  // instance.

  // Base of fan-control group g's 16-byte register block (0x400 for group 1).
  // g must be 1 to 5: anything else fails the assertion "idVal >= 1 && idVal <= 5"
  // (Kiv::AssertionFailure), and no offset is returned.
  static U32 inputControlOffset(Hardware::FanController::FanConfigGroupId g);
  // Low byte of fan f's tach count; the high byte follows (0x469 for fan 1,
  // fans 5 bytes apart). f must be 1 to 5, checked as above.
  static U32 speedOffset(Hardware::FanController::FanId f);

  // The thermal set-up registers, written once by the temperature controller.
  static constexpr U16 tempControl0() { return 1169; }
  static constexpr U16 tempControl1() { return 1170; }
  static constexpr U16 hwmControl() { return 1254; }
  static constexpr U16 tempReadFreq() { return 1256; }
  // Where the chip keeps its factory voltage calibration byte.
  static constexpr U16 voltageCalibrationAddr() { return 1258; }
  // Low byte of temperature input n's reading (the high byte follows); every
  // byte value is a valid input number, inputs 4 bytes apart from 1173.
  static constexpr U16 tempLoOffset(U8 n) { return static_cast<U16>(n * 4 + 1173); }

  // Each controller that needs the map owns one instance (attribute
  // `constants`); there is no shared instance, so the calibration lives only
  // in the temperature controller's copy.
  U8 voltageCalibration() const { return voltageCalibration_; }
  // Stores the byte as read from the chip, unmasked and unchecked.
  void voltageCalibrationIs(U8 calibration) { voltageCalibration_ = calibration; }

  static Kiv::Type const* _fwkType();
  Kiv::Type const* fwkType() const override { return _fwkType(); }

  // The nine attributes' handles, in the order of their ids (130 to 138).
  using AttributeHandles = std::array<Kiv::AttributeHandle const*, 9>;
  // Looks the handles up by name, in that order; the module's static
  // initialiser does it before kivInitHalSb820 describes the attributes.
  static void doLookUpAttributeHandles();
  // Null entries until the look-up has run.
  static AttributeHandles const& attributeHandles();

 protected:
  ~Constants() override = default;

 private:
  U8 voltageCalibration_ = 0;
};

KIV_EXPORT Kiv::Ptr<Constants> constantsFactory();

}  // namespace HalSb820

// Describes HalSb820::Constants to the framework (namespace, base, the nine
// attributes, the factory); run once at load after _fwkType().
KIV_EXPORT void kivInitHalSb820();
