// The implementation root: keep-or-replace rules of the three controller
// attributes with their observer passes, removal, the guarded passes, the
// teardown order and reflection.
#include "agent/Sb820Agent.h"

#include <gtest/gtest.h>

#include "agent/test/AgentTestSupport.h"
#include "kiv/Exception.h"
#include "kiv/TypeRegistry.h"

namespace {

using namespace AgentTest;
using Sb820::Sb820Agent;
using Log = std::vector<std::string>;

// Drives a root object through its setters and removers and reads the outcome from a shared log,
// where tagged observers write entries such as a:ledCtrl. A test attaches observers with observe,
// sets or removes controllers for configurations c1 and c2, then compares the log as a whole, so a
// missing, extra or misplaced entry fails it. A function stored in an observer's during member
// runs inside a pass and can inspect or change the root midway. Observers are given the log's
// address, and log is declared last and so destroyed first; TearDown therefore detaches them while
// the members still exist.
class Sb820AgentTest : public Fixture {
 protected:
  void TearDown() override {
    for (auto& o : observers) o->detach();
    Fixture::TearDown();
  }
  // Keeps a reference in observers so that TearDown can detach it, and returns the observer so
  // that a test can set its during or throwing member. Entries appear in the order of attachment.
  Kiv::Ptr<Observer> observe(std::string const& tag) {
    auto o = Kiv::make<Observer>(tag, &log);
    o->attach(root);
    observers.push_back(o);
    return o;
  }

  Kiv::Ptr<Sb820Agent> root = Sb820::sb820AgentFactory("root");
  Kiv::Ptr<Sb820Config> c1 = newConfig("c1");
  Kiv::Ptr<Sb820Config> c2 = newConfig("c2");
  std::vector<Kiv::Ptr<Observer>> observers;
  Log log;
};

TEST_F(Sb820AgentTest, LedControllerIsKeptAndRepointed) {
  observe("a");
  auto const first = root->ledCtrlIs(nullptr, c1);
  EXPECT_EQ(log, Log{"a:ledCtrl"});
  EXPECT_TRUE(first->hasNotificationActive());
  EXPECT_EQ(first->sb820Config(), c1);

  // A different activity and a different configuration together still do not cause a replacement:
  // both are written into the existing controller.
  auto const activity = Kiv::make<Kiv::ActivityConfig>("other");
  auto const second = root->ledCtrlIs(activity, c2);
  EXPECT_EQ(second, first);
  EXPECT_EQ(root->ledCtrl(), first);
  EXPECT_EQ(second->sb820Config(), c2);
  EXPECT_EQ(second->kivFwkActivity(), activity);
  EXPECT_EQ(log, Log{"a:ledCtrl"}) << "no pass for a kept controller";
}

// The fan controller is re-bound to the fan record passed before the chip
// configurations are compared; the temperature controller has no re-binding.
TEST_F(Sb820AgentTest, FanAndTemperatureControllersKeptOnlyForTheSameConfiguration) {
  // Paired with c1 below, this record from c2 shows that a changed fan record alone does not
  // replace the fan controller.
  auto const otherFans = c2->fanController();
  struct Case {
    char const* what;
    bool fan;
    Kiv::Ptr<Hardware::Sb820::FanController> fans;  // fan only
    Kiv::Ptr<Sb820Config> config;
    bool kept;
  } const cases[] = {
      {"fan, same configuration", true, c1->fanController(), c1, true},
      {"fan, other fan record, same configuration", true, otherFans, c1, true},
      {"fan, other configuration", true, otherFans, c2, false},
      {"fan, no configuration", true, c1->fanController(), nullptr, false},
      {"temperature, same configuration", false, nullptr, c1, true},
      {"temperature, other configuration", false, nullptr, c2, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // The old root is let go before the log is cleared, so nothing logged on its way out can count
    // towards this case.
    root = Sb820::sb820AgentFactory("root");
    for (auto& o : observers) o->detach();
    observers.clear();
    log.clear();
    observe("a");
    observe("b");
    char const* const event = c.fan ? "fanCtrl" : "tempCtrl";
    Log const onePass{std::string("a:") + event, std::string("b:") + event};

    Kiv::Ptr<Kiv::PtrInterface> first;
    if (c.fan) {
      first = root->fanCtrlIs(nullptr, c1->fanController(), c1);
    } else {
      first = root->tempCtrlIs(nullptr, c1);
    }
    EXPECT_EQ(log, onePass);
    // Emptied so that the final check sees the second call alone.
    log.clear();

    if (c.fan) {
      // Holding the old controller keeps it alive after a replacement. Its state can still be
      // read, and a new controller cannot reuse its address and pass for the same one.
      auto const oldFan = root->fanCtrl();
      auto const now = root->fanCtrlIs(nullptr, c.fans, c.config);
      EXPECT_EQ(now, root->fanCtrl());
      EXPECT_EQ(now == oldFan, c.kept);
      // Holds for kept controllers too: in the second case the controller stays the same, yet now
      // has c2's fan record with c1 as its configuration.
      EXPECT_EQ(now->controllerConfig(), c.fans);
      // Without a configuration the fan controller is still replaced: the new one has a null
      // configuration and is switched on all the same.
      EXPECT_EQ(now->sb820Config(), c.config);
      EXPECT_TRUE(now->hasNotificationActive());
      EXPECT_EQ(oldFan->hasNotificationActive(), c.kept) << "a replaced controller is switched off";
    } else {
      auto const oldTemp = root->tempCtrl();
      auto const now = root->tempCtrlIs(nullptr, c.config);
      EXPECT_EQ(now, root->tempCtrl());
      EXPECT_EQ(now == oldTemp, c.kept);
      EXPECT_EQ(now->sb820Config(), c.config);
      EXPECT_TRUE(now->hasNotificationActive());
      EXPECT_EQ(oldTemp->hasNotificationActive(), c.kept) << "a replaced controller is switched off";
    }
    // A replacement makes a single pass, a:fanCtrl then b:fanCtrl, and not one for the old
    // controller and another for the new.
    EXPECT_EQ(log, c.kept ? Log{} : onePass);
  }
}

// Removal: cleared, then the pass, then switched off.
TEST_F(Sb820AgentTest, RemovalClearsThenNotifiesThenSwitchesOff) {
  auto const a = observe("a");
  // Removing a controller that was never set returns null and makes no pass.
  EXPECT_EQ(root->tempCtrlDel(), nullptr);
  EXPECT_EQ(root->ledCtrlDel(), nullptr);
  EXPECT_TRUE(log.empty());

  auto const led = root->ledCtrlIs(nullptr, c1);
  auto const temp = root->tempCtrlIs(nullptr, c1);
  log.clear();
  bool checked = false;
  a->during = [&] {
    EXPECT_EQ(root->ledCtrl(), nullptr);
    EXPECT_TRUE(led->hasNotificationActive()) << "switched off before the pass";
    // Proves that the hook ran; without it, the expectations inside could be skipped unnoticed.
    checked = true;
  };
  EXPECT_EQ(root->ledCtrlDel(), led);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(led->hasNotificationActive());
  // The hook must go before the next removal, since it expects the LED controller to be on and
  // that one is now off.
  a->during = nullptr;
  EXPECT_EQ(root->tempCtrlDel(), temp);
  EXPECT_FALSE(temp->hasNotificationActive());
  EXPECT_EQ(root->tempCtrl(), nullptr);
  EXPECT_EQ(log, (Log{"a:ledCtrl", "a:tempCtrl"}));
}

// An observer that takes the new controller away during its own pass: the
// controller is not switched back on afterwards.
TEST_F(Sb820AgentTest, NewControllerTakenAwayDuringItsPassStaysOff) {
  for (bool const replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    root = Sb820::sb820AgentFactory("root");
    for (auto& o : observers) o->detach();
    observers.clear();
    Kiv::Ptr<Sb820::FanCtrl> made;
    auto const a = observe("a");
    a->during = [&] {
      if (made) return;  // only the outer pass
      // Set before the nested call, whose own pass calls this hook again; the non-null value ends
      // the recursion there.
      made = root->fanCtrl();
      if (replace) {
        root->fanCtrlIs(nullptr, c2->fanController(), c2);
      } else {
        root->fanCtrlDel();
      }
    };
    if (replace) {
      auto const now = root->fanCtrlIs(nullptr, c1->fanController(), c1);
      // The outer call asked for c1 but returns what the root holds once its pass is over, which
      // is the nested call's controller for c2.
      EXPECT_EQ(now, root->fanCtrl());
      EXPECT_NE(now, made);
      EXPECT_EQ(now->sb820Config(), c2);
      EXPECT_TRUE(now->hasNotificationActive());
    } else {
      try {
        root->fanCtrlIs(nullptr, c1->fanController(), c1);
        // The setter's result cannot be null, so with nothing left in the root the call must throw
        // instead of returning.
        ADD_FAILURE() << "returned a controller the root no longer holds";
      } catch (Kiv::RangeException const& e) {
        EXPECT_STREQ(e.what(), "null ValidPtr");
      }
      EXPECT_EQ(root->fanCtrl(), nullptr);
    }
    ASSERT_NE(made, nullptr);
    // Confirms that the captured controller is the outer call's, made for c1, and not the nested
    // one.
    EXPECT_EQ(made->sb820Config(), c1);
    EXPECT_FALSE(made->hasNotificationActive());
  }
}

TEST_F(Sb820AgentTest, ThrowingObserverIsReportedAndThePassGoesOn) {
  observe("a");
  observe("b")->throwing = {"ledCtrl", "fanCtrl", "tempCtrl"};
  observe("c");
  root->ledCtrlIs(nullptr, c1);
  root->fanCtrlIs(nullptr, c1->fanController(), c1);
  root->tempCtrlIs(nullptr, c1);
  // The number after "exception" is the id of the attribute being announced, 258 to 260 here.
  // Observer b logs the event before it throws, and c is still called.
  EXPECT_EQ(log, (Log{"a:ledCtrl", "b:ledCtrl", "b:exception 258", "c:ledCtrl",  //
                      "a:fanCtrl", "b:fanCtrl", "b:exception 259", "c:fanCtrl",  //
                      "a:tempCtrl", "b:tempCtrl", "b:exception 260", "c:tempCtrl"}));
  // The changes stand.
  ASSERT_NE(root->ledCtrl(), nullptr);
  ASSERT_NE(root->fanCtrl(), nullptr);
  ASSERT_NE(root->tempCtrl(), nullptr);
  EXPECT_TRUE(root->tempCtrl()->hasNotificationActive());
}

// A pass goes over a snapshot: an observer dropped by an earlier one is not
// called; one attached during the pass is first called by the next pass.
TEST_F(Sb820AgentTest, PassSkipsDroppedObserversAndDefersNewOnes) {
  auto const a = observe("a");
  observe("b");
  observe("c");
  bool once = true;
  a->during = [&] {
    // A second run would detach whatever is then at index 1, which is c once b has been erased.
    if (!once) return;
    once = false;
    observers[1]->detach();
    observers.erase(observers.begin() + 1);  // b's last outside reference
    observe("d");
  };
  root->ledCtrlIs(nullptr, c1);
  EXPECT_EQ(log, (Log{"a:ledCtrl", "c:ledCtrl"}));
  log.clear();
  root->tempCtrlIs(nullptr, c1);
  EXPECT_EQ(log, (Log{"a:tempCtrl", "c:tempCtrl", "d:tempCtrl"}));
}

TEST_F(Sb820AgentTest, ZeroReferencesPassIsGuarded) {
  observe("a")->throwing = {"zeroReferences"};
  observe("b");
  root->zeroReferencesIs(true);
  // The guard also covers this inherited attribute, reported under its id 5.
  EXPECT_EQ(log, (Log{"a:zeroReferences", "a:exception 5", "b:zeroReferences"}));
}

// An activity that logs when it is released, to see the order in which the
// root lets its controllers go.
class NamedActivity : public Kiv::ActivityConfig {
 public:
  NamedActivity(Kiv::Name name, Log* log) : Kiv::ActivityConfig(std::move(name)), log_(log) {}
  // The base part still exists while this body runs, so name() can be used here.
  ~NamedActivity() override { log_->push_back(name().string() + " released"); }

 private:
  Log* log_;
};

TEST_F(Sb820AgentTest, TeardownRemovesLedThenFanThenTemperature) {
  // With the controllers held elsewhere: all three switched off.
  root->ledCtrlIs(nullptr, c1);
  root->fanCtrlIs(nullptr, c1->fanController(), c1);
  root->tempCtrlIs(nullptr, c1);
  // These references outlive the root, so the switched-off state can be read after it is gone.
  auto const led = root->ledCtrl();
  auto const fan = root->fanCtrl();
  auto const temp = root->tempCtrl();
  root = nullptr;
  EXPECT_FALSE(led->hasNotificationActive());
  EXPECT_FALSE(fan->hasNotificationActive());
  EXPECT_FALSE(temp->hasNotificationActive());

  // Held by the root only: each goes away as it is removed, in order.
  root = Sb820::sb820AgentFactory("root");
  // The activity is a temporary, so no reference stays in the test and its release marks the
  // moment its controller goes. The controllers are set in the reverse of the expected removal
  // order, so a teardown that followed the order of setting would fail.
  root->tempCtrlIs(Kiv::make<NamedActivity>("temperature", &log), c1);
  root->fanCtrlIs(Kiv::make<NamedActivity>("fan", &log), c1->fanController(), c1);
  root->ledCtrlIs(Kiv::make<NamedActivity>("led", &log), c1);
  EXPECT_TRUE(log.empty());
  root = nullptr;
  EXPECT_EQ(log, (Log{"led released", "fan released", "temperature released"}));
}

TEST_F(Sb820AgentTest, AttributeNamesAndReflection) {
  struct Case {
    Kiv::AttributeId id;
    char const* name;
  } const cases[] = {{258, "ledCtrl"}, {259, "fanCtrl"},      {260, "tempCtrl"},
                     {1, "name"},      {5, "zeroReferences"}, {261, ""}};
  // Ids 1 and 5 lie outside the root's own range of 258 to 260 yet still have names; 261, one past
  // the end, gives an empty string.
  for (auto const& c : cases) EXPECT_EQ(root->attributeString(c.id), c.name) << c.id;

  auto const* type = root->fwkType();
  ASSERT_NE(type, nullptr);
  struct Described {
    char const* name;
    Kiv::AttributeId id;
    char const* type;
    char const* arguments;
  } const described[] = {
      {"ledCtrl", 258, "Sb820::LedCtrl",
       "kivFwkActivity: Kiv::ActivityConfig, notifier: Hardware::Sb820::Sb820Config"},
      {"fanCtrl", 259, "Sb820::FanCtrl",
       "kivFwkActivity: Kiv::ActivityConfig, notifier: Hardware::Sb820::FanController, "
       "sb820Config: Hardware::Sb820::Sb820Config"},
      {"tempCtrl", 260, "Sb820::TempCtrl",
       "kivFwkActivity: Kiv::ActivityConfig, sb820Config: Hardware::Sb820::Sb820Config"},
  };
  // The described type lists three attributes, without name or zeroReferences. A wrong count stops
  // the test here, before the loop could index past the end.
  ASSERT_EQ(type->attributes().size(), std::size(described));
  for (std::size_t i = 0; i < std::size(described); ++i) {
    auto const& a = type->attributes()[i];
    EXPECT_EQ(a.name, described[i].name);
    EXPECT_EQ(a.id, described[i].id) << a.name;
    EXPECT_EQ(a.type, described[i].type) << a.name;
    EXPECT_EQ(a.argument, described[i].arguments) << a.name;
  }

  // An unset controller reads as "null", a set one as the name of its type.
  EXPECT_EQ(Kiv::attributeRead(*root, "ledCtrl"), "null");
  root->ledCtrlIs(nullptr, c1);
  EXPECT_EQ(Kiv::attributeRead(*root, Sb820Agent::kLedCtrlAttr), "Sb820::LedCtrl");

  // Creates the root by its registered name alone, so the result has to be cast back before its
  // controllers can be read.
  auto const made = Kiv::dynamicCast<Sb820Agent>(
      Kiv::newEntity("Sb820::Sb820Agent", "made", Kiv::make<Kiv::Dir>("unused").ptr()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->name(), Kiv::Name("made"));
  EXPECT_EQ(made->ledCtrl(), nullptr);
  EXPECT_EQ(made->fwkType(), Kiv::typeRegistry().type("Sb820::Sb820Agent"));
  EXPECT_EQ(made->fwkType()->base(), "Kiv::Entity");
}

}  // namespace
