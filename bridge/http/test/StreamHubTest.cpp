// The stream's fan-out: every subscriber gets every event in order; one that
// stops reading is dropped at its bound while the publisher goes on; the
// hub's limit and its closing are kept.
#include <gtest/gtest.h>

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

}  // namespace
