// The stream's fan-out: every subscriber gets every event in order (of the
// board it named); one that stops reading is dropped at its bound while the
// publisher goes on; the hub's limit and its closing are kept, and in a full
// hub a stalled subscriber gives way to a new one.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/http/StreamHub.h"

namespace {

using namespace std::chrono_literals;

TEST(StreamHub, EverySubscriberGetsEveryEventInOrder) {
  Http::StreamHub hub(8, 1 << 20);
  EXPECT_FALSE(hub.hasSubscribers());
  auto a = hub.subscribe("hello\n\n");
  auto b = hub.subscribe("");
  hub.publish("log", "{\"n\":1}");
  hub.publish("board", "{}");
  std::string const both = "event: log\ndata: {\"n\":1}\n\nevent: board\ndata: {}\n\n";
  EXPECT_EQ(a->next(0ms), "hello\n\n" + both);
  EXPECT_EQ(b->next(0ms), both);
  EXPECT_EQ(b->next(0ms), "");
}

TEST(StreamHub, SlowSubscriberIsDroppedAtItsBoundOthersGoOn) {
  Http::StreamHub hub(8, 1000);
  auto slow = hub.subscribe("");
  auto reader = hub.subscribe("");
  std::string const data(100, 'x');
  for (int i = 0; i < 50; ++i) {
    hub.publish("log", data);
    EXPECT_FALSE(reader->next(0ms).empty());
  }
  EXPECT_TRUE(slow->closed());
  EXPECT_FALSE(reader->closed());
  EXPECT_EQ(hub.dropped(), 1u);
  EXPECT_EQ(hub.subscribers(), 1u);
}

TEST(StreamHub, LimitAndCloseAreKept) {
  Http::StreamHub hub(2, 1000);
  auto a = hub.subscribe("");
  auto b = hub.subscribe("");
  EXPECT_EQ(hub.subscribe(""), nullptr);
  hub.unsubscribe(a);
  auto c = hub.subscribe("");
  ASSERT_NE(c, nullptr);
  hub.close();
  EXPECT_TRUE(b->closed());
  EXPECT_TRUE(c->closed());
  EXPECT_EQ(c->next(1000ms), "");  // returns at once: closed
  EXPECT_EQ(hub.subscribe(""), nullptr);
}

TEST(StreamHub, OneBoardsSubscriberGetsThatBoardsEventsOnly) {
  Http::StreamHub hub(8, 1 << 20);
  auto one = hub.subscribe("", 1);
  auto all = hub.subscribe("");
  hub.publish("log", "a", 1);
  hub.publish("log", "b", 2);
  hub.publish("log", "c");  // of no one board
  EXPECT_EQ(one->next(0ms), "event: log\ndata: a\n\n");
  EXPECT_EQ(all->next(0ms), "event: log\ndata: a\n\nevent: log\ndata: b\n\nevent: log\ndata: c\n\n");
  hub.unsubscribe(all);
  EXPECT_TRUE(hub.wanted(1));
  EXPECT_FALSE(hub.wanted(2));
}

TEST(StreamHub, InAFullHubAStalledSubscriberGivesWayToANewOne) {
  // Taken moments ago: it keeps its slot.
  Http::StreamHub patient(1, 1 << 20, 10s);
  auto reader = patient.subscribe("");
  reader->next(0ms);
  EXPECT_EQ(patient.subscribe(""), nullptr);
  EXPECT_FALSE(reader->closed());

  // Taken nothing for longer than the bound: it gives way.
  Http::StreamHub hub(1, 1 << 20, 20ms);
  auto stuck = hub.subscribe("");
  std::this_thread::sleep_for(100ms);
  auto newcomer = hub.subscribe("");
  ASSERT_NE(newcomer, nullptr);
  EXPECT_TRUE(stuck->closed());
  EXPECT_TRUE(stuck->overflowed());
  EXPECT_EQ(hub.dropped(), 1u);
  EXPECT_EQ(hub.subscribers(), 1u);
}

}  // namespace
