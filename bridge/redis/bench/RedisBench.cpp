// What the Redis mirror adds to a board, against a real redis-server that
// the benchmark starts on a Unix socket:
//   fanPoll/0 and fanPoll/1: one loop pass in which four fans' polls publish
//     their speed and health, without and with the mirror; the difference is
//     the added cost per poll (callgrind: scripts/state-db-cost.sh). Counters:
//     commands and socket writes (round trips) per pass.
//   boardsPerServer/N: N boards on one shared link, every board's four fans
//     and three sensors changing in each pass, waiting for the server's
//     replies each pass; board_passes_per_s is how many boards that publish
//     once a second one server takes.
#include <benchmark/benchmark.h>

#include <memory>

#include "bridge/redis/RedisBoard.h"
#include "bridge/redis/test/RedisServer.h"
#include "environment/CoolingFanConfig.h"
#include "environment/CoolingFanStatus.h"
#include "environment/TempSensorStatus.h"
#include "hardware/Sb820Config.h"

namespace {

using Kiv::Ptr;

struct Board {
  Ptr<Velko::EntityManager> entities = Kiv::make<Velko::EntityManager>();
  std::vector<Ptr<Environment::Cooling::FanStatus>> fans;
  std::vector<Ptr<Environment::Temperature::TempSensorStatus>> sensors;

  explicit Board(unsigned cell) {
    auto config = Kiv::make<Hardware::Sb820::Sb820Config>("config");
    auto controller = Kiv::make<Hardware::Sb820::FanController>("fanController");
    for (unsigned id = 1; id <= 4; ++id) {
      auto fan = Kiv::make<Hardware::FanController::FanConfig>("fan", Hardware::FanController::FanId(U8(id)));
      fan->envConfigIs(Kiv::make<Environment::Cooling::FanConfig>("fan"));
      fans.push_back(Kiv::make<Environment::Cooling::FanStatus>("fan"));
      fan->envStatusIs(fans.back());
      controller->fanConfigIs(fan);
    }
    config->fanControllerIs(controller);
    for (unsigned input = 0; input < 3; ++input) {
      auto sensor =
          Kiv::make<Hardware::Sb820::Sb820TempSensor>("sensor", Hardware::Sb820::Sb820TempInput(U8(input)));
      sensors.push_back(Kiv::make<Environment::Temperature::TempSensorStatus>("sensor"));
      sensor->envStatusIs(sensors.back());
      config->tempSensorIs(sensor);
    }
    entities->entityIs("hardware/cell/" + std::to_string(cell) + "/sb820/config", config);
  }
  void fanPolls(double speed) {
    for (auto const& f : fans) {
      f->speedIs(Environment::FanSpeed(speed));
      f->hwStatusIs(Environment::Cooling::FanStatus::hwStatusWorking);
    }
  }
  void sensorPolls(double t) {
    for (auto const& s : sensors) s->temperatureIs(Units::Celsius(t));
  }
};

// One pass as a poll makes it: a new value every pass (the worst case),
// then the pass ends (the mirror writes, the socket is served). Not inlined:
// scripts/state-db-cost.sh counts its instructions.
[[gnu::noinline]] void fanPollPass(Board& board, double speed) {
  board.fanPolls(speed);
  Kiv::activityManager()->runUntil(Kiv::now());
}

void fanPoll(benchmark::State& state) {
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
  StateDbTest::RedisServer server;
  Board board(0);
  Ptr<StateDb::RedisLink> link;
  std::unique_ptr<StateDb::RedisBoard> mirror;
  if (state.range(0)) {
    link = StateDb::RedisLink::connect(StateDb::parseRedisAddress(server.address()));
    mirror = std::make_unique<StateDb::RedisBoard>(link, board.entities, 0);
    mirror->start();
  }
  auto* const loop = Kiv::activityManager();
  loop->runUntil(loop->now());
  U64 const commands = link ? link->commandsQueued() : 0, writes = link ? link->socketWrites() : 0;
  double speed = 0;
  for (auto _ : state) {
    fanPollPass(board, speed);
    speed = speed >= 100 ? 0 : speed + 0.5;
  }
  if (link) {
    auto const passes = static_cast<double>(state.iterations());
    state.counters["commands_per_pass"] = static_cast<double>(link->commandsQueued() - commands) / passes;
    state.counters["writes_per_pass"] = static_cast<double>(link->socketWrites() - writes) / passes;
    link->drain(5.0);
  }
  mirror = nullptr;
  link = nullptr;
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(fanPoll)->Arg(0)->Arg(1);

void boardsPerServer(benchmark::State& state) {
  Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>());
  StateDbTest::RedisServer server;
  auto const link = StateDb::RedisLink::connect(StateDb::parseRedisAddress(server.address()));
  std::vector<std::unique_ptr<Board>> boards;
  std::vector<std::unique_ptr<StateDb::RedisBoard>> mirrors;
  for (long cell = 0; cell < state.range(0); ++cell) {
    boards.push_back(std::make_unique<Board>(unsigned(cell)));
    mirrors.push_back(std::make_unique<StateDb::RedisBoard>(link, boards.back()->entities, unsigned(cell)));
    mirrors.back()->start();
  }
  auto* const loop = Kiv::activityManager();
  double v = 0;
  for (auto _ : state) {
    v = v >= 100 ? 0 : v + 0.5;
    for (auto const& b : boards) {
      b->fanPolls(v);
      b->sensorPolls(30 + v / 10);
    }
    loop->runUntil(loop->now());
    if (!link->drain(5.0)) state.SkipWithError("the server did not answer");
  }
  state.counters["board_passes_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
  mirrors.clear();
  Kiv::activityManagerIs(nullptr);
}
BENCHMARK(boardsPerServer)->Arg(1)->Arg(16)->Arg(128)->Arg(512)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
