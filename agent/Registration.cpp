// The plug-in's type registration (see Registration.h).
#include "agent/Registration.h"

#include "agent/Agent.h"
#include "agent/Sb820Agent.h"
#include "common/OperationalMode.h"
#include "fan/FanCtrl.h"
#include "fan/SpeedController.h"
#include "hal/Constants.h"
#include "led/LedCtrl.h"
#include "temperature/TempCtrl.h"
#include "temperature/TemperatureWrapper.h"

void kivInitSb820Agent() {
  Sb820::kivInitOperationalMode();
  Sb820::LedCtrl::kivInit();
  Sb820::SpeedController::kivInit();
  Sb820::FanCtrl::kivInit();
  Sb820::TemperatureWrapper::kivInit();
  Sb820::TempCtrl::kivInit();
  Sb820::Sb820Agent::kivInit();
  Sb820::Agent::kivInit();
}

namespace {

// Runs while the library loads, before the host can ask for any of the
// types; the registry lives in the framework's library, so it is ready.
struct Registration {
  Registration() {
    HalSb820::Constants::_fwkType();
    HalSb820::Constants::doLookUpAttributeHandles();
    kivInitHalSb820();
    Sb820::_fwkType_OperationalMode();
    Sb820::LedCtrl::_fwkType();
    Sb820::SpeedController::_fwkType();
    Sb820::FanCtrl::_fwkType();
    Sb820::TemperatureWrapper::_fwkType();
    Sb820::TempCtrl::_fwkType();
    Sb820::Sb820Agent::_fwkType();
    Sb820::Agent::_fwkType();
    kivInitSb820Agent();
  }
};

Registration const registration;

}  // namespace
