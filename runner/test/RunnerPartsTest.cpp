// The runner's pieces on their own: the --bus forms, the changes a re-read
// board file makes, the board file's warnings, the bounded device calls and
// the register window on a plain file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "runner/BoardChanges.h"
#include "runner/BoardFile.h"
#include "runner/BusAddress.h"
#include "runner/BusChip.h"
#include "runner/DeviceWorker.h"
#include "runner/FileBus.h"

namespace Runner {
namespace {

TEST(BusAddress, Forms) {
  struct Case {
    char const* text;
    char const* path;  // nullptr: refused
    std::uint64_t number;
  };
  // The '@' splits off a number only where one follows it, so "/run/a@b/registers" stays whole
  // with base 0. Numbers may be hexadecimal or decimal: 0x2d and 45 are the same address (2 * 16 +
  // 13). 0x02 and 0x78 fit in 7 bits but lie in the ranges I2C reserves, and are refused.
  Case const cases[] = {
      {"file:/dev/port@0x290", "/dev/port", 0x290},
      {"file:/dev/port", "/dev/port", 0},
      {"file:/sys/x/resource0@4096", "/sys/x/resource0", 4096},
      {"file:/run/a@b/registers", "/run/a@b/registers", 0},  // an '@' of the path
      {"i2c:/dev/i2c-1@0x2d", "/dev/i2c-1", 0x2d},
      {"i2c:/dev/i2c-1@45", "/dev/i2c-1", 45},
      {"file:", nullptr, 0},
      {"file:@0x10", nullptr, 0},
      {"i2c:/dev/i2c-1", nullptr, 0},
      {"i2c:/dev/i2c-1@0x78", nullptr, 0},
      {"i2c:/dev/i2c-1@0x02", nullptr, 0},
      {"i2c:@0x2d", nullptr, 0},
      {"sim:", nullptr, 0},
      {"usb:1", nullptr, 0},
      {"", nullptr, 0},
  };
  for (Case const& c : cases) {
    // Fresh for each case, so that a reason left by an earlier refusal cannot satisfy the check
    // for a non-empty one.
    std::string why;
    auto const a = parseBusAddress(c.text, &why);
    if (!c.path) {
      EXPECT_FALSE(a) << c.text;
      EXPECT_FALSE(why.empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(a) << c.text << ": " << why;
    if (auto const* f = std::get_if<FileBusAddress>(&*a)) {
      EXPECT_EQ(f->path, c.path) << c.text;
      EXPECT_EQ(f->base, c.number) << c.text;
    } else {
      // std::get throws on any other alternative, so the table holds only file and i2c forms among
      // its accepted texts; the sim forms are checked after the loop.
      auto const& i = std::get<I2cBusAddress>(*a);
      EXPECT_EQ(i.path, c.path) << c.text;
      EXPECT_EQ(i.address, c.number) << c.text;
    }
  }
  // The reason pointer may be null here, as both texts parse. A bare "sim" gives an empty
  // scenario, while "sim:" with nothing after the colon is refused in the table above.
  auto const sim = parseBusAddress("sim:board.json", nullptr);
  ASSERT_TRUE(sim);
  EXPECT_EQ(std::get<SimBusAddress>(*sim).scenario, "board.json");
  EXPECT_EQ(std::get<SimBusAddress>(*parseBusAddress("sim", nullptr)).scenario, "");
}

Sim::Scenario board(std::string const& json) { return Sim::parseScenario(json, "board"); }

// Each row is compared with the same running board, so rows do not build on one another. Actions
// and sentences are compared as whole lists, which fixes their order too: fans, sensors, LED
// blocks, then the operational mode.
TEST(BoardChanges, WhatAReReadMakes) {
  struct Case {
    char const* next;
    std::vector<Sim::Action> actions;
    std::vector<std::string> said;
  };
  std::string const running =
      R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2}], "sensors": [{"input": 0}],
          "leds": [{"name": "s", "red": 1300, "greenLit": true}]})";
  using A = Sim::Action;
  // One sentence can stand for two actions: fan 1 going from group 1 to 3 yields removeFan and
  // addFan but only "fan 1 set up anew". A changed label needs just replaceFan, and a changed
  // speed, offset or light setting its own single action. The last row has no "sensors" key at
  // all, which counts as an empty list, so sensor 0 is removed.
  Case const cases[] = {
      {R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2}], "sensors": [{"input": 0}],
           "leds": [{"name": "s", "red": 1300, "greenLit": true}]})",
       {},
       {}},
      {R"({"fans": [{"id": 2, "group": 2}, {"id": 3, "group": 3}], "sensors": [{"input": 0}],
           "leds": [{"name": "s", "red": 1300, "greenLit": true}]})",
       {A::removeFan, A::addFan},
       {"fan 1 removed", "fan 3 added"}},
      // A new group or maxRpm takes a new set-up: the agent keeps a replaced record's.
      {R"({"fans": [{"id": 1, "group": 3}, {"id": 2, "group": 2, "maxRpm": 8000}], "sensors": [{"input": 0}],
           "leds": [{"name": "s", "red": 1300, "greenLit": true}]})",
       {A::removeFan, A::addFan, A::removeFan, A::addFan},
       {"fan 1 set up anew", "fan 2 set up anew"}},
      {R"({"fans": [{"id": 1, "group": 1, "speed": 70}, {"id": 2, "group": 2, "label": "rear"}],
           "sensors": [{"input": 0, "offset": -2}], "leds": [{"name": "s", "red": 1300, "redLit": true}],
           "opMode": "diagsMode"})",
       {A::speed, A::replaceFan, A::offset, A::light, A::opMode},
       {"fan 1 asked for 70 %", "fan 2 replaced", "sensor 0 offset changed",
        "LED block \"s\" light setting changed", "operational mode 1"}},
      {R"({"fans": [{"id": 1, "group": 1}, {"id": 2, "group": 2}], "sensors": [{"input": 0, "envStatus": false}],
           "leds": [{"name": "s", "red": 1301, "greenLit": true}]})",
       {A::removeSensor, A::addSensor, A::removeLed, A::addLed},
       {"sensor 0 set up anew", "LED block \"s\" set up anew"}},
      {R"({"fans": [], "leds": []})",
       {A::removeFan, A::removeFan, A::removeSensor, A::removeLed},
       {"fan 1 removed", "fan 2 removed", "sensor 0 removed", "LED block \"s\" removed"}},
  };
  for (Case const& c : cases) {
    BoardChanges const changes = boardChanges(board(running), board(c.next));
    std::vector<Sim::Action> actions;
    for (auto const& e : changes.events) actions.push_back(e.action);
    EXPECT_EQ(actions, c.actions) << c.next;
    EXPECT_EQ(changes.said, c.said) << c.next;
    EXPECT_TRUE(changes.refused.empty()) << c.next;
  }
  // A different cell cannot be applied to a running agent, so it lands in refused. The size is
  // asserted, not just expected, because the next line indexes the list.
  BoardChanges const moved = boardChanges(board(running), board(R"({"cell": 4})"));
  ASSERT_EQ(moved.refused.size(), 1U);
  EXPECT_NE(moved.refused[0].find("until the runner is restarted"), std::string::npos);
}

// The process id keeps test processes running side by side off each other's files; the same name
// within one process overwrites. Binary mode writes the text byte for byte, NULs included. The
// caller removes the file.
std::string tempFile(std::string const& name, std::string const& text) {
  auto const path =
      std::filesystem::temp_directory_path() / ("sb820-runner-" + std::to_string(getpid()) + name);
  // The unnamed stream is closed at the end of this statement, so the contents are written out
  // before a caller opens the path.
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

TEST(BoardFile, WhatABoardFileIgnores) {
  std::string const path = tempFile("board.json", R"({"until": 30, "calibration": 5, "seed": 3,
      "fans": [{"id": 1, "group": 1, "fullRpm": 9000}, {"id": 7, "group": 1}],
      "sensors": [{"input": 0, "load": 20}],
      "events": [{"at": 1, "speed": {"fan": 1, "value": 80}}]})");
  // True when some warning begins with start: rfind from position 0 can match only there, so a key
  // mentioned later in a message does not count.
  auto const has = [](BoardFile const& f, std::string const& start) {
    for (auto const& w : f.warnings)
      if (w.rfind(start, 0) == 0) return true;
    return false;
  };
  // One file is loaded both ways. With the chip keys ignored, as for real hardware, fullRpm, load
  // and calibration each bring a warning; with them used, for the model chip, those fall silent,
  // while the events are warned about either way.
  BoardFile const real = loadBoardFile(path, ChipKeys::ignored);
  for (char const* key :
       {"events:", "until:", "calibration:", "seed:", "fans[0]:", "sensors[0]:", "fans[1]:"})
    EXPECT_TRUE(has(real, key)) << key;
  // The timeline is dropped from the board as well as warned about.
  EXPECT_TRUE(real.board.events.empty());
  BoardFile const model = loadBoardFile(path, ChipKeys::used);
  EXPECT_TRUE(has(model, "events:"));
  EXPECT_FALSE(has(model, "fans[0]:") || has(model, "calibration:") || has(model, "sensors[0]:"));
  EXPECT_TRUE(has(model, "fans[1]:"));  // fan 7: no tach registers on this chip
  std::filesystem::remove(path);
}

TEST(DeviceWorker, AHungCallFailsInTimeAndHoldsOnlyItsThread) {
  DeviceWorker worker(std::chrono::milliseconds(20));
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // This call waits for release, which is set only further down, so it must outlast the 20 ms
  // limit. It captures locals by reference, and the test therefore has to let it finish before
  // returning.
  EXPECT_EQ(worker.run([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
  }),
            DeviceWorker::Outcome::timedOut);
  // The timeout freed the caller, not the thread: the worker stays busy until the hung call
  // returns, and turns new calls away meanwhile instead of queueing them.
  EXPECT_TRUE(worker.busy());
  bool ran = false;
  EXPECT_EQ(worker.run([&] { ran = true; }), DeviceWorker::Outcome::busy);
  {
    // Set under the mutex, so the change cannot slip between the waiting call's check of release
    // and its going to sleep, which would lose the wakeup.
    std::lock_guard const lock(m);
    release = true;
  }
  cv.notify_all();
  while (worker.busy()) std::this_thread::yield();
  // The same worker serves again once the late call has ended. Without the wait for busy() to
  // clear, this could still come back as busy.
  EXPECT_EQ(worker.run([&] { ran = true; }), DeviceWorker::Outcome::done);
  EXPECT_TRUE(ran);
}

TEST(FileBus, ARegisterWindowOfAFile) {
  // 0x20 bytes with the base at 0x10 leave a window of 16 registers, offsets 0 to 0x0F.
  std::string const path = tempFile("window", std::string(0x20, '\0'));
  ServiceLog const log("test", false);
  auto const bus =
      Kiv::make<FileBus>(FileBusAddress{path, 0x10}, "file:" + path, std::chrono::milliseconds(500), log);
  // open() returns the reason for a failure, so an empty result means success.
  ASSERT_FALSE(bus->open());
  EXPECT_TRUE(bus->byteWrite(3, 0xA5));
  U8 byte = 0;
  EXPECT_TRUE(bus->byteRead(3, &byte));
  EXPECT_EQ(byte, 0xA5);
  {
    // Read back through a separate stream, past the bus: base 0x10 + offset 3 = 0x13.
    std::ifstream in(path, std::ios::binary);
    in.seekg(0x13);
    EXPECT_EQ(in.get(), 0xA5);  // at BASE + offset
  }
  byte = 0x11;
  EXPECT_FALSE(bus->byteRead(0x10, &byte));  // past the file's end: a short read, the buffer untouched
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(bus->report().failures(), 1U);
  EXPECT_TRUE(bus->report().failing());
  // One success ends the failing state. The total of 4 below takes in every access, the failed one
  // included: a write, a read, the short read and this one.
  EXPECT_TRUE(bus->byteRead(0, &byte));
  EXPECT_FALSE(bus->report().failing());
  EXPECT_EQ(bus->report().accesses(), 4U);
  std::filesystem::remove(path);

  // The file is gone by now, so the same path serves as the missing device.
  auto const missing =
      Kiv::make<FileBus>(FileBusAddress{path, 0}, "file:" + path, std::chrono::milliseconds(500), log);
  auto const why = missing->open();
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("No such file or directory"), std::string::npos) << *why;
}

TEST(BusChip, TheSpeedOfTheLastTachReading) {
  std::string const path = tempFile("tach", std::string(0x1000, '\0'));
  {
    // Fan 1's tach at 0x469 (low) and 0x46A (high): 681 periods at 2 pulses is 1000 rpm.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // 681 is 0x2A9, so the low byte is 0xA9 and the high byte 0x02. Opening for reading as well as
    // writing keeps the zeros already there; for writing alone it would truncate the file.
    f.seekp(0x469);
    f.put(static_cast<char>(681 & 0xFF));
    f.put(static_cast<char>(681 >> 8));
  }
  ServiceLog const log("test", false);
  auto const bus = Kiv::make<FileBus>(FileBusAddress{path, 0}, "file", std::chrono::milliseconds(500), log);
  ASSERT_FALSE(bus->open());
  auto const chip = Kiv::make<BusChip>(bus);
  Sim::Model::FanInput fan;
  fan.id = 1;
  fan.pulses = 2;
  // The chip has to be told the pulses per turn: the tach registers hold only a count of periods.
  chip->fanIs(fan);
  EXPECT_FALSE(chip->fanRpm(1));  // nothing read yet
  U8 byte = 0;
  ASSERT_TRUE(chip->byteRead(0x46A, &byte));
  ASSERT_TRUE(chip->byteRead(0x469, &byte));
  ASSERT_TRUE(chip->fanRpm(1));
  // 60 * 22700 = 1362000, divided by 681 * 2 = 1362, gives 1000 rpm. The figure comes from the two
  // bytes that just passed through byteRead.
  EXPECT_NEAR(*chip->fanRpm(1), 60.0 * 22700 / (681 * 2), 1e-9);
  EXPECT_TRUE(chip->byteWrite(0x403, 0x80));
  EXPECT_EQ(chip->peek(0x403), 0x80);  // the duty as written, without a read
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace Runner
