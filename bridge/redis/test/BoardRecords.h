// The records of a small board, as a host publishes them, and a wall-clock
// bounded run of the activity loop: what the Redis tests attach a board to.
#pragma once
#include <chrono>
#include <string>

#include "environment/CoolingFanConfig.h"
#include "environment/CoolingFanStatus.h"
#include "environment/TempSensorStatus.h"
#include "hardware/Sb820Config.h"
#include "kiv/ActivityManager.h"
#include "velko/EntityManager.h"

namespace StateDbTest {

using Kiv::Ptr;

// The records of a board with one fan (id 1), one sensor (input 0) and one
// LED block ("status"), as a host publishes them.
struct Records {
  Ptr<Velko::EntityManager> entities = Kiv::make<Velko::EntityManager>();
  Ptr<Hardware::Sb820::Sb820Config> config = Kiv::make<Hardware::Sb820::Sb820Config>("config");
  Ptr<Environment::Cooling::FanConfig> request = Kiv::make<Environment::Cooling::FanConfig>("fan1");
  Ptr<Environment::Cooling::FanStatus> fan = Kiv::make<Environment::Cooling::FanStatus>("fan1");
  Ptr<Environment::Temperature::TempSensorStatus> sensor =
      Kiv::make<Environment::Temperature::TempSensorStatus>("sensor0");
  Ptr<Hardware::Sb820::Sb820TempSensor> diode;
  Ptr<Hardware::Led::LedConfig> light = Kiv::make<Hardware::Led::LedConfig>("status");

  explicit Records(unsigned cell) {
    auto controller = Kiv::make<Hardware::Sb820::FanController>("fanController");
    auto fanConfig = Kiv::make<Hardware::FanController::FanConfig>("fan1", Hardware::FanController::FanId(1));
    fanConfig->envConfigIs(request);
    fanConfig->envStatusIs(fan);
    controller->fanConfigIs(fanConfig);
    config->fanControllerIs(controller);
    diode = Kiv::make<Hardware::Sb820::Sb820TempSensor>("sensor0", Hardware::Sb820::Sb820TempInput(0));
    diode->envStatusIs(sensor);
    config->tempSensorIs(diode);
    auto block = Kiv::make<Hardware::Sb820::LedBlock>("status");
    block->ledConfigIs(light);
    config->ledBlockIs(block);
    request->speedIs(50);
    entities->entityIs("hardware/cell/" + std::to_string(cell) + "/sb820/config", config);
  }
};

// Runs the loop until done() holds, at most `seconds` of wall time.
template <class Done>
bool runUntil(Done done, double seconds = 5.0) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Kiv::activityManager()->runUntil(Kiv::now() + 0.01);
  }
  return true;
}

// Runs the loop for `seconds` of its clock.
inline void runFor(double seconds) { Kiv::activityManager()->runUntil(Kiv::now() + seconds); }

}  // namespace StateDbTest
