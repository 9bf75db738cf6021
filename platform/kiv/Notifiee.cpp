/*
 * Keeps a reactor and the list it is registered in consistent, and moves callbacks to the
 * reactor's own activity. During a delivery kivOnAttribute() queues a replay, and the first one
 * queued posts a task to the loop. That task calls handleNotification(), which runs the queue in
 * order under the activity.
 */
#include "kiv/Notifiee.h"

#include <algorithm>

#include "kiv/ActivityManager.h"
#include "kiv/Trace.h"

namespace Kiv {

namespace {
TraceHandle const kivTrace("Kiv");
std::string& lastExpectMessage() {
  static std::string message;
  return message;
}
U64 expectFailures = 0;
}  // namespace

std::string const& Expect::lastMessage() { return lastExpectMessage(); }
U64 Expect::failures() { return expectFailures; }
void Expect::failed(char const* what) {
  lastExpectMessage() = what;
  ++expectFailures;
}

__thread Notifier::Frame const* Notifier::currentFrame_ = nullptr;

Notifier::~Notifier() {
  // A notifier outlives its bound reactors (they hold it), so only reactors
  // registered without a binding can remain here.
  for (auto* n : notifiees_) n->list_ = nullptr;
}

// Leaves the list while notifier_ still holds its owner.
NotifieeBase::~NotifieeBase() { isRegisteredNotifieeIs(false); }

void NotifieeBase::notifierIs(Ptr<PtrInterface const> const& notifier) {
  if (notifier == notifier_) return;
  bool const wasRegistered = isRegisteredNotifiee();
  // Must come before notifier_ changes, as that may release the object whose list holds this
  // reactor.
  isRegisteredNotifieeIs(false);
  notifier_ = notifier;
  if (wasRegistered) isRegisteredNotifieeIs(true);
}

void NotifieeBase::isRegisteredNotifieeIs(bool registered) {
  // Null when nothing is bound or the bound object is not a Notifier; registering then leaves the
  // reactor unlisted.
  auto const* target = dynamic_cast<Notifier const*>(notifier_.ptr());
  if (registered && target == list_) return;
  if (list_) {
    auto& v = list_->notifiees_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    list_ = nullptr;
  }
  if (registered && target) {
    target->notifiees_.push_back(this);
    list_ = target;
  }
}

bool NotifieeBase::kivOnAttribute(AttributeId id) {
  // A replay gets false here, so its handler runs instead of being queued again.
  if (replaying_ || !activity_) return false;
  if (activity_.ptr() == activityManager()->currentActivity()) return false;
  Notifier::Frame const* frame = Notifier::currentFrame_;
  if (!frame || frame->notifiee != this) return false;  // a direct call, not a delivery
  bool const first = deferred_.empty();
  deferred_.push_back({id, frame->replay()});
  // Three deliveries before the loop runs queue three replays but one task. Its Hold keeps the
  // reactor alive without hiding from dropped() that the owners are gone.
  if (first) {
    activityManager()->taskIs(
        [self = Hold(this), activity = activity_] { self->handleNotification(activity.ptr()); });
  }
  return true;
}

void NotifieeBase::handleNotification(ActivityConfig* activity) {
  auto pending = std::exchange(deferred_, {});
  ActivityManager::ActivityScope scope(activity);
  replaying_ = true;
  for (auto& d : pending) {
    // Tested before each replay, as the previous one may have switched the reactor off; the
    // remaining replays are then discarded.
    if (zombie_ || !active_ || dropped()) break;
    Expect::guard(d.replay, [&] { onNotificationException(d.id); });
  }
  replaying_ = false;
}

void NotifieeBase::onNotificationException(AttributeId id) {
  KIV_TRACE(kivTrace, 1, "notification " << id << " failed: " << Expect::lastMessage());
  // Caught here, it would otherwise never reach the loop's error count.
  activityManager()->callbackErrorIs(Expect::lastMessage());
}

}  // namespace Kiv
