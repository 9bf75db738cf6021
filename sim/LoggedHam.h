// Sim::LoggedHam: the hardware access implementation the agent is given
// when the event log is on or the bus has faults: every access reaches the
// chip through it, so the log shows each one and a bus fault can stand in
// for the chip.
#pragma once
#include <cstdio>

#include "fru/HamException.h"
#include "sim/BusFaults.h"
#include "sim/Chip.h"
#include "sim/EventLog.h"

namespace Sim {

// With bus faults (BusFaults), each access first asks whether the bus faults
// it; a faulted access is carried out as the fault says instead of reaching
// the chip, and its line carries the key "fault" ("fail", "throw" or
// "stuck"), written before a throw leaves.
class LoggedHam : public Fru::HamImpl {
 public:
  LoggedHam(Kiv::Ptr<Chip> chip, EventLog& log, BusFaults* faults = nullptr)
      : chip_(std::move(chip)), log_(log), faults_(faults) {}

  bool auxWrite(U32 offset, U8 value) override {
    BusFaults::Fault const fault = faultFor(Fru::Access::aux, offset);
    log_.access("aux", offset, value, faultKey(fault));
    if (fault.kind != BusFaultKind::none) return faulted(fault, Fru::Access::aux, offset);
    return chip_->auxWrite(offset, value);
  }
  bool byteRead(U32 offset, U8* buffer) override {
    BusFaults::Fault const fault = faultFor(Fru::Access::read, offset);
    if (fault.kind == BusFaultKind::none) {
      bool const done = chip_->byteRead(offset, buffer);
      log_.access("read", offset, buffer ? *buffer : U8{0}, nullptr, chip_->rotorRpmAt(offset));
      return done;
    }
    if (fault.kind == BusFaultKind::stuck && buffer) *buffer = fault.stuck;
    log_.access("read", offset, buffer ? *buffer : U8{0}, faultKey(fault), chip_->rotorRpmAt(offset));
    return faulted(fault, Fru::Access::read, offset) && buffer;
  }
  bool byteWrite(U32 offset, U8 value) override {
    BusFaults::Fault const fault = faultFor(Fru::Access::write, offset);
    log_.access("write", offset, value, faultKey(fault));
    if (fault.kind != BusFaultKind::none) return faulted(fault, Fru::Access::write, offset);
    return chip_->byteWrite(offset, value);
  }

 private:
  BusFaults::Fault faultFor(Fru::Access::Kind kind, U32 offset) {
    return faults_ ? faults_->faultFor(kind, offset) : BusFaults::Fault{};
  }
  static char const* faultKey(BusFaults::Fault const& fault) {
    return fault.kind == BusFaultKind::none ? nullptr : busFaultName(fault.kind);
  }
  // The result of a faulted access: a stuck read succeeds, a failed access
  // does not, a throw raises.
  static bool faulted(BusFaults::Fault const& fault, Fru::Access::Kind kind, U32 offset) {
    if (fault.kind == BusFaultKind::raise) {
      char text[96];
      std::snprintf(text, sizeof text, "register %s at 0x%x failed: bus fault", Fru::kindName(kind),
                    static_cast<unsigned>(offset));
      throw Fru::HamException(text);
    }
    return fault.kind == BusFaultKind::stuck;
  }

  Kiv::Ptr<Chip> chip_;
  EventLog& log_;
  BusFaults* faults_;
};

}  // namespace Sim
