#include "bridge/redis/RedisBoard.h"

#include <hiredis/hiredis.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

#include "bridge/redis/BoardKeys.h"
#include "published/BoardFields.h"
#include "published/NumberText.h"
#include "published/RecordValues.h"
#include "scenario/ClientValue.h"

namespace StateDb {

namespace {

using Hardware::Sb820::Sb820Config;

// Reactors that only tell the board which hash their record feeds.
template <class Base>
struct Touch : Base {
  std::function<void()> touched;
};
struct FanStatusTouch : Touch<Environment::Cooling::FanStatus::NotifieeConst> {
  void onSpeed() override { touched(); }
  void onHwStatus() override { touched(); }
};
struct SensorStatusTouch : Touch<Environment::Temperature::TempSensorStatus::NotifieeConst> {
  void onTemperature() override { touched(); }
  void onHwStatus() override { touched(); }
  void onMaxTemperature() override { touched(); }
  void onMaxTemperatureTime() override { touched(); }
};
struct FanRequestTouch : Touch<Environment::Cooling::FanConfig::NotifieeConst> {
  void onSpeed() override { touched(); }
};
struct SensorTouch : Touch<Hardware::Sb820::Sb820TempSensor::NotifieeConst> {
  void onOffset() override { touched(); }
};
struct LightTouch : Touch<Hardware::Led::LedConfig::NotifieeConst> {
  void onLightSetting() override { touched(); }
};
// The board's shape: a change here rebuilds the set of hashes.
struct ConfigTouch : Touch<Sb820Config::NotifieeConst> {
  std::function<void()> reshaped;
  void onOpMode() override { touched(); }
  void onLedBlock() override { reshaped(); }
  void onTempSensor() override { reshaped(); }
  void onFanController() override { reshaped(); }
};
struct FanControllerTouch : Touch<Hardware::Sb820::FanController::NotifieeConst> {
  void onFanConfig() override { touched(); }
};
struct LedBlockTouch : Touch<Hardware::Sb820::LedBlock::NotifieeConst> {
  void onLedConfig() override { touched(); }
};

// A client's text as the scenario format would carry it, by the scenario
// floor's one rule for text (a number only as a JSON number token, nothing
// around it); what is no number or boolean stays a string, which a number
// field then refuses, naming it.
nlohmann::json scenarioValue(std::string const& text) { return Sim::valueFromText(text); }

// Validates through the scenario format; returns the parsed argument or
// throws the reason (the refused field is named by the caller's message).
template <class Arg>
Arg validated(Sim::Action action, nlohmann::json const& argument, std::string const& /*field*/) {
  auto checked = Sim::checkArgument(action, argument);
  if (auto const* refusal = std::get_if<Sim::Refusal>(&checked)) throw std::invalid_argument(refusal->reason);
  return std::get<Arg>(std::get<Sim::EventArg>(std::move(checked)));
}

// A client's text as a message shows it: control bytes as \xNN, so that a
// value cannot steer the terminal that reads standard error.
std::string printable(std::string const& text) {
  std::string out;
  for (unsigned char const c : text) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

using Published::Value;

// A field's text as the state database holds it.
std::string redisText(Value const& v) {
  switch (v.kind()) {
    case Value::Kind::number: return numberText(v.number());
    case Value::Kind::flag: return v.flag() ? "true" : "false";
    case Value::Kind::text: return std::string(v.text());
    default: return std::to_string(v.whole());
  }
}

// The same value as a scenario event's argument carries it.
nlohmann::json scenarioJson(Value const& v) {
  switch (v.kind()) {
    case Value::Kind::number: return v.number();
    case Value::Kind::flag: return v.flag();
    case Value::Kind::text: return std::string(v.text());
    case Value::Kind::absent: return nullptr;
    default: return v.whole();
  }
}

// The fields a record kind mirrors into one table, from what the record holds.
template <class Snapshot, std::size_t N>
std::map<std::string, std::string> tableFields(Published::Field<Snapshot> const (&fields)[N],
                                               std::string_view table, Snapshot const& snapshot) {
  std::map<std::string, std::string> out;
  for (auto const& f : fields) {
    if (f.redis.table != table) continue;
    Value const v = Published::valueFor(f, f.redis.read, snapshot);
    if (!v.absent()) out[std::string(f.redis.field)] = redisText(v);
  }
  return out;
}

// Reading a record's hash: the record into its part of the snapshot, the
// snapshot through the table.
template <class Snapshot, std::size_t N, class Record>
std::function<std::map<std::string, std::string>()> reading(Published::Field<Snapshot> const (&fields)[N],
                                                            char const* table, Record const* record) {
  return [&fields, table, record] {
    Snapshot snapshot;
    Published::readRecord(snapshot, *record);
    return tableFields(fields, table, snapshot);
  };
}

// How a client's value reaches each configuration record: checked as the
// scenario event that sets the same record, then set.
void applyMode(Sb820Config& config, std::string const& field, std::string const& value) {
  config.opModeIs(validated<Sim::OpModeArg>(Sim::Action::opMode, scenarioValue(value), field).value);
}

void applyRequest(Environment::Cooling::FanConfig& request, unsigned fan, std::string const& field,
                  std::string const& value) {
  nlohmann::json const argument = {{"fan", fan}, {"value", scenarioValue(value)}};
  request.speedIs(validated<Sim::SpeedArg>(Sim::Action::speed, argument, field).value);
}

void applyOffset(Hardware::Sb820::Sb820TempSensor& sensor, unsigned input, std::string const& field,
                 std::string const& value) {
  nlohmann::json const argument = {{"sensor", input}, {"value", scenarioValue(value)}};
  sensor.offsetIs(Units::Celsius(validated<Sim::OffsetArg>(Sim::Action::offset, argument, field).value));
}

// The light setting is checked and set as a whole: the block's setting now,
// with the client's field changed.
void applyLight(Hardware::Led::LedConfig& light, std::string const& led, std::string const& field,
                std::string const& value) {
  Published::LedSnapshot now;
  Published::readRecord(now, light);
  nlohmann::json argument = {{"led", led}};
  for (auto const& f : Published::kLedFields) {
    if (f.redis.table == kLedConfigTable) {
      argument[std::string(f.redis.field)] = scenarioJson(Published::valueFor(f, f.redis.read, now));
    }
  }
  argument[field] = scenarioValue(value);
  auto const parsed = validated<Sim::LightArg>(Sim::Action::light, argument, field).light;
  auto setting = light.lightSetting();
  setting.greenLit = parsed.greenLit;
  setting.redLit = parsed.redLit;
  setting.redGreenLit = parsed.redGreenLit;
  setting.flashPeriod = parsed.flashPeriod;
  light.lightSettingIs(setting);
}

}  // namespace

RedisBoard::RedisBoard(Kiv::Ptr<RedisLink> link, Kiv::Ptr<Velko::EntityManager> entities, unsigned cell)
    : link_(std::move(link)), entities_(std::move(entities)), cell_(cell) {
  resync();
  link_->clientIs(this, cell_);
}

RedisBoard::~RedisBoard() {
  link_->clientDel(this);
  for (auto const& r : reactors_) r->notifierIs(nullptr);
}

void RedisBoard::watch(Kiv::Ptr<Kiv::Entity::NotifieeConst> const& reactor,
                       Kiv::Ptr<Kiv::Entity const> const& record) {
  reactor->notifierIs(record);
  reactor->isRegisteredNotifieeIs(true);
  reactor->hasNotificationActiveIs(true);
  reactors_.push_back(reactor);
}

template <class R>
// NOLINTNEXTLINE(performance-unnecessary-value-param): moved below; the check misses a move in a template
static Kiv::Ptr<R> touchOf(std::function<void()> touched) {
  auto r = Kiv::make<R>();
  r->touched = std::move(touched);
  return r;
}

// Rebuilds the hashes and reactors from the records; a hash that stays keeps
// what it knows of the server.
void RedisBoard::resync() {
  structureChanged_ = false;
  for (auto const& r : reactors_) r->notifierIs(nullptr);
  reactors_.clear();
  std::map<std::string, Hash> next;
  auto const add = [&](std::string const& key, Hash hash) {
    auto const old = hashes_.find(key);
    if (old != hashes_.end()) {
      hash.written = std::move(old->second.written);
      hash.refusedUnknown = std::move(old->second.refusedUnknown);
      hash.awaitingRead = old->second.awaitingRead;
      hash.expiring = old->second.expiring;
      hash.writes = old->second.writes;
    } else if (!hash.state && link_->isConnected()) {
      hash.awaitingRead = true;
      readServerCopy(key, hash.writes);
    }
    next[key] = std::move(hash);
  };
  auto const touch = [this](std::string const& key) { return [this, key] { touched(key); }; };
  auto const reshape = [this] { structureChanged_ = true; };
  auto const stateHash = [&](std::string const& key, std::function<Fields()> read) {
    Hash h;
    h.state = true;
    h.read = std::move(read);
    add(key, std::move(h));
  };
  auto const configHash = [&](std::string const& key, std::function<Fields()> read,
                              std::function<void(std::string const&, std::string const&)> apply) {
    Hash h;
    h.read = std::move(read);
    h.apply = std::move(apply);
    add(key, std::move(h));
  };

  auto const config = Kiv::dynamicCast<Sb820Config>(
      entities_->getEntity("hardware/cell/" + std::to_string(cell_) + "/sb820/config"));
  std::string const boardStateKey = boardKey(kBoardStateTable, cell_);
  if (!config) {
    stateHash(boardStateKey, [] { return Fields{}; });
    hashes_ = std::move(next);
    return;
  }
  Sb820Config const* const c = config.ptr();
  auto configTouch = Kiv::make<ConfigTouch>();
  std::string const modeKey = boardKey(kModeConfigTable, cell_);
  configTouch->touched = [this, modeKey, boardStateKey] {
    touched(modeKey);
    touched(boardStateKey);
  };
  configTouch->reshaped = reshape;
  watch(configTouch, config);
  stateHash(boardStateKey, reading(Published::kBoardFields, kBoardStateTable, c));
  configHash(
      modeKey, reading(Published::kBoardFields, kModeConfigTable, c),
      [config](std::string const& field, std::string const& value) { applyMode(*config, field, value); });

  if (auto const controller = c->fanController()) {
    watch(touchOf<FanControllerTouch>(reshape), controller);
    for (auto const& [id, fan] : controller->fanConfig()) {
      unsigned const n = id.value();
      if (auto const status = fan->envStatus()) {
        std::string const key = boardKey(kFanStateTable, cell_, std::to_string(n));
        watch(touchOf<FanStatusTouch>(touch(key)), status);
        stateHash(key, reading(Published::kFanFields, kFanStateTable, status.ptr()));
      }
      if (auto const request = fan->envConfig()) {
        std::string const key = boardKey(kFanConfigTable, cell_, std::to_string(n));
        watch(touchOf<FanRequestTouch>(touch(key)), request);
        configHash(key, reading(Published::kFanFields, kFanConfigTable, request.ptr()),
                   [request, n](std::string const& field, std::string const& value) {
                     applyRequest(*request, n, field, value);
                   });
      }
    }
  }

  for (auto const& [input, sensor] : c->tempSensor()) {
    unsigned const n = input.value();
    if (auto const status = sensor->envStatus()) {
      std::string const key = boardKey(kTempStateTable, cell_, std::to_string(n));
      watch(touchOf<SensorStatusTouch>(touch(key)), status);
      stateHash(key, reading(Published::kSensorFields, kTempStateTable, status.ptr()));
    }
    std::string const key = boardKey(kTempConfigTable, cell_, std::to_string(n));
    watch(touchOf<SensorTouch>(touch(key)), sensor);
    // Captured as a copy of its own: clang 14 captures no structured binding.
    configHash(key, reading(Published::kSensorFields, kTempConfigTable, sensor.ptr()),
               [record = sensor, n](std::string const& field, std::string const& value) {
                 applyOffset(*record, n, field, value);
               });
  }

  for (auto const& [name, block] : c->ledBlock()) {
    watch(touchOf<LedBlockTouch>(reshape), block);
    auto const light = block->ledConfig();
    if (!light) continue;
    std::string const led(name.string());
    std::string const key = boardKey(kLedConfigTable, cell_, led);
    watch(touchOf<LightTouch>(touch(key)), light);
    configHash(key, reading(Published::kLedFields, kLedConfigTable, light.ptr()),
               [light, led](std::string const& field, std::string const& value) {
                 applyLight(*light, led, field, value);
               });
  }
  hashes_ = std::move(next);
}

void RedisBoard::touched(std::string const& key) {
  auto const it = hashes_.find(key);
  if (it != hashes_.end()) it->second.dirty = true;
}

void RedisBoard::start(double timeoutSeconds) {
  if (!link_->drain(timeoutSeconds)) {
    throw std::runtime_error("the state database at " + link_->address().text() + " did not answer");
  }
}

void RedisBoard::finish(double timeoutSeconds) {
  if (!link_->isConnected()) return;
  // Twice: a configuration key whose server copy came back during the first
  // wait (a fan added just before the end) is written in the second.
  for (int round = 0; round < 2; ++round) {
    passEnded();
    link_->drain(timeoutSeconds);
  }
}

void RedisBoard::connected() {
  for (auto& [key, hash] : hashes_) {
    hash.written.clear();
    hash.expiring = false;
    hash.dirty = true;
    if (!hash.state) {
      hash.awaitingRead = true;
      readServerCopy(key, hash.writes);
    }
  }
}

void RedisBoard::keyChanged(std::string const& key) {
  auto const it = hashes_.find(key);
  if (it != hashes_.end()) {
    if (!it->second.state) readServerCopy(key, it->second.writes);
    unknownKeysReported_.erase(key);
    return;
  }
  // A configuration key of this cell that names nothing on the board (a
  // fan, sensor or LED block it does not have, a typo): whatever the client
  // meant to steer stays as it is, and it is told so once per key.
  if (!unknownKeysReported_.insert(key).second) return;
  ++refusals_;
  std::string const table = key.substr(0, key.find('|'));
  char const* const what = table == kFanConfigTable    ? "fan taking requests"
                           : table == kTempConfigTable ? "sensor"
                           : table == kLedConfigTable  ? "LED block"
                                                       : "record";
  std::string const shown = key.size() > kMaxValueLength ? key.substr(0, kMaxValueLength) + "..." : key;
  if (refusalHandler_) {
    refusalHandler_("state database: refused " + printable(shown) + ": no " + what +
                    " of this board has this key");
  }
}

void RedisBoard::readServerCopy(std::string const& key, U64 writes) {
  link_->commandIs({"HGETALL", key},
                   [board = std::weak_ptr<RedisBoard*>(self_), key, writes](redisReply const* r) {
                     auto const alive = board.lock();
                     if (!alive || !r || r->type != REDIS_REPLY_ARRAY)
                       return;  // lost: the next connection reads it again
                     Fields server;
                     for (std::size_t i = 0; i + 1 < r->elements; i += 2) {
                       server[std::string(r->element[i]->str, r->element[i]->len)] =
                           std::string(r->element[i + 1]->str, r->element[i + 1]->len);
                     }
                     (*alive)->serverCopyIs(key, server, writes);
                   });
}

// Fields the server holds win over the records (after validation); fields
// it lacks are written from the records at the pass's end.
void RedisBoard::serverCopyIs(std::string const& key, Fields const& server, U64 writes) {
  auto const it = hashes_.find(key);
  if (it == hashes_.end()) return;
  // A copy read before this board's latest write to the key is older than
  // what the server holds now: taken, it would undo the board's own change
  // as if a client had made it. That write's notification brings the key
  // again, read after it.
  if (it->second.writes != writes) return;
  it->second.awaitingRead = false;
  it->second.dirty = true;
  if (link_->staleAfterSwitch(key)) {  // the new master may lack what replication lost: the records hold
    it->second.written = server;
    return;
  }
  // A field the server lacks (never written, or deleted by a client) is
  // written again from the record at the pass's end.
  std::erase_if(it->second.written, [&server](auto const& field) { return !server.count(field.first); });
  Fields const known = it->second.read();
  for (auto const& [field, value] : server) {
    Hash& hash = hashes_.at(key);  // a change applied below may reshape nothing, but look it up afresh
    auto const w = hash.written.find(field);
    if (w != hash.written.end() && w->second == value) continue;
    if (!known.count(field)) {
      auto const seen = hash.refusedUnknown.find(field);
      if (seen == hash.refusedUnknown.end() || seen->second != value)
        refuse(key, field, value, "unknown field");
      hash.refusedUnknown[field] = value;
      hash.written[field] = value;
      continue;
    }
    if (value.size() > kMaxValueLength) {
      refuse(key, field, value, "longer than " + std::to_string(kMaxValueLength) + " characters");
      hash.written[field] = value;  // what the server holds: the record's value overwrites it
      continue;
    }
    if (known.at(field) == value) {
      hash.written[field] = value;
      continue;
    }
    try {
      hash.apply(field, value);
      hash.written[field] = value;
      if (appliedHandler_) appliedHandler_(key, field, value);
    } catch (std::invalid_argument const& e) {
      refuse(key, field, value, e.what());
      hash.written[field] = value;
    }
  }
}

void RedisBoard::refuse(std::string const& key, std::string const& field, std::string const& value,
                        std::string const& why) {
  ++refusals_;
  std::string const shown = value.size() > kMaxValueLength ? value.substr(0, kMaxValueLength) + "..." : value;
  std::string const message = "state database: refused " + key + " field \"" + printable(field) +
                              "\" value \"" + printable(shown) + "\": " + why;
  if (refusalHandler_) refusalHandler_(message);
}

void RedisBoard::passEnded() {
  if (structureChanged_) resync();
  std::string timestamp;  // one per pass, taken when the first state hash goes out
  for (auto& [key, hash] : hashes_) {
    if (hash.dirty && !hash.awaitingRead) flush(key, hash, timestamp);
  }
}

// Writes the fields whose text changed since the server last had them. A
// configuration field the server lacked is written only if still missing
// (HSETNX): a client's value that arrives meanwhile wins, as at start.
void RedisBoard::flush(std::string const& key, Hash& hash, std::string& timestamp) {
  hash.dirty = false;
  std::vector<std::string> command = {"HSET", key};
  bool sent = true;
  for (auto const& [field, value] : hash.read()) {
    auto const w = hash.written.find(field);
    if (w != hash.written.end() && w->second == value) continue;
    if (!hash.state && w == hash.written.end()) {
      sent = sent && link_->commandIs({"HSETNX", key, field, value});
      ++hash.writes;
    } else {
      command.push_back(field);
      command.push_back(value);
    }
    hash.written[field] = value;
  }
  bool const firstWrite = hash.state && !hash.expiring;
  if (command.size() > 2 || firstWrite) {
    if (hash.state) {
      if (timestamp.empty()) timestamp = wallClockText();
      command.emplace_back("timestamp");
      command.push_back(timestamp);
    }
    sent = sent && link_->commandIs(command);
    ++hashWrites_;
    ++hash.writes;
    // HSET keeps a key's expiry: it is set when the key is first written and
    // refreshed by the heartbeat, not sent again with every change.
    if (firstWrite) sent = sent && link_->commandIs({"EXPIRE", key, std::to_string(kStateExpirySeconds)});
    hash.expiring = sent;
  }
  if (!sent) {
    hash.written.clear();  // not sent: everything goes again after reconnecting
    hash.expiring = false;
  }
}

void RedisBoard::heartbeat() {
  for (auto& [key, hash] : hashes_) {
    if (!hash.state) continue;
    if (key.rfind(kBoardStateTable, 0) == 0) {
      link_->commandIs({"HSET", key, "timestamp", wallClockText()});
    }
    // Fields the server refuses to take leave the keys to expire: a stale board must not look alive.
    if (!link_->writesRefused()) link_->commandIs({"EXPIRE", key, std::to_string(kStateExpirySeconds)});
  }
}

}  // namespace StateDb
