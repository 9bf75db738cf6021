// Sim::StatusWatch: the simulator's reactors on the status records the agent
// publishes into (one per fan's FanStatus and per sensor's TempSensorStatus),
// for the event log's "status" lines and the summary's counts.
#pragma once
#include <functional>
#include <map>

#include "environment/CoolingFanStatus.h"
#include "environment/TempSensorStatus.h"
#include "sim/EventLog.h"

namespace Sim {

// Every setter call reaches them, also one that leaves the value unchanged;
// each call becomes one "status" line of the event log, and the watch counts
// what the summary shows: a sensor's readings (temperatures published) and
// rejections (implausible passes, health 2). How much it watches follows who
// reads it: every call (log, table, plot, server), the summary's counts only,
// or nothing.
class StatusWatch {
 public:
  struct SensorCounts {
    unsigned long readings = 0;
    unsigned long rejections = 0;
    unsigned long maxima = 0;  // maximum temperatures written
  };

  explicit StatusWatch(EventLog& log) : log_(log) {}
  // Told of every health a sensor's status record is given.
  void sensorHealthObserverIs(std::function<void(unsigned input, unsigned health)> observer) {
    sensorHealthObserver_ = std::move(observer);
  }
  // Told of every status setter call, after its log line.
  void statusObserverIs(std::function<void()> observer) { statusObserver_ = std::move(observer); }
  // Nothing reads what the watch sees (no log, summary, table, plot or
  // server): it lets go of the records and watches no new ones, so that a
  // setter call reaches no reactor of the simulator at all.
  void unwatchedIs();
  // Only the summary reads it: the sensors' counts, and whether a fan has
  // published a speed at all. A fan's reactor then lets go of its record
  // once the first speed is in, so that the fan's later setter calls reach
  // no reactor; fanSpeeds() stays at 1.
  void summaryOnlyIs();
  ~StatusWatch();
  StatusWatch(StatusWatch const&) = delete;
  StatusWatch& operator=(StatusWatch const&) = delete;

  // Watches the record (once per id; a second call for the same record keeps the reactor).
  void fanStatusIs(unsigned id, Kiv::Ptr<Environment::Cooling::FanStatus> const& status);
  void sensorStatusIs(unsigned input, Kiv::Ptr<Environment::Temperature::TempSensorStatus> const& status);

  SensorCounts sensorCounts(unsigned input) const;
  unsigned long fanSpeeds(unsigned id) const;  // speeds written (with summaryOnlyIs: 0 or 1)

 private:
  class FanReactor : public Environment::Cooling::FanStatus::NotifieeConst {
   public:
    FanReactor(StatusWatch& watch, unsigned id) : watch_(watch), id_(id) {}
    void onSpeed() override {
      ++speeds;
      if (watch_.summaryOnly_) {
        isRegisteredNotifieeIs(false);  // the pass skips it from now on
        return;
      }
      watch_.status("fan", id_, "speed", [this] { return notifier()->speed().value(); });
    }
    void onHwStatus() override {
      watch_.status("fan", id_, "hwStatus", [this] { return static_cast<unsigned>(notifier()->hwStatus()); });
    }
    unsigned long speeds = 0;

   private:
    StatusWatch& watch_;
    unsigned id_;
  };

  class SensorReactor : public Environment::Temperature::TempSensorStatus::NotifieeConst {
   public:
    SensorReactor(StatusWatch& watch, unsigned input) : watch_(watch), input_(input) {}
    void onTemperature() override {
      ++counts.readings;
      log("temperature", [this] { return notifier()->temperature().value(); });
    }
    void onHwStatus() override {
      // The record by plain pointer: a pass holds it, no counted copy is needed.
      auto const h =
          static_cast<Environment::Temperature::TempSensorStatus const*>(notifierBase())->hwStatus();
      if (h == Environment::Temperature::TempSensorStatus::hwStatusImplausible) ++counts.rejections;
      log("hwStatus", [h] { return static_cast<unsigned>(h); });
      if (watch_.sensorHealthObserver_) watch_.sensorHealthObserver_(input_, h);
    }
    void onMaxTemperature() override {
      ++counts.maxima;
      log("maxTemperature", [this] { return notifier()->maxTemperature().value(); });
    }
    void onMaxTemperatureTime() override {
      log("maxTemperatureTime", [this] { return notifier()->maxTemperatureTime(); });
    }
    SensorCounts counts;

   private:
    template <class Read>
    void log(char const* attr, Read const& read) {
      watch_.status("sensor", input_, attr, read);
    }
    StatusWatch& watch_;
    unsigned input_;
  };
  // read() yields the new value; it is only asked for when the log writes,
  // so that a run without log does not fetch values it never prints.
  template <class Read>
  void status(char const* who, unsigned id, char const* attr, Read const& read) {
    if (summaryOnly_) return;  // no log line, no observer
    if (log_.writes()) log_.status(who, id, attr, read());
    if (statusObserver_) statusObserver_();
  }

  EventLog& log_;
  std::function<void(unsigned, unsigned)> sensorHealthObserver_;
  std::function<void()> statusObserver_;
  std::map<unsigned, Kiv::Ptr<FanReactor>> fans_;
  std::map<unsigned, Kiv::Ptr<SensorReactor>> sensors_;
  bool unwatched_ = false;
  bool summaryOnly_ = false;
};

}  // namespace Sim
