// Sim::CountingHam: passes every access of the agent to the hardware access
// implementation below it and counts reads, writes and auxiliary writes, for
// the served metrics. The counts belong to the activity thread like
// everything the agent touches; the server sees them in snapshots.
#pragma once
#include "bridge/http/BoardSnapshot.h"
#include "fru/HamImpl.h"

namespace Sim {

class CountingHam : public Fru::HamImpl {
 public:
  CountingHam(Kiv::Ptr<Fru::HamImpl> below, Http::AccessCounts& counts)
      : below_(std::move(below)), counts_(counts) {}

  bool auxWrite(U32 offset, U8 value) override {
    ++counts_.auxWrites;
    return below_->auxWrite(offset, value);
  }
  bool byteRead(U32 offset, U8* buffer) override {
    ++counts_.reads;
    return below_->byteRead(offset, buffer);
  }
  bool byteWrite(U32 offset, U8 value) override {
    ++counts_.writes;
    return below_->byteWrite(offset, value);
  }

 private:
  Kiv::Ptr<Fru::HamImpl> below_;
  Http::AccessCounts& counts_;
};

}  // namespace Sim
