// Kiv::Testing::PlatformFixture: the ground every unit test of code running on
// this platform stands on, so that test folders only add what they build: a
// fresh virtual-time activity manager, an in-memory trace sink with the trace
// levels it was given (none by default: a test folder names the facilities it
// reads), and the recording register file `chip` as the hardware behind
// whatever ham the test builds. PlatformFixtureOf<Sink> takes a sink derived
// from MemoryTraceSink, for tests that act on records as they arrive.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fru/Access.h"
#include "fru/RegisterFile.h"
#include "kiv/ActivityManager.h"
#include "kiv/String8.h"
#include "kiv/Trace.h"

namespace Kiv::Testing {

template <class Sink = MemoryTraceSink>
class PlatformFixtureOf : public ::testing::Test {
 protected:
  PlatformFixtureOf() = default;
  // Levels in the form of KIVTRACE ("Facility/0-9"); "" leaves every level off.
  explicit PlatformFixtureOf(String8 traceLevels) : traceLevels_(std::move(traceLevels)) {}

  // Derived fixtures that override SetUp or TearDown call these ones. After
  // a test the levels are cleared and trace output goes back to standard error.
  void SetUp() override {
    activityManagerIs(make<ActivityManager>());
    traceSinkIs(sink);
    traceLevelsIs(traceLevels_);
  }
  void TearDown() override {
    traceLevelsIs("");
    traceSinkIs(nullptr);
  }

  void runUntil(double t) { activityManager()->runUntil(t); }

  std::vector<std::string> messages() const { return sink->messages(); }
  bool traced(std::string const& message) const {
    for (auto const& m : messages())
      if (m == message) return true;
    return false;
  }
  std::vector<Fru::Access> accesses() const { return chip->accesses(); }
  // Forgets the chip's accesses and the trace records so far.
  void logsClear() {
    chip->accessesClear();
    sink->records.clear();
  }

  Ptr<Sink> sink = make<Sink>();
  Ptr<Fru::RegisterFile> chip = make<Fru::RegisterFile>();

 private:
  String8 traceLevels_;
};

class PlatformFixture : public PlatformFixtureOf<> {
 protected:
  using PlatformFixtureOf::PlatformFixtureOf;
};

}  // namespace Kiv::Testing
