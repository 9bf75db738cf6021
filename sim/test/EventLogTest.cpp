// The event log's direct writer against the JSON library's dump, which is
// what the log's format was first written with: the same bytes for awkward
// numbers, escapes and raw trace bytes, the cell key of a rack's board, and
// lines that reach the stream only once flushed, in order, across logs that
// share a sink; register offsets in both forms; and the line listener, which gets each line whole, also one
// that straddles the buffer's end, and alone when the sink has no stream.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "kiv/ActivityManager.h"
#include "sim/EventLog.h"

namespace {

using Ordered = nlohmann::ordered_json;

class EventLogTest : public testing::Test {
 protected:
  void SetUp() override { Kiv::activityManagerIs(Kiv::make<Kiv::ActivityManager>()); }
  void TearDown() override { Kiv::activityManagerIs(nullptr); }
  static Ordered opening(char const* ev) {
    Ordered l;
    l["t"] = Kiv::now();
    l["ev"] = ev;
    return l;
  }
};

TEST_F(EventLogTest, NumbersAreWrittenAsTheJsonLibraryDumpsThem) {
  double const inf = std::numeric_limits<double>::infinity();
  // Sums of 50 ms steps (whose shortest digits some shortest-form writers
  // print differently), powers at the edges of the fixed and exponent forms,
  // signs and a subnormal.
  double const values[] = {0.0,
                           -0.0,
                           1.0,
                           0.05 * 3,
                           4472.6500000000005,
                           8.4816206987030405e+18,
                           1e15,
                           1e16,
                           1e-4,
                           1e-5,
                           123456789012345.6,
                           -2.5e-300,
                           4.9e-324,
                           86400.0,
                           1.0 / 3.0,
                           29.000000000000004};
  std::ostringstream out;
  Sim::EventLog log(&out);
  std::string expected;
  for (double v : values) {
    Kiv::activityManager()->runUntil(std::fabs(v) < 1e300 ? std::fabs(v) : 0.0);
    log.status("sensor", 3, "temperature", v);
    Ordered l = opening("status");
    l["sensor"] = 3u;
    l["attr"] = "temperature";
    l["value"] = v;
    expected += l.dump() + '\n';
  }
  for (double v : {inf, -inf, std::nan("")}) {
    log.status("fan", 1, "speed", v);
    Ordered l = opening("status");
    l["fan"] = 1u;
    l["attr"] = "speed";
    l["value"] = std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
    expected += l.dump() + '\n';
  }
  log.flush();
  EXPECT_EQ(out.str(), expected);
}

TEST_F(EventLogTest, TextIsEscapedAndRawBytesBecomeCharacters) {
  struct Case {
    std::string function;
    std::string message;
    std::string asCharacters;  // message as the log's mapping gives it
  };
  Case const cases[] = {
      {"doInit", "plain", "plain"},
      {"f\"q\\", "quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
      {"ctl", std::string("\b\f\n\r\t\x01\x1f\x7f", 8), std::string("\b\f\n\r\t\x01\x1f\x7f", 8)},
      {"utf8",
       "25 \xC2\xB0"
       "C \xE2\x82\xAC \xF0\x9F\x98\x80",
       "25 \xC2\xB0"
       "C \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"bytes", "\xFF\xC0\x80 \xED\xA0\x80 \xE2\x82",
       "\xC3\xBF\xC3\x80\xC2\x80 \xC3\xAD\xC2\xA0\xC2\x80 \xC3\xA2\xC2\x82"},
      {std::string("nul\0", 4), std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  std::ostringstream out;
  Sim::EventLog log(&out);
  std::string expected;
  for (auto const& c : cases) {
    log.trace(7, c.function, c.message);
    log.error(c.message);
    Ordered t = opening("trace");
    t["level"] = 7;
    t["func"] = c.function;
    t["msg"] = c.asCharacters;
    Ordered e = opening("error");
    e["msg"] = c.asCharacters;
    expected += t.dump() + '\n' + e.dump() + '\n';
  }
  log.flush();
  EXPECT_EQ(out.str(), expected);
}

// An access carries its offset in decimal and, beside it, in hexadecimal
// as registers are written elsewhere: no leading zeros, capital digits.
TEST_F(EventLogTest, AnAccessCarriesItsOffsetInHexToo) {
  std::uint32_t const offsets[] = {0, 9, 0x4EA, 0x10000, 0xFFFFFFFF};
  std::ostringstream out;
  Sim::EventLog log(&out);
  std::string expected;
  for (std::uint32_t o : offsets) {
    log.access("aux", o, 1);
    char reg[16];
    std::snprintf(reg, sizeof reg, "0x%X", o);
    Ordered l = opening("aux");
    l["offset"] = o;
    l["reg"] = reg;
    l["value"] = 1;
    expected += l.dump() + '\n';
  }
  log.flush();
  EXPECT_EQ(out.str(), expected);
}

TEST_F(EventLogTest, BoardsOfARackCarryTheirCellAndShareOneStreamInOrder) {
  std::ostringstream out;
  auto sink = std::make_shared<Sim::LogSink>(&out);
  Sim::EventLog first(sink, 7u);
  Sim::EventLog second(sink, 8u);
  Sim::EventLog single(sink, std::nullopt);
  first.access("read", 1234, 0x56);
  second.led("status", true, false);
  single.access("write", 1, 2);
  {
    auto l = first.line("mount");
    l["filtered"] = false;
    l["filterType"] = nullptr;
    l.rawKey("given", R"({"k":[1,2]})");
  }
  EXPECT_EQ(out.str(), "") << "lines wait in the buffer";
  sink->flush();
  EXPECT_EQ(out.str(),
            "{\"t\":0.0,\"ev\":\"read\",\"cell\":7,\"offset\":1234,\"reg\":\"0x4D2\",\"value\":86}\n"
            "{\"t\":0.0,\"ev\":\"led\",\"cell\":8,\"name\":\"status\",\"red\":true,\"green\":false}\n"
            "{\"t\":0.0,\"ev\":\"write\",\"offset\":1,\"reg\":\"0x1\",\"value\":2}\n"
            "{\"t\":0.0,\"ev\":\"mount\",\"cell\":7,\"filtered\":false,\"filterType\":null,\"given\":{\"k\":["
            "1,2]}}\n");
  Sim::EventLog disabled;
  EXPECT_FALSE(disabled.enabled());
  disabled.access("read", 1, 2);  // nothing to write to, nothing happens
}

TEST_F(EventLogTest, TheListenerGetsEveryLineWholeWithOrWithoutAStream) {
  // Long lines, so that some straddle the end of the sink's 64 KiB buffer.
  std::string const long1(3000, 'x');
  std::string const long2(70000, 'y');  // longer than the buffer itself
  auto writeLines = [&](Sim::EventLog& log) {
    for (int i = 0; i < 60; ++i) {
      log.trace(i % 10, "f", i == 30 ? long2 : long1);
      log.status("fan", 1, "speed", i * 0.5);
    }
  };
  for (bool stream : {true, false}) {
    std::ostringstream out;
    auto sink = std::make_shared<Sim::LogSink>(stream ? &out : nullptr);
    Sim::EventLog log(sink, 3u);
    EXPECT_EQ(log.enabled(), stream) << "a sink without a stream needs a listener";
    std::string heard;
    bool listening = true;
    log.lineListenerIs([&](std::string_view line) { heard.append(line).append(1, '\n'); },
                       [&] { return listening; });
    EXPECT_TRUE(log.enabled());
    writeLines(log);
    listening = false;
    log.access("read", 1, 2);  // built only if there is a stream
    sink->flush();
    std::ostringstream expected;
    Sim::EventLog cellReference(std::make_shared<Sim::LogSink>(&expected), 3u);
    writeLines(cellReference);
    cellReference.flush();
    if (stream) {
      EXPECT_EQ(out.str(),
                expected.str() +
                    "{\"t\":0.0,\"ev\":\"read\",\"cell\":3,\"offset\":1,\"reg\":\"0x1\",\"value\":2}\n");
      EXPECT_EQ(heard, out.str()) << "a line built for the stream reaches the listener too";
    } else {
      EXPECT_EQ(heard, expected.str()) << "nothing is built while no one listens";
    }
  }
}

}  // namespace
