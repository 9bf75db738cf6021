// Reactors (notifiees) and the notifiers they observe: the framework's
// observer machinery. A reactor derives from the NotifieeConst class of the
// type it observes (made with NotifieeOf<T, Base>), binds with notifierIs,
// registers with isRegisteredNotifieeIs(true) and is switched on with
// hasNotificationActiveIs(true); a new reactor is unregistered and off. A
// bound reactor holds a counted reference to its notifier; the notifier only
// lists its registered reactors. Everything runs on the activity thread.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kiv/ActivityConfig.h"
#include "kiv/Ptr.h"
#include "kiv/ReactorSettings.h"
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

class NotifieeBase : public ReactorSettings {
 public:
  PtrInterface const* notifierBase() const { return notifier_.ptr(); }
  // Binds to another notifier (null unbinds); a registered reactor moves its
  // registration along.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);

  bool isRegisteredNotifiee() const { return list_ != nullptr; }
  void isRegisteredNotifieeIs(bool registered);

  // True when the notification now being delivered must wait for this
  // reactor's activity: the callback should return at once. A reactor whose
  // activity (kivFwkActivity) is not the running one answers true inside its
  // callback; the framework then replays the very same callback, with its
  // key, from the activity loop through handleNotification(activity), unless
  // by then the reactor has been switched off, marked or dropped. A reactor
  // without an activity never defers, so its deliveries carry nothing to
  // replay from; nor is a direct call (not a delivery) ever deferred.
  bool kivOnAttribute(AttributeId id);
  // The check every callback makes before it runs its handler: true when the
  // delivery is deferred to the reactor's activity (it is replayed there) or
  // the reactor is marked for deletion. The callback then returns at once.
  bool kivSkipCallback(AttributeId id) { return kivOnAttribute(id) || zombie_; }
  // Replays the deferred notifications; run from the activity loop.
  virtual void handleNotification(ActivityConfig* activity);
  // A callback threw (Kiv::Expect::lastMessage() tells what): by default
  // traced on facility "Kiv" at level 1 and counted as a callback error of
  // the activity loop (ActivityManager::callbackErrorIs).
  virtual void onNotificationException(AttributeId id);

 protected:
  NotifieeBase() = default;
  ~NotifieeBase() override;
  // The reactor's dynamic type has just changed (a reactor level's
  // constructor or destructor is running): the kept type check is stale.
  // A pass calls only the reactors of the callback's reactor type; which
  // type a reactor is, is checked once and kept until its dynamic type
  // changes, so a reactor under construction or destruction is judged as
  // what it is at that moment, and a steady one costs no check per delivery.
  void kivTypeChanged() { ++typeEpoch_; }

 private:
  friend class Notifier;
  // A counted reference that the framework itself holds.
  void fwkHold() {
    ++fwkHolds_;
    newRef();
  }
  void fwkRelease() {
    --fwkHolds_;
    deleteRef();
  }
  class Hold {
   public:
    explicit Hold(NotifieeBase* n) : n_(n) { n->fwkHold(); }
    Hold(Hold const& o) : n_(o.n_) { n_->fwkHold(); }
    Hold& operator=(Hold const&) = delete;
    ~Hold() { n_->fwkRelease(); }
    NotifieeBase* operator->() const { return n_; }
    NotifieeBase& operator*() const { return *n_; }

   private:
    NotifieeBase* n_;
  };
  // Only the framework still holds the reactor: the snapshots of running
  // passes (nested passes each hold one) and a queued replay count their
  // references, so a reactor is known to be gone even while several of them
  // keep it alive.
  bool dropped() const { return references() <= fwkHolds_; }
  // This reactor as an N, null when it is none: the kept answer while the
  // dynamic type is the one it was found for, else a fresh dynamic_cast.
  template <class N>
  N* as();
  struct Deferred {
    AttributeId id;
    std::function<void()> replay;
  };
  Ptr<PtrInterface const> notifier_;
  Notifier const* list_ = nullptr;  // the notifier whose list holds this reactor
  bool replaying_ = false;
  long fwkHolds_ = 0;
  unsigned typeEpoch_ = 0;
  unsigned castEpoch_ = 0;
  void const* castTag_ = nullptr;   // the type the kept answer is for
  void* castAs_ = nullptr;          // the kept answer
  std::vector<Deferred> deferred_;  // replays refer to this reactor by plain pointer: no cycle
};

// The list of registered reactors of one observed object, and the pass.
//
// A pass (notify) takes a snapshot of counted pointers to the registered
// reactors (on the stack, up to eight of them, so that a pass allocates
// nothing) and calls each in turn, in registration order. A reactor is
// skipped when, by the time its turn comes, it has unregistered, been
// switched off, been marked for deletion (kivDoZombieReactors), or been
// dropped (only the snapshot still refers to it). Nothing in the snapshot is
// freed before the pass ends. Reactors registered during a pass are first
// called in the next pass. A callback that throws is caught under Kiv::Expect
// and reported to that reactor's onNotificationException(attribute id); the
// pass goes on with the next reactor.
class Notifier {
 public:
  Notifier() = default;
  Notifier(Notifier const&) = delete;
  Notifier& operator=(Notifier const&) = delete;
  std::size_t notifieeCount() const { return notifiees_.size(); }

  // Calls (reactor->*callback)(args...) on every registered reactor of type N.
  // Most attributes of a hot path have no reactor at all: that case is an
  // inline test at the caller, without the call and frame of a pass.
  template <class N, class... P, class... A>
  void notify(AttributeId id, void (N::*callback)(P...), A const&... args) const {
    if (!notifiees_.empty()) notifyEach(id, callback, args...);
  }

  // Delivers one callback to one reactor so that it can be deferred; guarded
  // deliveries report exceptions to onNotificationException, unguarded ones
  // (clock expiries) let them reach the activity loop.
  template <bool kGuarded, class N, class... P, class... A>
  static void deliver(N* reactor, AttributeId id, void (N::*callback)(P...), A const&... args);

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
  // The innermost delivery of this thread. Plain thread-local storage in the
  // framework's library, which the process loads at start: reached with one
  // load, without a call, from the plug-in too.
  [[gnu::tls_model("initial-exec")]] static __thread Frame const* currentFrame_;
  // Stands for a delivery that cannot be deferred.
  class EmptyFrame {
   public:
    EmptyFrame() : outer_(currentFrame_) { currentFrame_ = nullptr; }
    EmptyFrame(EmptyFrame const&) = delete;
    EmptyFrame& operator=(EmptyFrame const&) = delete;
    ~EmptyFrame() { currentFrame_ = outer_; }

   private:
    Frame const* outer_;
  };
  // The call of a delivery, guarded or not.
  template <bool kGuarded, class N, class... P, class... A>
  static void invoke(N* reactor, AttributeId id, void (N::*callback)(P...), A const&... args);
  bool skip(NotifieeBase const& n) const { return n.list_ != this || !n.active_ || n.zombie_ || n.dropped(); }
  // The pass over a list that is not empty.
  template <class N, class... P, class... A>
  void notifyEach(AttributeId id, void (N::*callback)(P...), A const&... args) const;
  class Snapshot;
  mutable std::vector<NotifieeBase*> notifiees_;
};

// The reactors of one pass, each held by the framework until the pass ends.
// Up to kInline of them live on the stack; only a larger list is copied to
// the heap.
class Notifier::Snapshot {
 public:
  // The inline slots are filled up to size_ before use; zeroing all of them
  // would cost every pass.
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init)
  explicit Snapshot(std::vector<NotifieeBase*> const& list) : size_(list.size()) {
    if (size_ > kInline) {
      heap_.reset(new NotifieeBase*[size_]);
      items_ = heap_.get();
    }
    for (std::size_t i = 0; i < size_; ++i) {
      items_[i] = list[i];
      items_[i]->fwkHold();
    }
  }
  Snapshot(Snapshot const&) = delete;
  Snapshot& operator=(Snapshot const&) = delete;
  // Released in order; a release may destroy the reactor.
  ~Snapshot() {
    for (std::size_t i = 0; i < size_; ++i) items_[i]->fwkRelease();
  }
  NotifieeBase* const* begin() const { return items_; }
  NotifieeBase* const* end() const { return items_ + size_; }

 private:
  static constexpr std::size_t kInline = 8;
  std::size_t size_;
  NotifieeBase* inline_[kInline];
  NotifieeBase** items_ = inline_;
  std::unique_ptr<NotifieeBase*[]> heap_;
};

namespace detail {
// One distinct address per reactor type: the key of the kept type check.
// Hidden, so that each library keeps its own tag instead of publishing it:
// two libraries' tags for one type only differ, which costs one check more.
template <class N>
[[gnu::visibility("hidden")]] inline constexpr char kReactorTypeTag = 0;
}  // namespace detail

template <class N>
N* NotifieeBase::as() {
  if (castTag_ != &detail::kReactorTypeTag<N> || castEpoch_ != typeEpoch_) {
    castAs_ = dynamic_cast<N*>(this);
    castTag_ = &detail::kReactorTypeTag<N>;
    castEpoch_ = typeEpoch_;
  }
  return static_cast<N*>(castAs_);
}

// Typed reactor base: T is the observed type, Base the reactor base of T's base.
template <class T, class Base>
class NotifieeOf : public Base {
 public:
  using NotifierType = T;
  NotifieeOf() { this->kivTypeChanged(); }
  Ptr<T const> notifier() const { return Ptr<T const>(static_cast<T const*>(this->notifierBase())); }
  void notifierIs(Ptr<PtrInterface const> const& p) override {
    Base::notifierIs(Ptr<PtrInterface const>(dynamic_cast<T const*>(p.ptr())));
  }

 protected:
  ~NotifieeOf() override { this->kivTypeChanged(); }
};

// A reactor that may change its notifier.
template <class Base>
class MutableNotifieeOf : public Base {
 public:
  using T = typename Base::NotifierType;
  Ptr<T> notifier() const { return constCast<T>(Base::notifier()); }
};

template <bool kGuarded, class N, class... P, class... A>
void Notifier::deliver(N* reactor, AttributeId id, void (N::*callback)(P...), A const&... args) {
  struct CallFrame final : Frame {
    N* r;
    void (N::*cb)(P...);
    std::tuple<A const&...> a;
    CallFrame(N* r_, void (N::*cb_)(P...), A const&... args_) : r(r_), cb(cb_), a(args_...) {
      notifiee = r_;
      outer = currentFrame_;
      currentFrame_ = this;
    }
    CallFrame(CallFrame const&) = delete;
    CallFrame& operator=(CallFrame const&) = delete;
    ~CallFrame() { currentFrame_ = outer; }
    std::function<void()> replay() const override {
      // Kept in the reactor's own queue, so it cannot outlive the reactor.
      return [r = r, cb = cb, a = std::tuple<std::decay_t<A>...>(a)] {
        std::apply([&](auto const&... x) { (r->*cb)(x...); }, a);
      };
    }
  };
  if (!reactor->activity_) {
    // Without an activity a reactor never defers, so there is nothing to
    // replay from: an empty frame only keeps an outer delivery's reactor
    // from taking a call made inside this one for its own.
    EmptyFrame const empty;
    invoke<kGuarded>(reactor, id, callback, args...);
    return;
  }
  CallFrame const frame(reactor, callback, args...);
  invoke<kGuarded>(reactor, id, callback, args...);
}

template <bool kGuarded, class N, class... P, class... A>
void Notifier::invoke(N* reactor, AttributeId id, void (N::*callback)(P...), A const&... args) {
  if constexpr (kGuarded) {
    Expect::guard([&] { (reactor->*callback)(args...); }, [&] { reactor->onNotificationException(id); });
  } else {
    (reactor->*callback)(args...);
  }
}

template <class N, class... P, class... A>
void Notifier::notifyEach(AttributeId id, void (N::*callback)(P...), A const&... args) const {
  if (notifiees_.size() == 1) {
    // The common case, one reactor: held for the pass like a snapshot's
    // member (holding changes none of what skip() looks at).
    NotifieeBase* const n = notifiees_.front();
    if (skip(*n)) return;
    NotifieeBase::Hold const hold(n);
    if (N* reactor = n->as<N>()) deliver<true>(reactor, id, callback, args...);
    return;
  }
  Snapshot const snapshot(notifiees_);
  for (NotifieeBase* n : snapshot) {
    if (skip(*n)) continue;
    if (N* reactor = n->as<N>()) deliver<true>(reactor, id, callback, args...);
  }
}

}  // namespace Kiv
