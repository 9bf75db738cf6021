// Reactors (notifiees) and the notifiers they observe.
//
// A reactor derives from the NotifieeConst class of the type it observes (made
// with NotifieeOf<T, Base>), is bound with notifierIs, registered with
// isRegisteredNotifieeIs(true) and switched on with hasNotificationActiveIs(true);
// a new reactor is unregistered and switched off. A bound reactor holds a
// counted reference to its notifier; the notifier only lists its registered
// reactors.
//
// A notification pass (Notifier::notify) takes a snapshot of counted pointers
// to the registered reactors and calls each in turn, in registration order.
// A reactor is skipped when, by the time its turn comes, it has unregistered,
// been switched off, been marked for deletion (kivDoZombieReactors), or been
// dropped (only the snapshot still refers to it). Nothing in the snapshot is
// freed before the pass ends. Reactors registered during a pass are first
// called in the next pass. A callback that throws is caught under Kiv::Expect
// and reported to that reactor's onNotificationException(attribute id); the
// pass goes on with the next reactor.
//
// Deferral: a reactor whose activity (kivFwkActivity) is not the running one
// answers true from kivOnAttribute(id) inside its callback and returns; the
// framework then replays the very same callback, with its key, from the
// activity loop through handleNotification(activity), unless by then the
// reactor has been switched off, marked or dropped.
//
// "Dropped" means that only the framework still holds the reactor: the
// snapshots of running passes (nested passes each hold one) and a queued
// replay count their references, so a reactor is known to be gone even while
// several of them keep it alive.
//
// Every setter of an observed attribute notifies, also when the value is
// unchanged: a repeated request is a request (the operational mode is re-sent
// to make the controllers re-apply their outputs).
#pragma once
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kiv/ActivityConfig.h"
#include "kiv/Ptr.h"
#include "kiv/Types.h"

namespace Kiv {

class Notifier;

// Runs a callback and reports instead of propagating what it throws.
class Expect {
 public:
  template <class F, class H>
  static void guard(F&& f, H&& onFailure) {
    try {
      f();
    } catch (std::exception const& e) {
      failed(e.what());
      onFailure();
    } catch (...) {
      failed("unknown exception");
      onFailure();
    }
  }
  // Text of the exception caught last, for onNotificationException.
  static std::string const& lastMessage();
  static U64 failures();

 private:
  static void failed(char const* what);
};

class NotifieeBase : public PtrInterface {
 public:
  PtrInterface const* notifierBase() const { return notifier_.ptr(); }
  // Binds to another notifier (null unbinds); a registered reactor moves its
  // registration along.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);

  bool isRegisteredNotifiee() const { return list_ != nullptr; }
  void isRegisteredNotifieeIs(bool registered);

  bool hasNotificationActive() const { return active_; }
  virtual void hasNotificationActiveIs(bool active) { active_ = active; }

  // The deletion mark: a marked reactor's callbacks do not run.
  bool kivZombieReactors() const { return zombie_; }
  virtual void kivDoZombieReactors(bool on) { zombie_ = on; }

  Ptr<ActivityConfig> kivFwkActivity() const { return activity_; }
  virtual void kivFwkActivityIs(Ptr<ActivityConfig> const& activity) { activity_ = activity; }

  // True when the notification now being delivered must wait for this
  // reactor's activity: the callback should return at once.
  bool kivOnAttribute(AttributeId id);
  // Replays the deferred notifications; run from the activity loop.
  virtual void handleNotification(ActivityConfig* activity);
  // A callback threw (Kiv::Expect::lastMessage() tells what): by default
  // traced on facility "Kiv" at level 1 and counted as a callback error of
  // the activity loop (ActivityManager::callbackErrorIs).
  virtual void onNotificationException(AttributeId id);

 protected:
  NotifieeBase() = default;
  ~NotifieeBase() override;

 private:
  friend class Notifier;
  // A counted reference that the framework itself holds.
  class Hold {
   public:
    explicit Hold(NotifieeBase* n) : n_(n) { ++n->fwkHolds_; }
    Hold(Hold const& o) : n_(o.n_) { ++n_->fwkHolds_; }
    Hold& operator=(Hold const&) = delete;
    ~Hold() { --n_->fwkHolds_; }
    NotifieeBase* operator->() const { return n_.ptr(); }
    NotifieeBase& operator*() const { return *n_; }

   private:
    Ptr<NotifieeBase> n_;
  };
  bool dropped() const { return references() <= fwkHolds_; }
  struct Deferred {
    AttributeId id;
    std::function<void()> replay;
  };
  Ptr<PtrInterface const> notifier_;
  Notifier const* list_ = nullptr;  // the notifier whose list holds this reactor
  bool active_ = false;
  bool zombie_ = false;
  bool replaying_ = false;
  long fwkHolds_ = 0;
  Ptr<ActivityConfig> activity_;
  std::vector<Deferred> deferred_;  // replays refer to this reactor by plain pointer: no cycle
};

// The list of registered reactors of one observed object, and the pass.
class Notifier {
 public:
  Notifier() = default;
  Notifier(Notifier const&) = delete;
  Notifier& operator=(Notifier const&) = delete;
  std::size_t notifieeCount() const { return notifiees_.size(); }

  // Calls (reactor->*callback)(args...) on every registered reactor of type N.
  template <class N, class... P, class... A>
  void notify(AttributeId id, void (N::*callback)(P...), A const&... args) const;

  // Delivers one callback to one reactor so that it can be deferred; guarded
  // deliveries report exceptions to onNotificationException, unguarded ones
  // (clock expiries) let them reach the activity loop.
  template <class N, class... P, class... A>
  static void deliver(N* reactor, AttributeId id, bool guarded, void (N::*callback)(P...), A const&... args);

 protected:
  ~Notifier();

 private:
  friend class NotifieeBase;
  // What kivOnAttribute needs to replay the callback being delivered.
  struct Frame {
    virtual std::function<void()> replay() const = 0;
    NotifieeBase* notifiee = nullptr;
    Frame const* outer = nullptr;

   protected:
    Frame() = default;
    ~Frame() = default;
  };
  static Frame const*& currentFrame();
  bool skip(NotifieeBase const& n) const {
    return n.list_ != this || !n.active_ || n.zombie_ || n.dropped();
  }
  mutable std::vector<NotifieeBase*> notifiees_;
};

// Typed reactor base: T is the observed type, Base the reactor base of T's base.
template <class T, class Base>
class NotifieeOf : public Base {
 public:
  using NotifierType = T;
  Ptr<T const> notifier() const { return Ptr<T const>(static_cast<T const*>(this->notifierBase())); }
  void notifierIs(Ptr<PtrInterface const> const& p) override {
    Base::notifierIs(Ptr<PtrInterface const>(dynamic_cast<T const*>(p.ptr())));
  }
};

// A reactor that may change its notifier.
template <class Base>
class MutableNotifieeOf : public Base {
 public:
  using T = typename Base::NotifierType;
  Ptr<T> notifier() const { return constCast<T>(Base::notifier()); }
};

template <class N, class... P, class... A>
void Notifier::deliver(N* reactor, AttributeId id, bool guarded, void (N::*callback)(P...), A const&... args) {
  struct CallFrame final : Frame {
    N* r;
    void (N::*cb)(P...);
    std::tuple<A const&...> a;
    CallFrame(N* r_, void (N::*cb_)(P...), A const&... args_) : r(r_), cb(cb_), a(args_...) {
      notifiee = r_;
      outer = currentFrame();
      currentFrame() = this;
    }
    CallFrame(CallFrame const&) = delete;
    CallFrame& operator=(CallFrame const&) = delete;
    ~CallFrame() { currentFrame() = outer; }
    std::function<void()> replay() const override {
      // Kept in the reactor's own queue, so it cannot outlive the reactor.
      return [r = r, cb = cb, a = std::tuple<std::decay_t<A>...>(a)] {
        std::apply([&](auto const&... x) { (r->*cb)(x...); }, a);
      };
    }
  } frame(reactor, callback, args...);
  if (guarded) {
    Expect::guard([&] { (reactor->*callback)(args...); }, [&] { reactor->onNotificationException(id); });
  } else {
    (reactor->*callback)(args...);
  }
}

template <class N, class... P, class... A>
void Notifier::notify(AttributeId id, void (N::*callback)(P...), A const&... args) const {
  if (notifiees_.empty()) return;
  std::vector<NotifieeBase::Hold> snapshot;
  snapshot.reserve(notifiees_.size());
  for (auto* n : notifiees_) snapshot.emplace_back(n);
  for (auto const& n : snapshot) {
    if (skip(*n)) continue;
    if (auto* reactor = dynamic_cast<N*>(&*n)) deliver(reactor, id, true, callback, args...);
  }
}

}  // namespace Kiv
