// A speed controller closed around a FirstOrderFan in simulated time, as
// the agent's poll closes it around a real fan: every 2 s the tach count
// goes to the controller and its duty drives the fan until the next poll.
// Between polls things happen at any moment (a stalled rotor, a swapped
// fan, a change of its strength: events at a time); a poll may read no
// tach (a bus fault: the controller is not fed and the duty stays), and
// polling may pause altogether (diagnostics mode). For the closed-loop
// tests and the family report.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "fandriver/TachSpeedControllerBase.h"
#include "fandriver/test/FirstOrderFan.h"
#include "fandriver/test/StepResponse.h"

namespace FanDriverTest {

// What a loop drives: the speed controller under test, or the plain PI
// kept beside it as the reference.
class LoopController {
 public:
  virtual ~LoopController() = default;
  virtual void targetIs(unsigned char percent) = 0;
  // One tach count, read `interval` seconds after the one fed before it.
  virtual void tachIs(std::uint16_t count, double interval) = 0;
  // The fan was replaced by another under the same record (the agent
  // re-binds the fan's set-up and keeps its controller).
  virtual void fanReplaced() = 0;
  // A poll that read no tach.
  virtual void tachMissed() = 0;
  virtual std::uint32_t pwm() const = 0;
};

using NewController = std::function<std::unique_ptr<LoopController>()>;

// The speed controller of the agent's fans, driven as the agent's poll does.
class LawController : public LoopController {
 public:
  explicit LawController(double maxRpm)
      : c_(Kiv::make<FanDriver::TachSpeedControllerBase>("speedCtrlr", Units::Rpm(maxRpm), 22700u, 2)) {}
  void targetIs(unsigned char percent) override { c_->doSetTargetFanSpeed(percent); }
  void tachIs(std::uint16_t count, double interval) override { c_->handleTach(count, interval); }
  void fanReplaced() override { c_->handleFanReplaced(); }
  void tachMissed() override { c_->handleSampleMissed(); }
  std::uint32_t pwm() const override { return c_->pwm(); }
  FanDriver::TachSpeedControllerBase& controller() { return *c_; }

 private:
  Kiv::Ptr<FanDriver::TachSpeedControllerBase> c_;
};

inline std::unique_ptr<LoopController> newLaw(double maxRpm = 10000.0) {
  return std::make_unique<LawController>(maxRpm);
}

class LoopRun {
 public:
  LoopRun(LoopController& controller, FirstOrderFan& fan) : c_(controller), fan_(fan) {}

  double now() const { return now_; }
  // An action at simulated time t (after any poll due then).
  void eventAt(double t, std::function<void()> action) { events_.emplace(t, std::move(action)); }

  // A poll: the count read now goes to the controller, whose duty then
  // drives the fan for a poll period.
  Poll poll() {
    Poll const p{fan_.rpm(), 0};
    c_.tachIs(fan_.tachCount(), now_ - lastFed_);
    lastFed_ = now_;
    Poll const applied{p.rpm, c_.pwm()};
    run(kPollSeconds, applied.duty);
    return applied;
  }
  // A poll whose tach is not read: the controller is told, and its duty
  // then is the one written.
  Poll missedPoll() {
    c_.tachMissed();
    Poll const p{fan_.rpm(), c_.pwm()};
    run(kPollSeconds, p.duty);
    return p;
  }
  // No polls at all for a while: the duty register keeps its value.
  void pause(double seconds) { run(seconds, c_.pwm()); }

  Trace polls(int n) {
    Trace t;
    for (int k = 0; k < n; ++k) t.push_back(poll());
    return t;
  }
  Trace hold(double percent, int n) {
    c_.targetIs(static_cast<unsigned char>(percent));
    return polls(n);
  }

 private:
  void run(double seconds, std::uint32_t duty) {
    double const end = now_ + seconds;
    while (!events_.empty() && events_.begin()->first < end) {
      auto const [at, action] = *events_.begin();
      events_.erase(events_.begin());
      if (at > now_) fan_.advance(duty, at - now_);
      now_ = std::max(now_, at);
      action();
    }
    fan_.advance(duty, end - now_);
    now_ = end;
  }

  LoopController& c_;
  FirstOrderFan& fan_;
  double now_ = 0.0;
  double lastFed_ = -kPollSeconds;  // the first poll comes a period after the set-up
  std::multimap<double, std::function<void()>> events_;
};

}  // namespace FanDriverTest
