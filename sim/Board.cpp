/*
 * Turns a scenario into linked configuration and status records, publishes them, and then carries
 * out events by changing those records or the chip. The constructor and the add and replace events
 * share the same three builders, fanIs, sensorIs and ledIs, so a board reaches the same shape
 * either way. Environment records live in maps keyed by fan id and sensor input, which lets them
 * outlast the hardware records that link to them. A change of a fan's speed request comes back
 * through its reactor to requestChanged, which updates the target unless the mode is diagnostics.
 * Events must already fit the board, because apply looks up what they name without checking first.
 */
#include "sim/Board.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario/AgentTarget.h"
#include "sim/ModelInputs.h"

namespace Sim {

namespace {

using Hardware::FanController::FanConfigGroupId;
using Hardware::FanController::FanId;
using Hardware::Sb820::Sb820TempInput;

// The operational mode's number for diagnostics, in which the agent applies
// no speed request.
constexpr U32 kDiagsMode = 1;

// Copies field by field between the scenario's type and the agent's. A new light field has to be
// added here and in lightKeys, or it will be lost on the way to the LED or in the log.
Hardware::Led::LightSetting lightSetting(LightEntry const& l) {
  Hardware::Led::LightSetting s;
  s.greenLit = l.greenLit;
  s.redLit = l.redLit;
  s.redGreenLit = l.redGreenLit;
  s.flashPeriod = l.flashPeriod;
  return s;
}

// The light setting's keys of an "action" line, through put(key, value).
template <class Put>
void lightKeys(Put const& put, LightEntry const& l) {
  // put receives both flags and a number, so it must accept more than one value type; logAction
  // passes a generic lambda, which is why its type is a template parameter.
  put("greenLit", l.greenLit);
  put("redLit", l.redLit);
  put("redGreenLit", l.redGreenLit);
  put("flashPeriod", l.flashPeriod);
}

}  // namespace

// Cell 7 gives "hardware/cell/7/sb820/config".
Kiv::String8 Board::configPath(unsigned cell) {
  return "hardware/cell/" + std::to_string(cell) + "/sb820/config";
}

// The log and the watch are held by reference and must outlive the board. The chip is moved into
// its member, so the body has to use chip_ and not the parameter.
Board::Board(Scenario const& scenario, unsigned cell, Kiv::Ptr<Velko::EntityManager> const& entityManager,
             Kiv::Ptr<Fru::HamImpl> const& hamImpl, Kiv::Ptr<Chip> chip, EventLog& log, StatusWatch& watch)
    : chip_(std::move(chip)),
      log_(log),
      watch_(watch),
      ham_(Kiv::make<Fru::Ham>("ham", hamImpl)),
      config_(Kiv::make<Hardware::Sb820::Sb820Config>("config")),
      fanController_(Kiv::make<Hardware::Sb820::FanController>("fanController")),
      coolingStatus_(Kiv::make<Environment::Cooling::Status>("status")),
      temperatureConfig_(Kiv::make<Environment::Temperature::Config>("config")),
      temperatureStatus_(Kiv::make<Environment::Temperature::Status>("status")) {
  config_->hamIs(ham_);
  // Set before the fans are built, because fanIs ends by consulting the mode. With a scenario that
  // starts in mode 1, a fan asking for 50 keeps kAgentFullSpeed as its target; set later, the mode
  // would come too late to hold the request back.
  config_->opModeIs(scenario.opMode);
  fanController_->hamIs(ham_);
  fanController_->parentIs(config_.ptr());
  config_->fanControllerIs(fanController_);
  for (auto const& f : scenario.fans) fanIs(f);
  for (auto const& s : scenario.sensors) sensorIs(s);
  for (auto const& l : scenario.leds) ledIs(l);
  // Marked ready after the fans, sensors and LEDs are in, and published below after that, so
  // whoever finds the configuration by its path meets a complete board.
  config_->configReadyIs(true);

  entityManager->entityIs(configPath(cell), config_);
  entityManager->entityIs("environment/cooling/status", coolingStatus_);
  entityManager->entityIs("environment/temperature/config", temperatureConfig_);
  entityManager->entityIs("environment/temperature/status", temperatureStatus_);
}

// Serves new fans and replacements alike. The environment records come first, then a fresh
// hardware record is filled and linked, and it joins the controller near the end, when nothing in
// it is missing.
void Board::fanIs(FanEntry const& entry) {
  Kiv::Name const name = "fan" + std::to_string(entry.id);
  FanRecords& records = fans_[entry.id];
  // A new fan asks for the scenario's speed; a replacement keeps the request
  // in force unless it brings the fan's first environment configuration.
  bool takeSpeed = !fanController_->fanConfig(FanId(entry.id));
  // Newness is judged by the controller, not by fans_, which never forgets an id. A fan removed
  // and added again therefore starts over at full speed and takes the new entry's request.
  if (takeSpeed) records.target = kAgentFullSpeed;  // a new fan set-up: a new speed controller
  // Made once per fan and then kept, together with its reactor. A second record would cut off
  // whoever holds the first one.
  if (entry.envConfig && !records.envConfig) {
    records.envConfig = Kiv::make<Environment::Cooling::FanConfig>(name);
    records.requestReactor = Kiv::make<RequestReactor>(*this, entry.id);
    records.requestReactor->notifierIs(records.envConfig);
    records.requestReactor->isRegisteredNotifieeIs(true);
    records.requestReactor->hasNotificationActiveIs(true);
    takeSpeed = true;
  }
  // Example: a fan starts at 50 and an event raises it to 80. A replacement entry with speed 50
  // leaves the request at 80, while removing the fan and adding it again sets 50.
  if (records.envConfig && takeSpeed) records.envConfig->speedIs(entry.speed);
  // The guard also keeps the status record from being entered twice in the directory and the watch
  // when a fan is replaced.
  if (entry.envStatus && !records.envStatus) {
    records.envStatus = Kiv::make<Environment::Cooling::FanStatus>(name);
    coolingStatus_->fanStatusIs(records.envStatus);
    watch_.fanStatusIs(entry.id, records.envStatus);
  }

  auto fan = Kiv::make<Hardware::FanController::FanConfig>(name, FanId(entry.id));
  fan->configGroupIdIs(FanConfigGroupId(entry.group));
  fan->maxRpmIs(entry.maxRpm);
  fan->tachPulsesPerRevolutionIs(entry.pulses);
  // Tests the entry's flag, not the kept record: a replacement with envConfig false gets an empty
  // link even if an earlier entry had made the record.
  if (entry.envConfig) fan->envConfigIs(records.envConfig);
  if (entry.envStatus) fan->envStatusIs(records.envStatus);
  fan->parentIs(fanController_.ptr());
  records.entry = entry;
  // The chip learns of the fan before the controller does, so the hardware is in place for anyone
  // who reacts to the new record.
  chip_->fanIs(fanInput(entry));
  fanController_->fanConfigIs(fan);
  // Needed for a new fan, since requestChanged ignores a speed set while the controller does not
  // yet have it.
  targetFollowsRequest(records);
}

// Follows the pattern of fanIs without a request to track. Unlike a fan's, the sensor's
// environment configuration is also entered in a directory of its own.
void Board::sensorIs(SensorEntry const& entry) {
  Kiv::Name const name = "sensor" + std::to_string(entry.input);
  SensorRecords& records = sensors_[entry.input];
  if (entry.envConfig && !records.envConfig) {
    records.envConfig = Kiv::make<Environment::Temperature::TempSensorConfig>(name);
    temperatureConfig_->tempSensorConfigIs(records.envConfig);
  }
  if (entry.envStatus && !records.envStatus) {
    records.envStatus = Kiv::make<Environment::Temperature::TempSensorStatus>(name);
    temperatureStatus_->tempSensorStatusIs(records.envStatus);
    watch_.sensorStatusIs(entry.input, records.envStatus);
  }

  auto sensor = Kiv::make<Hardware::Sb820::Sb820TempSensor>(name, Sb820TempInput(entry.input));
  // The offset belongs to the hardware record, so a replacement brings its entry's value and drops
  // one set by an earlier offset event.
  sensor->offsetIs(Units::Celsius(entry.offset));
  if (entry.envConfig) sensor->envConfigIs(records.envConfig);
  if (entry.envStatus) sensor->envStatusIs(records.envStatus);
  sensor->parentIs(config_.ptr());
  records.entry = entry;
  chip_->sensorIs(thermalInput(entry));
  config_->tempSensorIs(sensor);
}

// A replaced block keeps the LED's configuration record, as a replaced fan
// keeps its environment records: the agent follows the light setting of the
// configuration its block was built with, so later light events still reach
// it. The replacement's light setting is then applied to that record.
void Board::ledIs(LedEntry const& entry) {
  auto block = Kiv::make<Hardware::Sb820::LedBlock>(entry.name);
  block->redOffsetIs(entry.red);
  block->greenOffsetIs(entry.green);
  Kiv::Ptr<Hardware::Led::LedConfig> ledConfig;
  // Must run before ledBlockIs below, after which the name would lead to the new block.
  if (auto const replaced = config_->ledBlock(entry.name)) ledConfig = replaced->ledConfig();
  // Noted now because ledConfig is set in both cases from here on, and the last step needs to know
  // which case it was.
  bool const kept = static_cast<bool>(ledConfig);
  if (!kept) {
    ledConfig = Kiv::make<Hardware::Led::LedConfig>(entry.name);
    ledConfig->lightSettingIs(lightSetting(entry.light));
  }
  ledConfig->parentIs(block.ptr());
  block->ledConfigIs(ledConfig);
  block->parentIs(config_.ptr());
  chip_->ledIs(ledPins(entry));
  config_->ledBlockIs(block);
  if (kept) ledConfig->lightSettingIs(lightSetting(entry.light));
}

void Board::logAction(Event const& event, std::optional<ActionSource> const& from) const {
  // Saves building the line and parsing the event's text when nobody logs.
  if (!log_.enabled()) return;
  EventLog::Line line = log_.line("action");
  // The keys written, so that the argument's own keys add only what is new.
  std::vector<std::string_view> written{"t", "ev", "cell"};
  // The keys are stored as views, so callers must pass string literals or other text that outlives
  // this call.
  auto const put = [&](std::string_view key, auto value) {
    written.push_back(key);
    line[key] = value;
  };
  put("action", actionName(event.action));
  // Picks the branch at compile time by the argument's type. A new argument type without a branch
  // still compiles, but then its keys appear only as far as the event's own text supplies them.
  std::visit(
      [&](auto const& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, SpeedArg>) {
          put("fan", a.fan);
          put("value", a.value);
        } else if constexpr (std::is_same_v<A, OpModeArg>) {
          put("value", a.value);
        } else if constexpr (std::is_same_v<A, FanEntry>) {
          put("id", a.id);
          put("group", a.group);
          put("label", a.label);
          put("maxRpm", a.maxRpm);
          put("pulses", a.pulses);
          put("speed", a.speed);
          put("envConfig", a.envConfig);
          put("envStatus", a.envStatus);
        } else if constexpr (std::is_same_v<A, FanRef>) {
          put("fan", a.id);
        } else if constexpr (std::is_same_v<A, SensorEntry>) {
          put("input", a.input);
          put("label", a.label);
          put("offset", a.offset);
          put("envConfig", a.envConfig);
          put("envStatus", a.envStatus);
        } else if constexpr (std::is_same_v<A, SensorRef>) {
          put("sensor", a.input);
        } else if constexpr (std::is_same_v<A, OffsetArg>) {
          put("sensor", a.sensor);
          put("value", a.value);
        } else if constexpr (std::is_same_v<A, LedEntry>) {
          put("name", a.name);
          put("red", a.red);
          put("green", a.green);
          lightKeys(put, a.light);
        } else if constexpr (std::is_same_v<A, LedRef>) {
          put("led", a.name);
        } else if constexpr (std::is_same_v<A, LightArg>) {
          put("led", a.led);
          lightKeys(put, a.light);
        } else if constexpr (std::is_same_v<A, PokeArg>) {
          put("offset", a.offset);
          put("value", a.value);
        } else if constexpr (std::is_same_v<A, FaultArg>) {
          put(a.onFan ? "fan" : "sensor", a.target);
          put("kind", faultName(a.kind));
        } else if constexpr (std::is_same_v<A, BusFaultEntry>) {
          put("kind", busFaultName(a.kind));
          // A rule of kind none has just its kind logged, and the value is written for stuck
          // alone.
          if (a.kind != BusFaultKind::none) {
            put("access", busAccessName(a.access));
            put("first", a.first);
            put("last", a.last);
            put("rate", a.rate);
            if (a.kind == BusFaultKind::stuck) put("value", a.value);
            put("for", a.duration);
          }
        }
      },
      event.arg);
  // Keys of the argument beyond those above (the model chip's own), as
  // given; then who sent a request from outside.
  if (from) written.insert(written.end(), {"via", "client"});
  if (!event.given.empty()) {
    // The ordered variant keeps the keys in the order they were given, where plain json would sort
    // them. The text must be a valid JSON object, as parse throws on broken input.
    auto const given = nlohmann::ordered_json::parse(event.given);
    for (auto const& [key, value] : given.items()) {
      // Keys already written are skipped in favour of the read value: a poke given as "0x469" is
      // logged as 1129 and not a second time as a string.
      if (std::find(written.begin(), written.end(), key) == written.end()) line.rawKey(key, value.dump());
    }
  }
  if (from) {
    line["via"] = from->via;
    line["client"] = from->client;
  }
}

void Board::targetFollowsRequest(FanRecords& records) const {
  // Leaves the target as it was, so a request made during diagnostics waits in its record until
  // the mode changes.
  if (config_->opMode() == kDiagsMode) return;
  records.target = records.envConfig ? agentTargetPercent(records.envConfig->speed()) : kAgentFullSpeed;
}

void Board::requestChanged(unsigned id) {
  // A removed fan's request record stays within reach; the agent has no fan
  // to apply it to. A fan being set up takes its target once it is in place.
  if (auto it = fans_.find(id); it != fans_.end() && fanController_->fanConfig(FanId(id))) {
    targetFollowsRequest(it->second);
  }
}

// Logs first, so the action's line comes before whatever its changes cause to be logged. An event
// naming a fan, sensor or LED the board lacks is a caller's error; parseScenario checks the
// timeline for this beforehand.
void Board::apply(Event const& event, std::optional<ActionSource> const& from) {
  logAction(event, from);
  switch (event.action) {
    case Action::speed: {
      // Looks in fans_ and not in the controller, so a removed fan's request record can still be
      // written; requestChanged then leaves its target alone.
      auto const& a = std::get<SpeedArg>(event.arg);
      // The target follows through the record's reactor.
      fans_.at(a.fan).envConfig->speedIs(a.value);
      break;
    }
    case Action::opMode:
      // The mode changes before the loop, which reads it. Going from 1 to 0, each present fan
      // takes up the request made meanwhile; going to 1, the loop changes nothing and targets
      // hold.
      config_->opModeIs(std::get<OpModeArg>(event.arg).value);
      for (auto& [id, records] : fans_) {
        if (fanController_->fanConfig(FanId(id))) targetFollowsRequest(records);
      }
      break;
    case Action::addFan:
    case Action::replaceFan: fanIs(std::get<FanEntry>(event.arg)); break;
    // Just the controller's record goes. The entry in fans_ and the chip's fan stay, which is what
    // lets later speed and fault events reach them.
    case Action::removeFan: fanController_->fanConfigDel(FanId(std::get<FanRef>(event.arg).id)); break;
    case Action::addSensor:
    case Action::replaceSensor: sensorIs(std::get<SensorEntry>(event.arg)); break;
    case Action::removeSensor:
      config_->tempSensorDel(Sb820TempInput(std::get<SensorRef>(event.arg).input));
      break;
    case Action::offset: {
      auto const& a = std::get<OffsetArg>(event.arg);
      // Changes the present record in place, so the sensor must still be in the configuration.
      config_->tempSensor(Sb820TempInput(a.sensor))->offsetIs(Units::Celsius(a.value));
      break;
    }
    case Action::addLed:
    case Action::replaceLed: ledIs(std::get<LedEntry>(event.arg)); break;
    case Action::removeLed: config_->ledBlockDel(std::get<LedRef>(event.arg).name); break;
    case Action::light: {
      auto const& a = std::get<LightArg>(event.arg);
      // Overwrites the whole light setting, not just the keys the event names.
      config_->ledBlock(a.led)->ledConfig()->lightSettingIs(lightSetting(a.light));
      break;
    }
    case Action::poke: {
      auto const& a = std::get<PokeArg>(event.arg);
      // Goes straight to the chip and touches no record.
      chip_->poke(a.offset, a.value);
      break;
    }
    case Action::fault: faultIs(*chip_, std::get<FaultArg>(event.arg)); break;
    case Action::busFault:
      if (busFaults_) busFaults_->ruleIs(std::get<BusFaultEntry>(event.arg));
      break;
  }
}

}  // namespace Sim
