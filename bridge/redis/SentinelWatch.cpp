/*
 * Asks the configured Sentinels where the master is and listens for later switches, over two
 * separate connections. A query runs from askNext() to answer() or, on failure, to passOver(),
 * which calls askNext() again, so callbacks carry the round on until found_ is told. The
 * subscription runs beside it: subscribe() opens it, message() reads it, and watchLost() arms a
 * timer that leads back to subscribe(). Both share first_, where a round or a new watch begins,
 * and needsCredentials_, which the queries fill in and both connections obey.
 */
#include "bridge/redis/SentinelWatch.h"

#include <hiredis/hiredis.h>

#include <charconv>
#include <chrono>
#include <sstream>

#include "bridge/redis/PrintableText.h"

namespace StateDb {

namespace {

constexpr char const* kSwitchChannel = "+switch-master";

// Built from the length, so bytes after an embedded NUL survive; a null reply or one without a
// string gives an empty string.
std::string text(redisReply const* r) { return r && r->str ? std::string(r->str, r->len) : std::string(); }

// Sentinel's answer for a master: its host and port.
std::optional<RedisEndpoint> endpointOf(std::string const& host, std::string const& port) {
  RedisEndpoint e;
  e.host = host;
  auto const [end, error] = std::from_chars(port.data(), port.data() + port.size(), e.port);
  // The whole text must be a port from 1 to 65535: "6379" passes, while "6379x", "0", "70000" and
  // an empty string give no endpoint.
  if (host.empty() || error != std::errc() || end != port.data() + port.size() || e.port < 1 ||
      e.port > 65535)
    return std::nullopt;
  return e;
}

}  // namespace

SentinelWatch::SentinelWatch(RedisAddress const& address, std::size_t maxReplyBytes, double deadline,
                             double resubscribe)
    : address_(address),
      maxReplyBytes_(maxReplyBytes),
      deadline_(deadline),
      resubscribe_(resubscribe),
      needsCredentials_(address.sentinels.size(), false) {
  resubscribeTimer_ =
      Kiv::make<Timer>(nullptr, this, &SentinelWatch::subscribe, Kiv::activityManager()->clock());
}

SentinelWatch::~SentinelWatch() {
  resubscribeTimer_->timeMinIs(Kiv::Clock::kDisarmed);
  // The timer calls back into this object, so it is disarmed and detached first; the connections'
  // handlers capture this too, hence the closes below.
  resubscribeTimer_->ownerIs(nullptr);
  found_ = nullptr;
  if (query_) query_->close();
  if (subscription_) subscription_->close();
}

void SentinelWatch::credentialsIn(RedisConnection& connection, std::size_t sentinel) {
  if (!needsCredentials_[sentinel] || address_.password.empty()) return;
  if (address_.user.empty()) {
    connection.commandIs({"AUTH", address_.password});
  } else {
    connection.commandIs({"AUTH", address_.user, address_.password});
  }
}

// If no connection can be opened, found is called before find() returns.
void SentinelWatch::find(Found found) {
  stopFinding();
  found_ = std::move(found);
  tried_ = 0;
  why_.clear();
  askNext();
}

void SentinelWatch::stopFinding() {
  found_ = nullptr;
  if (query_) query_->close();
  query_ = nullptr;
}

void SentinelWatch::askNext() {
  std::size_t const n = address_.sentinels.size();
  while (tried_ < n) {
    std::size_t const sentinel = (first_ + tried_) % n;
    // Counted before the attempt, so a later passOver() resumes at the next Sentinel. With three
    // Sentinels and first_ at 2, the order is 2, 0, 1.
    ++tried_;
    // checkDeadlines() has no captured index and learns from this which Sentinel is late.
    asking_ = sentinel;
    std::string why;
    query_ = RedisConnection::open(
        address_.sentinels[sentinel], RedisConnection::Kind::commands, maxReplyBytes_,
        [this, sentinel](std::string const& lost) { passOver(sentinel, lost); }, why);
    if (query_) {
      credentialsIn(*query_, sentinel);
      query_->commandIs({"SENTINEL", "get-master-addr-by-name", address_.masterName},
                        [this, sentinel](redisReply const* r) { answer(sentinel, r); });
      return;
    }
    noted(sentinel, why);
  }
  // Moved out before the call, so that a handler which starts another find() does not overwrite
  // the function being run.
  Found const found = std::move(found_);
  found_ = nullptr;
  if (found) found(std::nullopt, why_);
}

void SentinelWatch::answer(std::size_t sentinel, redisReply const* r) {
  if (!r) return;  // lost: passOver hears why
  // The flag allows one retry with the password: a second NOAUTH from the same Sentinel falls
  // through and is passed over, which keeps this from looping.
  if (r->type == REDIS_REPLY_ERROR && text(r).rfind("NOAUTH", 0) == 0 && !needsCredentials_[sentinel] &&
      !address_.password.empty()) {
    needsCredentials_[sentinel] = true;  // and asked again, with them
    query_->close();
    query_ = nullptr;
    first_ = sentinel;
    // A fresh round beginning at this Sentinel, so those already passed over can be asked again.
    tried_ = 0;
    askNext();
    return;
  }
  std::optional<RedisEndpoint> master;
  if (r->type == REDIS_REPLY_ARRAY && r->elements == 2 && r->element[0]->type == REDIS_REPLY_STRING &&
      r->element[1]->type == REDIS_REPLY_STRING) {
    master = endpointOf(text(r->element[0]), text(r->element[1]));
  }
  if (!master) {
    std::string const why = r->type == REDIS_REPLY_NIL     ? "knows no master named " + address_.masterName
                            : r->type == REDIS_REPLY_ERROR ? printableText(text(r))
                                                           : "answered with no address";
    query_->close();
    passOver(sentinel, why);
    return;
  }
  query_->close();
  query_ = nullptr;
  first_ = sentinel;
  Found const found = std::move(found_);
  found_ = nullptr;
  if (found) found(master, {});
}

void SentinelWatch::noted(std::size_t sentinel, std::string const& why) {
  // Reasons pile up as "first: why; second: why", so a failed find names each failure.
  why_ += (why_.empty() ? "" : "; ") + address_.sentinels[sentinel].text() + ": " + why;
}

void SentinelWatch::passOver(std::size_t sentinel, std::string const& why) {
  query_ = nullptr;
  noted(sentinel, why);
  askNext();
}

void SentinelWatch::checkDeadlines() {
  auto const now = std::chrono::steady_clock::now();
  // A connection that is absent or awaits nothing is not late.
  auto const late = [&](Kiv::Ptr<RedisConnection> const& c) {
    auto const asked = c ? c->oldestAwaited() : std::nullopt;
    return asked && std::chrono::duration<double>(now - *asked).count() > deadline_;
  };
  if (late(query_)) {
    query_->close();
    std::ostringstream why;
    why << "no answer within " << deadline_ << " s";
    passOver(asking_, why.str());
  }
  if (late(subscription_)) {
    subscription_->close();
    watchLost();
  }
}

std::vector<RedisConnection*> SentinelWatch::connections() const {
  std::vector<RedisConnection*> out;
  if (query_) out.push_back(query_.ptr());
  if (subscription_) out.push_back(subscription_.ptr());
  return out;
}

void SentinelWatch::watch(Moved moved, std::function<void()> subscribed) {
  moved_ = std::move(moved);
  subscribed_ = std::move(subscribed);
  watching_ = first_;
  subscribe();
}

void SentinelWatch::subscribe() {
  if (subscription_) return;
  std::string why;
  std::size_t const sentinel = watching_;
  subscription_ = RedisConnection::open(
      address_.sentinels[sentinel], RedisConnection::Kind::subscriber, maxReplyBytes_,
      [this](std::string const&) { watchLost(); }, why);
  // Unlike askNext(), a failed open does not try the next Sentinel at once but waits for the
  // timer.
  if (!subscription_) {
    watchLost();
    return;
  }
  credentialsIn(*subscription_, sentinel);
  subscription_->subscriptionIs({"SUBSCRIBE", kSwitchChannel}, [this](redisReply const* r) { message(r); });
}

void SentinelWatch::watchLost() {
  subscription_ = nullptr;
  watching_ = (watching_ + 1) % address_.sentinels.size();
  if (!resubscribeTimer_->isArmed()) resubscribeTimer_->timeMinIs(Kiv::now() + resubscribe_);
}

// "+switch-master" carries "<master name> <old ip> <old port> <new ip> <new port>".
void SentinelWatch::message(redisReply const* r) {
  if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 3) return;
  std::string const kind = text(r->element[0]);
  if (kind == "subscribe") {
    if (subscribed_) subscribed_();
    return;
  }
  if (kind != "message") return;
  std::istringstream words(text(r->element[2]));
  std::string name, oldHost, oldPort, newHost, newPort;
  // The channel carries switches of other masters too, hence the name check. With masterName "m",
  // the text "m a 6379 b 6380" reports host b, port 6380.
  if (!(words >> name >> oldHost >> oldPort >> newHost >> newPort) || name != address_.masterName) return;
  if (auto const master = endpointOf(newHost, newPort); master && moved_) moved_(*master);
}

}  // namespace StateDb
