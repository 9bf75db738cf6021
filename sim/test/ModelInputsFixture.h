// Test helper for the chip model's tests: a fan of the default physics with
// 10000 rpm at full duty, the fan most model tests start from.
#pragma once
#include "sim/model/PhysicsInputs.h"

namespace ModelTest {

inline Sim::Model::FanInput fan(unsigned id = 1, unsigned group = 1) {
  Sim::Model::FanInput f;
  f.id = id;
  f.group = group;
  f.fullRpm = 10000;
  return f;
}

}  // namespace ModelTest
