#include "temperature/KivTemp.h"

#include <limits>

#include "common/AgentTrace.h"
#include "common/PassFailure.h"
#include "kiv/ActivityManager.h"
#include "kiv/Exception.h"
#include "kiv/ScopeExit.h"
#include "temperature/TempConversion.h"
#include "temperature/TemperatureWrapper.h"

namespace Sb820 {

using Environment::Temperature::TempSensorConfig;
using Environment::Temperature::TempSensorStatus;
using Hardware::Sb820::Sb820TempSensor;

namespace {

// One input's two reading bytes, as read from the chip.
struct InputBytes {
  U8 lo = 0;
  U8 hi = 0;
  // Both reads succeeded; the bytes a failed read leaves mean nothing.
  bool read = false;
  // Before its first conversion, and while a conversion is not ready, the
  // chip shows two zero bytes.
  bool hasData() const { return read && (lo != 0 || hi != 0); }
};

// Reads the low byte, then the high byte that follows it. Both are always
// read, so a failed first byte changes nothing in the order of accesses; a
// throwing read propagates.
InputBytes readInputBytes(Fru::Ham& ham, TempCtrl::TempInput input) {
  InputBytes bytes;
  U32 const offset = HalSb820::Constants::tempLoOffset(input.value());
  bool const loRead = ham.byteRead(offset, &bytes.lo);
  bool const hiRead = ham.byteRead(offset + 1, &bytes.hi);
  bytes.read = loRead && hiRead;
  return bytes;
}

// Writes a judged pass to the status record: the smoothed temperature with
// health 1, and the maximum when it is not below the record's (a tie counts:
// the maximum is written again, with the new time); or health 2 with
// negative infinity as the temperature.
void publishJudgement(TempSensorStatus& status, SensorHealth::Verdict::Judgement judgement,
                      Units::Celsius const& average) {
  if (judgement != SensorHealth::Verdict::Judgement::plausible) {
    status.hwStatusIs(TempSensorStatus::hwStatusImplausible);
    status.temperatureIs(Units::Celsius(-std::numeric_limits<double>::infinity()));
    return;
  }
  status.temperatureIs(average);
  status.hwStatusIs(TempSensorStatus::hwStatusPlausible);
  if (average.value() >= status.maxTemperature().value()) {
    status.maxTemperatureIs(average);
    status.maxTemperatureTimeIs(Kiv::now());
  }
}

}  // namespace

TempCtrl::KivTemp::KivTemp(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                           Kiv::Ptr<Sb820TempSensor const> const& sensor, TempCtrl* tempCtrl)
    : NestedReactor(kivFwkActivity, tempCtrl), fwkKey_(sensor->tempInput()) {
  notifierIs(sensor);
  isRegisteredNotifieeIs(true);
  tempEnvConfigIs(sensor->envConfig());
  handleInitialized();
}

TempCtrl::KivTemp::~KivTemp() {
  kivDoZombieReactors(true);
  Kiv::reactorSlotDel(tempEnvConfig_);
  Kiv::reactorSlotDel(clock_);
}

void TempCtrl::KivTemp::hasNotificationActiveIs(bool active) {
  bool const resumed = active && !hasNotificationActive();
  NestedReactor::hasNotificationActiveIs(active);
  // An expiry that came while the reactor was off passed without a pass and
  // left the clock unarmed; without a new arming the input would never be
  // read again.
  if (resumed && initialized_ && clock_ && !clock_->isArmed() && !kivZombieReactors() && tempCtrl()) {
    doArmClock(pollInterval());
  }
}

void TempCtrl::KivTemp::kivChildrenVisit(Kiv::ChildVisitor const& visit) const {
  Kiv::visitChildren(visit, tempEnvConfig_, clock_);
}

Kiv::Ptr<TempCtrl::KivTemp::KivTempEnvConfig> TempCtrl::KivTemp::tempEnvConfigIs(
    Kiv::Ptr<TempSensorConfig const> const& config) {
  return Kiv::reactorSlotIs(tempEnvConfig_, config, kivZombieReactors(),
                            [&] { return newTempEnvConfig(config); });
}

Kiv::Ptr<TempCtrl::KivTemp::KivTempEnvConfig> TempCtrl::KivTemp::tempEnvConfigDel() {
  return Kiv::reactorSlotDel(tempEnvConfig_);
}

Kiv::Ptr<TempCtrl::KivTemp::KivTempEnvConfig> TempCtrl::KivTemp::newTempEnvConfig(
    Kiv::Ptr<TempSensorConfig const> const& config) {
  return Kiv::make<KivTempEnvConfig>(kivFwkActivity(), config, this);
}

Kiv::Ptr<TempCtrl::KivTemp::KivClock> TempCtrl::KivTemp::clockIs(Kiv::Ptr<Kiv::Clock const> const& clock) {
  return Kiv::reactorSlotIs(clock_, clock, kivZombieReactors(), [&] { return newClock(clock); });
}

Kiv::Ptr<TempCtrl::KivTemp::KivClock> TempCtrl::KivTemp::clockDel() { return Kiv::reactorSlotDel(clock_); }

Kiv::Ptr<TempCtrl::KivTemp::KivClock> TempCtrl::KivTemp::newClock(Kiv::Ptr<Kiv::Clock const> const& clock) {
  return Kiv::make<KivClock>(kivFwkActivity(), clock, this);
}

void TempCtrl::KivTemp::handleInitialized() {
  KIV_TRACE(agentTrace, 9, "local TempCtrl init'd " << fwkKey_);
  KIV_ASSERT_NAMED(!initialized(), "!initialized()", __PRETTY_FUNCTION__, "Sb820Agent");
  Kiv::Ptr<Sb820TempSensor const> const sensor = notifier();
  tempEnvStatusIs(sensor ? sensor->envStatus() : nullptr);
  if (!tempEnvStatus_) {
    KIV_TRACE(agentTrace, 9, "no status record for input " << fwkKey_ << ": its readings are not published");
  }
  // A new clock reactor is only bound (only a re-binding to another clock
  // runs handleTime()); the first reading is taken at the end of the set-up.
  clockIs(Kiv::activityManager()->clock());
  if (TempCtrl* const tempCtrl = this->tempCtrl()) {
    Kiv::Ptr<HalSb820::Constants> const constants = tempCtrl->constantsIs();
    char const* why = "";
    if (Kiv::Ptr<Fru::Ham> const ham = tempCtrl->ham(&why)) {
      // A read that fails or throws leaves the calibration as it was and is
      // tried again at the start of each pass; the input is still set up and
      // read, so it stays watched.
      try {
        if (!doReadCalibration(*ham, *constants)) {
          KIV_TRACE(agentTrace, 9,
                    "calibration read failed for input " << fwkKey_ << ": its readings wait for it");
        }
      } catch (...) {
        reportCaughtFailure(9, "reading the calibration for input " + std::to_string(fwkKey_.value()));
      }
    } else {
      KIV_TRACE(agentTrace, 9, why << ": calibration not read for input " << fwkKey_);
    }
  }
  initializedIs(true);
  // The first reading has armed the next one before any access; one that
  // throws is reported here, so that it cannot undo the set-up.
  try {
    doSetSensorStatusFromHardware();
  } catch (...) {
    reportCaughtFailure(9, "first reading of input " + std::to_string(fwkKey_.value()));
  }
}

void TempCtrl::KivTemp::handleTime() {
  if (!initialized()) return;
  KIV_TRACE(agentTrace, 9, "handling temp time " << fwkKey_);
  doSetSensorStatusFromHardware();
}

void TempCtrl::KivTemp::doSetSensorStatusFromHardware() {
  KIV_TRACE(agentTrace, 9, "set sensor status from HW " << fwkKey_);
  if (!initialized()) return;
  TempCtrl* const tempCtrl = this->tempCtrl();
  Kiv::Ptr<Sb820TempSensor const> const sensor = notifier();
  if (!tempCtrl || !sensor) {
    // Removed from its controller: there is no chip to read any more.
    KIV_TRACE(agentTrace, 9, "input " << fwkKey_ << " is detached: not read");
    return;
  }
  // The clock is armed once, when the pass ends, for what the pass found; a
  // pass that ends early (an access that throws) is still followed by the
  // next one, in the present rhythm.
  KIV_ASSERT_NAMED(clock_, "clock_", __PRETTY_FUNCTION__, "Sb820Agent");
  double nextDelay = pollInterval();
  Kiv::ScopeExit const arm([this, &nextDelay] {
    if (clock_) clock_->armIn(nextDelay);
  });

  char const* why = "";
  Kiv::Ptr<Fru::Ham> const ham = tempCtrl->ham(&why);
  if (!ham) {
    // Taken like a read that delivered nothing: try again in a second.
    KIV_TRACE(agentTrace, 9, why << ": input " << fwkKey_ << " not read");
    nextDelay = kPollInterval;
    return;
  }
  // Without the calibration a reading cannot be converted: it is read again
  // first, and a pass that still lacks it is a pass without data (its input
  // is read all the same, so that it stays on its cadence).
  bool haveCalibration = calibrationRead_;
  if (!haveCalibration) {
    KIV_TRACE(agentTrace, 9, "reading the calibration again for input " << fwkKey_);
    haveCalibration = doReadCalibration(*ham, *tempCtrl->constantsIs());
    KIV_TRACE(agentTrace, 9,
              (haveCalibration ? "calibration read for input " : "calibration read failed again for input ")
                  << fwkKey_);
  }
  InputBytes const bytes = readInputBytes(*ham, fwkKey_);
  if (!bytes.read) {
    KIV_TRACE(agentTrace, 9, "reading input " << fwkKey_ << " failed: a pass without data");
  }
  bool const hadData = avgTemp_.value() != -std::numeric_limits<double>::infinity();
  SensorHealth::Reading reading = SensorHealth::Reading::noData;
  if (haveCalibration && bytes.hasData()) {
    KIV_TRACE(agentTrace, 9, "sensor offset = " << sensor->offset());
    double const baseTemp = getTemp(bytes.hi, bytes.lo, tempCtrl->constantsIs()->voltageCalibration());
    KIV_TRACE(agentTrace, 9, "baseTemp = " << baseTemp);
    AverageStep const step = nextAverage(avgTemp_.value(), baseTemp + sensor->offset().value());
    avgTempIs(Units::Celsius(step.average));
    if (step.startedAgain) {
      KIV_TRACE(agentTrace, 9, "Initialize avgTemp");
    } else {
      KIV_TRACE(agentTrace, 9, "New avgTemp = " << avgTemp_);
    }
    tempReadsIs(tempReads_ + 1);
    // The smoothed value is judged and published, not the single reading.
    reading = TemperatureWrapper(avgTemp_).valid() ? SensorHealth::Reading::plausible
                                                   : SensorHealth::Reading::implausible;
  }

  // The controller is initialized once its own set-up is done: the first
  // readings, taken while it is being built, publish nothing.
  Kiv::Ptr<TempSensorStatus> const status = tempEnvStatus_;
  bool const published = tempCtrl->initialized() && status;
  SensorHealth::Verdict const verdict = health_.judge(reading, hadData, published);
  if (verdict.judgement == SensorHealth::Verdict::Judgement::notReady) {
    nextDelay = verdict.nextPoll;
    return;
  }
  if (reading == SensorHealth::Reading::noData) {
    KIV_TRACE(agentTrace, 9,
              "no data from input " << fwkKey_ << " for " << health_.noDataPasses()
                                    << " passes: reading judged implausible");
  }
  if (published) publishJudgement(*status, verdict.judgement, avgTemp_);
  if (verdict.failed && status) status->hwStatusIs(TempSensorStatus::hwStatusFailed);
  nextDelay = verdict.nextPoll;
}

bool TempCtrl::KivTemp::doReadCalibration(Fru::Ham& ham, HalSb820::Constants& constants) {
  U8 calibration = 0;
  if (!ham.byteRead(HalSb820::Constants::voltageCalibrationAddr(), &calibration)) return false;
  // The calibration is the register's low 7 bits; bit 7 means nothing.
  constants.voltageCalibrationIs(calibration & 0x7F);
  calibrationRead_ = true;
  return true;
}

void TempCtrl::KivTemp::doArmClock(double delay) {
  KIV_ASSERT_NAMED(clock_, "clock_", __PRETTY_FUNCTION__, "Sb820Agent");
  clock_->armIn(delay);
}

// ---- nested reactors

TempCtrl::KivTemp::KivTempEnvConfig::KivTempEnvConfig(Kiv::Ptr<Kiv::ActivityConfig> const& kivFwkActivity,
                                                      Kiv::Ptr<TempSensorConfig const> const& config,
                                                      KivTemp* kivTemp)
    : NestedReactor(kivFwkActivity, kivTemp) {
  notifierIs(config);
  isRegisteredNotifieeIs(true);
  hasNotificationActiveIs(true);
}

}  // namespace Sb820
