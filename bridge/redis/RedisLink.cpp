#include "bridge/redis/RedisLink.h"

#include <hiredis/hiredis.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "bridge/redis/PrintableText.h"
#include "bridge/redis/SentinelWatch.h"

namespace StateDb {

namespace {

constexpr char const* kNotifyFlags = "Khg";   // keyspace channel; hash commands; DEL and the like
constexpr std::size_t kMaxKinds = 16;         // kinds of refusal told apart; the rest are "OTHER"
constexpr char const* kMarkerLife = "60000";  // ms the marker written before a WAIT lives

// Configuration keys only: the boards' own state writes raise no messages.
std::string keyspacePattern(int db) { return "__keyspace@" + std::to_string(db) + "__:SB820_*_CONFIG|*"; }
bool isConfigKey(std::string const& key) {
  return key.rfind("SB820_", 0) == 0 && key.find("_CONFIG|") != std::string::npos;
}

// The cell a key carries, as text: "TABLE|<cell>[|<member>]".
std::string cellOf(std::string const& key) {
  auto const first = key.find('|');
  if (first == std::string::npos) return {};
  auto const second = key.find('|', first + 1);
  return key.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string mergedFlags(std::string flags) {
  for (char const* f = kNotifyFlags; *f; ++f) {
    if (flags.find(*f) == std::string::npos && flags.find('A') == std::string::npos) flags += *f;
  }
  if (flags.find('K') == std::string::npos) flags += 'K';
  return flags;
}

std::string text(redisReply const* r) { return r && r->str ? std::string(r->str, r->len) : std::string(); }
bool isError(redisReply const* r) { return r && r->type == REDIS_REPLY_ERROR; }
std::string firstWord(redisReply const* r) {
  return r && r->type == REDIS_REPLY_ARRAY && r->elements > 0 ? text(r->element[0]) : std::string();
}

// Whether a command may change the server's data: all but these.
bool changesData(std::string command) {
  static constexpr std::array<std::string_view, 22> kReads = {
      "HGETALL", "HGET",   "HMGET",  "HSTRLEN", "HEXISTS", "HLEN", "HKEYS", "HVALS", "HSCAN", "SCAN", "GET",
      "MGET",    "STRLEN", "EXISTS", "TYPE",    "TTL",     "PTTL", "PING",  "ECHO",  "ROLE",  "INFO", "WAIT"};
  std::transform(command.begin(), command.end(), command.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return std::find(kReads.begin(), kReads.end(), command) == kReads.end();
}

// A refusal's kind: the error's first word when it reads as a Redis error
// code (OOM, READONLY, NOPERM, ...); anything else is "OTHER".
std::string refusalKind(std::string const& error) {
  std::string const word = error.substr(0, error.find(' '));
  bool const code = !word.empty() && word.size() <= 24 &&
                    std::all_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  return code ? word : "OTHER";
}

std::string seconds(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

std::string randomSuffix() {
  std::random_device device;
  std::ostringstream out;
  out << std::hex << device() << device();
  return out.str();
}

double since(RedisConnection::SteadyTime t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

Kiv::Ptr<RedisLink> RedisLink::connect(RedisAddress const& address, RedisLinkTuning const& tuning,
                                       double timeoutSeconds) {
  Kiv::Ptr<RedisLink> link(new RedisLink(address, tuning));
  link->starting_ = true;
  link->open();
  link->pump([&] { return link->isConnected() || !link->startError_.empty(); }, timeoutSeconds);
  link->starting_ = false;
  if (!link->isConnected()) {
    std::string const why =
        !link->startError_.empty()
            ? link->startError_
            : "cannot reach " + link->where() + ": no answer within " + seconds(timeoutSeconds) + " s";
    link->closeConnections();
    throw std::runtime_error(why);
  }
  return link;
}

RedisLink::RedisLink(RedisAddress address, RedisLinkTuning const& tuning)
    : address_(std::move(address)),
      tuning_(tuning),
      endpoint_(address_.server),
      manager_(Kiv::activityManager()),
      backOff_(tuning.firstBackOff),
      probeKey_("SB820_LINK|" + randomSuffix()) {
  if (address_.isSentinel()) {
    sentinel_ = std::make_unique<SentinelWatch>(address_, tuning_.maxReplyBytes, tuning_.sentinelDeadline,
                                                tuning_.lastBackOff);
  }
  retryTimer_ = Kiv::make<Timer>(nullptr, this, &RedisLink::retry, manager_->clock());
  heartbeatTimer_ = Kiv::make<Timer>(nullptr, this, &RedisLink::beat, manager_->clock());
  checkTimer_ = Kiv::make<Timer>(nullptr, this, &RedisLink::check, manager_->clock());
  heartbeatTimer_->timeMinIs(Kiv::now() + tuning_.heartbeatPeriod);
  checkTimer_->timeMinIs(Kiv::now() + tuning_.checkPeriod);
  passEndHook_ = manager_->passEndIs([this] { passEnd(); });
}

RedisLink::~RedisLink() {
  manager_->passEndDel(passEndHook_);
  for (auto const& t : {retryTimer_, heartbeatTimer_, checkTimer_}) {
    t->timeMinIs(Kiv::Clock::kDisarmed);
    t->ownerIs(nullptr);
  }
  closeConnections();
  sentinel_.reset();
}

std::string RedisLink::where() const {
  std::string out = "the state database at " + address_.text();
  if (sentinel_ && !endpoint_.host.empty()) out += " (master " + endpoint_.text() + ")";
  return out;
}

void RedisLink::report(LinkNews news, std::string const& message) {
  if (linkHandler_) linkHandler_(news, message);
}

void RedisLink::clientIs(Client* client, unsigned cell) {
  if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return;
  clients_.push_back(client);
  byCell_.emplace(std::to_string(cell), client);
}

void RedisLink::clientDel(Client* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
  std::erase_if(byCell_, [client](auto const& entry) { return entry.second == client; });
}

void RedisLink::open() {
  if (!sentinel_) {
    handshake();
    return;
  }
  stage_ = Stage::finding;
  sentinel_->find([this](std::optional<RedisEndpoint> const& master, std::string const& why) {
    if (!master) {
      fail("cannot find the master " + address_.masterName + ": no Sentinel of " + address_.text() +
           " named it (" + why + ")");
      return;
    }
    endpoint_ = *master;
    handshake();
  });
}

// Both connections authenticate and select the database; the command
// connection makes sure that notifications are on (with Sentinel, first
// that the server is the master), the subscriber listens.
void RedisLink::handshake() {
  stage_ = Stage::handshake;
  subscribed_ = notificationsOn_ = probing_ = probeSawHset_ = probeSawDel_ = false;
  probeAnswered_.reset();
  auto const onLost = [this](std::string const& why) {
    fail((isConnected() ? "lost the connection to " : "cannot reach ") + where() + ": " + why);
  };
  std::string why;
  command_ =
      RedisConnection::open(endpoint_, RedisConnection::Kind::commands, tuning_.maxReplyBytes, onLost, why);
  if (command_) {
    subscriber_ = RedisConnection::open(endpoint_, RedisConnection::Kind::subscriber, tuning_.maxReplyBytes,
                                        onLost, why);
  }
  if (!command_ || !subscriber_) {
    fail("cannot reach " + where() + ": " + why);
    return;
  }
  for (RedisConnection* c : {command_.ptr(), subscriber_.ptr()}) {
    credentialsIn(*c);
    if (address_.db != 0) {
      std::string const select = "SELECT " + std::to_string(address_.db);
      c->commandIs({"SELECT", std::to_string(address_.db)},
                   [this, select](redisReply const* r) { fatalReply(r, select); });
    }
  }
  if (sentinel_) {
    command_->commandIs({"ROLE"}, [this](redisReply const* r) {
      std::string const role = firstWord(r);
      // A user who may not ask (NOPERM) is taken at Sentinel's word.
      if (!role.empty() && role != "master") {
        fail(where() + " is a " + printableText(role) + ", not the master " + address_.masterName);
      }
    });
  }
  command_->commandIs({"CONFIG", "GET", "notify-keyspace-events"},
                      [this](redisReply const* r) { notificationsAsked(r); });
  subscriber_->subscriptionIs({"PSUBSCRIBE", keyspacePattern(address_.db)},
                              [this](redisReply const* r) { keyspace(r); });
}

void RedisLink::credentialsIn(RedisConnection& connection) {
  if (address_.password.empty()) return;
  std::vector<std::string> argv = {"AUTH"};
  if (!address_.user.empty()) argv.push_back(address_.user);  // Redis 6 and later: AUTH USER PASSWORD
  argv.push_back(address_.password);
  connection.commandIs(argv, [this](redisReply const* r) { fatalReply(r, "the credentials (AUTH)"); });
}

bool RedisLink::fatalReply(redisReply const* r, std::string const& command) {
  if (!isError(r)) return false;
  fail(where() + " refused " + command + ": " + printableText(text(r)));
  return true;
}

void RedisLink::notificationsAsked(redisReply const* r) {
  if (!r) return;
  if (r->type == REDIS_REPLY_ARRAY && r->elements == 2 && r->element[1]->type == REDIS_REPLY_STRING) {
    std::string const flags = text(r->element[1]);
    std::string const merged = mergedFlags(flags);
    if (merged == flags) {
      notificationsOn_ = true;
      notificationsSettled();
      return;
    }
    command_->commandIs({"CONFIG", "SET", "notify-keyspace-events", merged}, [this](redisReply const* set) {
      if (!set) return;
      if (isError(set)) {
        probe("CONFIG SET: " + printableText(text(set)));
        return;
      }
      notificationsOn_ = true;
      notificationsSettled();
    });
    return;
  }
  probe("CONFIG GET: " + (isError(r) ? printableText(text(r)) : std::string("an answer of another shape")));
}

// CONFIG is not to be had (disabled, renamed, or not the user's): the link
// writes and deletes a key of its own while listening to that key's
// notifications. Both heard: they are on, as needed.
void RedisLink::probe(std::string const& why) {
  probing_ = true;
  probeWhy_ = why;
  std::string const channel = "__keyspace@" + std::to_string(address_.db) + "__:" + probeKey_;
  subscriber_->subscriptionIs({"SUBSCRIBE", channel}, [this](redisReply const* r) { probeMessage(r); });
}

void RedisLink::probeMessage(redisReply const* r) {
  if (!r || !probing_) return;
  std::string const kind = firstWord(r);
  if (kind == "subscribe") {
    auto const refused = [this](redisReply const* w) {
      if (isError(w)) fail(where() + " refused the probe's write: " + printableText(text(w)));
    };
    command_->commandIs({"HSET", probeKey_, "probe", "1"}, refused);
    command_->commandIs({"DEL", probeKey_}, [this, refused](redisReply const* w) {
      if (!w) return;
      refused(w);
      probeAnswered_ = std::chrono::steady_clock::now();
      probeJudged();
    });
    return;
  }
  if (kind != "message") return;
  std::string const event = text(r->element[2]);
  probeSawHset_ = probeSawHset_ || event == "hset";
  probeSawDel_ = probeSawDel_ || event == "del";
  probeJudged();
}

void RedisLink::probeJudged() {
  if (!probing_ || stage_ != Stage::handshake) return;
  if (probeSawHset_ && probeSawDel_) {
    probing_ = false;
    notificationsOn_ = true;
    notificationsSettled();
    return;
  }
  if (!probeAnswered_ || since(*probeAnswered_) < tuning_.probeGrace) return;
  probing_ = false;
  std::string const message =
      where() +
      " does not publish the keyspace notifications the agent needs "
      "(notify-keyspace-events lacks " +
      (probeSawHset_ ? "g" : "K or h") + ") and does not let the agent turn them on (" + probeWhy_ +
      "): set notify-keyspace-events to Khg (or add those letters) in its configuration";
  if (starting_) {
    fail(message);
    return;
  }
  // Writes still go out; what clients change there goes unseen until it is set.
  report(LinkNews::trouble, message + "; configuration changes made there go unseen meanwhile");
  notificationsOn_ = true;
  notificationsSettled();
}

void RedisLink::notificationsSettled() {
  if (stage_ == Stage::handshake && subscribed_ && notificationsOn_) ready();
}

void RedisLink::keyspace(redisReply const* r) {
  std::string const kind = firstWord(r);
  if (kind == "psubscribe") {
    subscribed_ = true;
    notificationsSettled();
    return;
  }
  if (kind != "pmessage" || r->elements != 4 || !isConnected()) return;
  std::string const channel = text(r->element[2]);
  auto const colon = channel.find(':');
  if (colon == std::string::npos) return;
  std::string const key = channel.substr(colon + 1);
  // Only the boards of the key's cell: a rack of boards costs one lookup per message.
  auto const [from, to] = byCell_.equal_range(cellOf(key));
  std::vector<Client*> told;
  for (auto it = from; it != to; ++it) told.push_back(it->second);
  for (Client* c : told) c->keyChanged(key);
}

// Standing: only from here on can the boards read their configuration
// without missing a change made while they read it.
void RedisLink::ready() {
  stage_ = Stage::ready;
  readySince_ = Kiv::now();
  lastPing_.reset();
  if (lastReady_ && !(*lastReady_ == endpoint_)) {
    for (auto const& entry : unconfirmed_) atRisk_.insert(entry.first);
  }
  lastReady_ = endpoint_;
  if (std::exchange(lossReported_, false)) {
    report(LinkNews::notice, "connection to " + where() +
                                 " restored; reading the configuration and writing the full state again");
  }
  if (sentinel_ && !watching_) {
    watching_ = true;
    sentinel_->watch(
        [this](RedisEndpoint const& master) { moved(master); },
        [this] {
          // Subscribed (again): a switch may have gone unheard meanwhile.
          if (!isConnected() || sentinel_->finding()) return;
          sentinel_->find([this](std::optional<RedisEndpoint> const& master, std::string const&) {
            if (master) moved(*master);
          });
        });
  }
  for (Client* c : std::vector<Client*>(clients_)) c->connected();
}

void RedisLink::moved(RedisEndpoint const& master) {
  if (master == endpoint_ && stage_ != Stage::down) return;  // there already, or on the way
  report(LinkNews::notice, "Sentinel moved the master " + address_.masterName + " of the state database at " +
                               address_.text() + " to " + master.text() + "; following it");
  if (isConnected()) lossReported_ = true;  // standing again is told
  closeConnections();
  retryTimer_->timeMinIs(Kiv::Clock::kDisarmed);
  endpoint_ = master;
  ++reconnects_;
  handshake();
}

void RedisLink::fail(std::string const& message) {
  bool const wasReady = isConnected();
  closeConnections();
  stage_ = Stage::down;
  if (starting_) {
    if (startError_.empty()) startError_ = message;
    return;
  }
  // Reported once per outage: failed attempts to connect again end up here too.
  if (!lossReported_) {
    lossReported_ = true;
    report(LinkNews::trouble, message + "; going on with the local records and reconnecting");
  }
  // Only a link that stood for a while starts the pauses afresh: a server
  // that answers and then misbehaves is not tried again at once.
  if (wasReady && readySince_ && Kiv::now() - *readySince_ >= tuning_.healthyAfter)
    backOff_ = tuning_.firstBackOff;
  readySince_.reset();
  if (!retryTimer_->isArmed()) retryTimer_->timeMinIs(Kiv::now() + backOff_);
}

void RedisLink::closeConnections() {
  // Closing runs the pending reply handlers with no reply.
  for (Kiv::Ptr<RedisConnection>* c : {&command_, &subscriber_}) {
    if (Kiv::Ptr<RedisConnection> const gone = std::exchange(*c, nullptr)) {
      writes_ += gone->socketWrites();
      gone->close();
    }
  }
  subscribed_ = false;
  probing_ = false;
  waiting_ = false;
  if (sentinel_ && stage_ == Stage::finding) sentinel_->stopFinding();
  if (stage_ != Stage::down) stage_ = Stage::down;
}

void RedisLink::retry() {
  if (stage_ != Stage::down) return;
  ++reconnects_;
  backOff_ = std::min(backOff_ * 2, tuning_.lastBackOff);  // the pause before the attempt after this one
  open();
}

void RedisLink::beat() {
  heartbeatTimer_->timeMinIs(Kiv::now() + tuning_.heartbeatPeriod);
  if (!isConnected()) return;
  // A whole period of accepted writes and no refusal: the server takes them again.
  if (refusing_ && !refusedThisPeriod_ && acceptedThisPeriod_) {
    refusing_ = false;
    reportedKinds_.clear();
    report(LinkNews::notice, where() + " accepts writes again; writing the full state again");
    for (Client* c : std::vector<Client*>(clients_)) c->connected();
  }
  refusedThisPeriod_ = acceptedThisPeriod_ = false;
  for (Client* c : std::vector<Client*>(clients_)) c->heartbeat();
  if (sentinel_ && !unconfirmed_.empty()) confirmReplication();
}

void RedisLink::check() {
  checkTimer_->timeMinIs(Kiv::now() + tuning_.checkPeriod);
  deadlines();
  // Something is always awaited on a link that stands, so that a server
  // that stops answering shows within the deadline.
  if (isConnected() && command_->awaitedReplies() == 0 &&
      (!lastPing_ || since(*lastPing_) >= tuning_.checkPeriod)) {
    lastPing_ = std::chrono::steady_clock::now();
    command_->commandIs({"PING"});
  }
}

void RedisLink::deadlines() {
  for (RedisConnection const* c : {command_.ptr(), subscriber_.ptr()}) {
    auto const asked = c ? c->oldestAwaited() : std::nullopt;
    if (asked && since(*asked) > tuning_.answerDeadline) {
      fail(where() + " has not answered for " + seconds(tuning_.answerDeadline) + " s");
      return;
    }
  }
  if (sentinel_) sentinel_->checkDeadlines();
  probeJudged();
}

void RedisLink::passEnd() {
  if (!isConnected()) return;
  for (Client* c : std::vector<Client*>(clients_)) c->passEnded();
  if (sentinel_ && configTouched_) confirmReplication();
}

// Sentinel: a replica's word that every configuration key touched so far is
// on it too. WAIT counts the replicas that have the connection's last write,
// so a marker write of the link's own goes first: what a client wrote before
// it is in the replication stream before it.
void RedisLink::confirmReplication() {
  if (waiting_ || !isConnected()) return;
  configTouched_ = false;
  waiting_ = true;
  U64 const seq = configSeq_;
  commandIs({"SET", probeKey_, std::to_string(seq), "PX", kMarkerLife});
  command_->commandIs(
      {"WAIT", "1", std::to_string(tuning_.replicaAckMilliseconds)}, [this, seq](redisReply const* r) {
        waiting_ = false;
        if (r && r->type == REDIS_REPLY_INTEGER && r->integer >= 1) {
          std::erase_if(unconfirmed_, [seq](auto const& entry) { return entry.second <= seq; });
        }
      });
}

bool RedisLink::commandIs(std::vector<std::string> const& argv, ReplyHandler onReply) {
  if (!isConnected() || argv.empty()) return false;
  if (command_->queuedBytes() > tuning_.maxUnsentBytes) {
    // A server that takes nothing for this long is as good as lost: start
    // afresh (the boards write everything again) rather than grow the buffer.
    fail(where() + " has taken no commands while " + std::to_string(tuning_.maxUnsentBytes) +
         " bytes of them piled up");
    return false;
  }
  if (sentinel_ && argv.size() > 1 && isConfigKey(argv[1])) {
    unconfirmed_[argv[1]] = ++configSeq_;
    configTouched_ = true;
  }
  bool const queued = command_->commandIs(
      argv, [this, command = argv.front(), handler = std::move(onReply)](redisReply const* r) {
        replied(command, r);
        if (handler) handler(r);
      });
  if (queued) ++commands_;
  return queued;
}

void RedisLink::replied(std::string const& command, redisReply const* r) {
  if (!r) return;
  bool const write = changesData(command);
  if (r->type != REDIS_REPLY_ERROR) {
    if (write) acceptedThisPeriod_ = true;
    return;
  }
  std::string const error = text(r);
  std::string const kind = refusalKind(error);
  bool const staling = write && kind != "WRONGTYPE";  // WRONGTYPE: one key's trouble, not the server's
  if (write) {
    ++refusedWrites_[refusedWrites_.size() < kMaxKinds || refusedWrites_.count(kind) ? kind : "OTHER"];
  } else {
    ++refusedReads_;
  }
  if (staling) {
    refusing_ = true;
    refusedThisPeriod_ = true;
  }
  if (sentinel_ && kind == "READONLY") {
    fail(where() + " refuses writes: it is no master now; asking Sentinel again");
    return;
  }
  if (reportedKinds_.size() < kMaxKinds && reportedKinds_.insert(kind).second) {
    report(LinkNews::trouble,
           where() + " refused " + command + ": " + printableText(error) +
               (staling ? "; the board's state there goes stale, and its state keys are left to expire until "
                          "writes are accepted again"
                        : ""));
  }
}

RedisLinkFigures RedisLink::figures() const {
  RedisLinkFigures f;
  f.connected = isConnected();
  f.reconnects = reconnects_;
  f.refusedWrites = refusedWrites_;
  f.refusedReads = refusedReads_;
  f.queuedBytes = command_ ? command_->queuedBytes() : 0;
  return f;
}

U64 RedisLink::socketWrites() const {
  return writes_ + (command_ ? command_->socketWrites() : 0) +
         (subscriber_ ? subscriber_->socketWrites() : 0);
}

bool RedisLink::drain(double timeoutSeconds) {
  pump([this] { return !isConnected() || (command_->awaitedReplies() == 0 && command_->queuedBytes() == 0); },
       timeoutSeconds);
  return isConnected() && command_->awaitedReplies() == 0;
}

// Serves the link's connections with poll(2) until done() holds or the
// time is up; the loop's timers do not run meanwhile, its deadlines do.
void RedisLink::pump(std::function<bool()> const& done, double timeoutSeconds) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  constexpr int kSliceMs = 50;  // deadlines are checked at least this often
  while (!done()) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    std::vector<Kiv::Ptr<RedisConnection>> connections;
    for (RedisConnection* c : {command_.ptr(), subscriber_.ptr()}) {
      if (c) connections.emplace_back(c);
    }
    if (sentinel_) {
      for (RedisConnection* c : sentinel_->connections()) connections.emplace_back(c);
    }
    if (connections.empty()) return;
    std::vector<pollfd> p;
    p.reserve(connections.size());
    for (auto const& c : connections) p.push_back({c->descriptor(), c->pollEvents(), 0});
    if (poll(p.data(), p.size(), static_cast<int>(std::min<long long>(left.count(), kSliceMs))) > 0) {
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i].revents) connections[i]->serve(p[i].revents);
      }
    }
    deadlines();
  }
}

}  // namespace StateDb
