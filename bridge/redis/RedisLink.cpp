#include "bridge/redis/RedisLink.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <hiredis/sds.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

#include "bridge/redis/RedisArgv.h"
#include "kiv/Reactors.h"

namespace StateDb {

// A hiredis connection's socket on the activity loop: hiredis says when it
// wants to read or write (the ev hooks), the loop says when it can.
class RedisLink::Socket : public Kiv::DescriptorReactor {
 public:
  Socket(RedisLink* link, redisAsyncContext* context)
      : DescriptorReactor(context->c.fd, false, false), link_(link), context_(context) {
    context->ev.data = this;
    context->ev.addRead = [](void* s) { static_cast<Socket*>(s)->want(true, true); };
    context->ev.delRead = [](void* s) { static_cast<Socket*>(s)->want(true, false); };
    context->ev.addWrite = [](void* s) { static_cast<Socket*>(s)->want(false, true); };
    context->ev.delWrite = [](void* s) { static_cast<Socket*>(s)->want(false, false); };
    context->ev.cleanup = [](void* s) { static_cast<Socket*>(s)->leave(); };
  }
  void onReadable() override {
    if (context_) redisAsyncHandleRead(context_);
  }
  void onWritable() override {
    if (!context_) return;
    ++link_->writes_;
    redisAsyncHandleWrite(context_);
  }

 private:
  void want(bool reading, bool on) {
    if (reading) {
      interestIs(on, watchesWritable());
    } else {
      interestIs(watchesReadable(), on);
    }
  }
  // hiredis frees the context after this; the socket forgets it and leaves the loop.
  void leave() {
    context_ = nullptr;
    if (manager()) manager()->descriptorReactorDel(this);
  }
  RedisLink* link_;
  redisAsyncContext* context_;
};

namespace {

constexpr char const* kNotifyFlags = "Khg";  // keyspace channel; hash commands; DEL and the like

// Configuration keys only: the boards' own state writes raise no messages.
std::string keyspacePattern(int db) { return "__keyspace@" + std::to_string(db) + "__:SB820_*_CONFIG|*"; }

// The cell a key carries, as text: "TABLE|<cell>[|<member>]".
std::string cellOf(std::string const& key) {
  auto const first = key.find('|');
  if (first == std::string::npos) return {};
  auto const second = key.find('|', first + 1);
  return key.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

struct SyncContext {
  redisContext* c = nullptr;
  ~SyncContext() {
    if (c) redisFree(c);
  }
};

struct SyncReply {
  redisReply* r = nullptr;
  ~SyncReply() {
    if (r) freeReplyObject(r);
  }
};

std::string mergedFlags(std::string flags) {
  for (char const* f = kNotifyFlags; *f; ++f) {
    if (flags.find(*f) == std::string::npos && flags.find('A') == std::string::npos) flags += *f;
  }
  if (flags.find('K') == std::string::npos) flags += 'K';
  return flags;
}

// Checks the server with a blocking connection, bounded by timeout, and asks
// it for keyspace notifications; throws with a message for the user.
void checkServer(RedisAddress const& a, double timeout) {
  timeval const tv{
      static_cast<time_t>(timeout),
      static_cast<suseconds_t>((timeout - static_cast<double>(static_cast<time_t>(timeout))) * 1e6)};
  SyncContext s;
  s.c = a.isUnix() ? redisConnectUnixWithTimeout(a.socketPath.c_str(), tv)
                   : redisConnectWithTimeout(a.host.c_str(), a.port, tv);
  std::string const where = "the state database at " + a.text();
  if (!s.c) throw std::runtime_error("cannot reach " + where + ": out of memory");
  if (s.c->err) throw std::runtime_error("cannot reach " + where + ": " + s.c->errstr);
  redisSetTimeout(s.c, tv);
  auto command = [&](std::vector<std::string> const& argv) {
    RedisArgv words(argv);
    SyncReply reply;
    reply.r = static_cast<redisReply*>(
        redisCommandArgv(s.c, words.count(), words.words.data(), words.lengths.data()));
    if (!reply.r)
      throw std::runtime_error("cannot reach " + where + ": " + (s.c->err ? s.c->errstr : "no answer"));
    if (reply.r->type == REDIS_REPLY_ERROR) {
      throw std::runtime_error(where + " refused " + argv.front() + ": " +
                               std::string(reply.r->str, reply.r->len));
    }
    std::string value;
    if (reply.r->type == REDIS_REPLY_ARRAY && reply.r->elements == 2 &&
        reply.r->element[1]->type == REDIS_REPLY_STRING) {
      value.assign(reply.r->element[1]->str, reply.r->element[1]->len);
    }
    return value;
  };
  command({"PING"});
  if (a.db != 0) command({"SELECT", std::to_string(a.db)});
  command({"CONFIG", "SET", "notify-keyspace-events",
           mergedFlags(command({"CONFIG", "GET", "notify-keyspace-events"}))});
}

}  // namespace

Kiv::Ptr<RedisLink> RedisLink::connect(RedisAddress const& address, double timeoutSeconds) {
  checkServer(address, timeoutSeconds);
  Kiv::Ptr<RedisLink> link(new RedisLink(address));
  link->open();
  if (!link->isConnected()) throw std::runtime_error("cannot reach the state database at " + address.text());
  return link;
}

RedisLink::RedisLink(RedisAddress address) : address_(std::move(address)), manager_(Kiv::activityManager()) {
  retryTimer_ = Kiv::make<Timer>(nullptr, this, &RedisLink::retry, manager_->clock());
  heartbeatTimer_ = Kiv::make<Timer>(nullptr, this, &RedisLink::beat, manager_->clock());
  heartbeatTimer_->timeMinIs(Kiv::now() + kHeartbeatPeriod);
  passEndHook_ = manager_->passEndIs([this] {
    if (!isConnected()) return;
    for (Client* c : std::vector<Client*>(clients_)) c->passEnded();
  });
}

RedisLink::~RedisLink() {
  manager_->passEndDel(passEndHook_);
  retryTimer_->timeMinIs(Kiv::Clock::kDisarmed);
  heartbeatTimer_->timeMinIs(Kiv::Clock::kDisarmed);
  closeContexts();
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

redisAsyncContext* RedisLink::newContext(Kiv::Ptr<Socket>& socket) {
  redisAsyncContext* const c = address_.isUnix() ? redisAsyncConnectUnix(address_.socketPath.c_str())
                                                 : redisAsyncConnect(address_.host.c_str(), address_.port);
  if (!c) return nullptr;
  if (c->err) {
    redisAsyncFree(c);
    return nullptr;
  }
  c->data = this;
  if (!address_.isUnix()) redisEnableKeepAlive(&c->c);  // a peer that vanished without a word is noticed
  redisAsyncSetConnectCallback(c, &RedisLink::onConnect);
  redisAsyncSetDisconnectCallback(c, &RedisLink::onDisconnect);
  socket = Kiv::make<Socket>(this, c);
  manager_->descriptorReactorIs(socket);
  socket->interestIs(true, socket->watchesWritable());
  return c;
}

void RedisLink::open() {
  command_ = newContext(commandSocket_);
  subscriber_ = command_ ? newContext(subscriberSocket_) : nullptr;
  if (!command_ || !subscriber_) {
    closeContexts();
    return;
  }
  std::string const db = std::to_string(address_.db);
  std::string const pattern = keyspacePattern(address_.db);
  char const* select[] = {"SELECT", db.c_str()};
  redisAsyncCommandArgv(command_, nullptr, nullptr, 2, select, nullptr);
  redisAsyncCommandArgv(subscriber_, nullptr, nullptr, 2, select, nullptr);
  char const* subscribe[] = {"PSUBSCRIBE", pattern.c_str()};
  redisAsyncCommandArgv(subscriber_, &RedisLink::onKeyspace, this, 2, subscribe, nullptr);
  // A restarted server has forgotten the notification setting.
  commandIs({"CONFIG", "GET", "notify-keyspace-events"}, [this](redisReply const* r) {
    if (!r || r->type != REDIS_REPLY_ARRAY || r->elements != 2) return;
    backOff_ = kFirstBackOff;  // the server answers: the next loss starts the back-off afresh
    commandIs({"CONFIG", "SET", "notify-keyspace-events",
               mergedFlags(std::string(r->element[1]->str, r->element[1]->len))});
  });
}

void RedisLink::closeContexts() {
  closing_ = true;
  // Freeing runs the pending reply handlers with no reply and the cleanup hooks.
  subscribed_ = false;
  if (redisAsyncContext* c = std::exchange(command_, nullptr)) redisAsyncFree(c);
  if (redisAsyncContext* c = std::exchange(subscriber_, nullptr)) redisAsyncFree(c);
  commandSocket_ = nullptr;
  subscriberSocket_ = nullptr;
  closing_ = false;
}

void RedisLink::lost() {
  if (closing_) return;
  // Reported once per outage: failed attempts to reconnect end up here too.
  if (!lossReported_) {
    lossReported_ = true;
    if (linkHandler_) {
      linkHandler_(false, "state database: lost the connection to " + address_.text() +
                              "; going on with the local records and reconnecting");
    }
  }
  // The context that failed is freed by hiredis after this callback; the
  // other one is closed later, from the loop, outside hiredis's callbacks.
  manager_->taskIs([self = Kiv::Ptr<RedisLink>(this)] { self->closeContexts(); });
  if (!retryTimer_->isArmed()) retryTimer_->timeMinIs(Kiv::now() + backOff_);
}

void RedisLink::beat() {
  heartbeatTimer_->timeMinIs(Kiv::now() + kHeartbeatPeriod);
  if (!isConnected()) return;
  for (Client* c : std::vector<Client*>(clients_)) c->heartbeat();
}

void RedisLink::retry() {
  closeContexts();
  ++reconnects_;
  backOff_ = std::min(backOff_ * 2, kLastBackOff);
  open();
  if (!isConnected()) retryTimer_->timeMinIs(Kiv::now() + backOff_);
}

void RedisLink::onConnect(redisAsyncContext const* context, int status) {
  if (status != REDIS_OK) onDisconnect(context, status);
}

void RedisLink::onDisconnect(redisAsyncContext const* context, int) {
  auto* const link = static_cast<RedisLink*>(context->data);
  if (link->closing_) return;
  if (context == link->command_) link->command_ = nullptr;
  if (context == link->subscriber_) link->subscriber_ = nullptr;
  link->lost();
}

bool RedisLink::commandIs(std::vector<std::string> const& argv, ReplyHandler onReplyHandler) {
  if (!command_) return false;
  if (sdslen(command_->c.obuf) > kMaxUnsent) {
    // A server that takes nothing for this long is as good as lost: start
    // afresh (the boards write everything again) rather than grow the buffer.
    lost();
    return false;
  }
  RedisArgv words(argv);
  auto* const handler = onReplyHandler ? new ReplyHandler(std::move(onReplyHandler)) : nullptr;
  int const status = redisAsyncCommandArgv(command_, handler ? &RedisLink::onReply : nullptr, handler,
                                           words.count(), words.words.data(), words.lengths.data());
  if (status != REDIS_OK) {
    delete handler;
    return false;
  }
  ++commands_;
  return true;
}

void RedisLink::onReply(redisAsyncContext*, void* reply, void* handler) {
  std::unique_ptr<ReplyHandler> const h(static_cast<ReplyHandler*>(handler));
  (*h)(static_cast<redisReply const*>(reply));
}

void RedisLink::onKeyspace(redisAsyncContext*, void* reply, void* data) {
  auto* const link = static_cast<RedisLink*>(data);
  auto const* r = static_cast<redisReply const*>(reply);
  if (!r || r->type != REDIS_REPLY_ARRAY || r->elements < 3) return;
  std::string const kind(r->element[0]->str, r->element[0]->len);
  if (kind == "psubscribe") {
    // Listening now: only from here on can the boards read their
    // configuration without missing a change made while they read it.
    link->subscribed_ = true;
    if (std::exchange(link->lossReported_, false) && link->linkHandler_) {
      link->linkHandler_(true, "state database: connection to " + link->address_.text() +
                                   " restored; reading the configuration and writing the full state again");
    }
    for (Client* c : std::vector<Client*>(link->clients_)) c->connected();
    return;
  }
  if (kind != "pmessage" || r->elements != 4) return;
  std::string const channel(r->element[2]->str, r->element[2]->len);
  auto const colon = channel.find(':');
  if (colon == std::string::npos) return;
  std::string const key = channel.substr(colon + 1);
  // Only the boards of the key's cell: a rack of boards costs one lookup per message.
  auto const [from, to] = link->byCell_.equal_range(cellOf(key));
  std::vector<Client*> told;
  for (auto it = from; it != to; ++it) told.push_back(it->second);
  for (Client* c : told) c->keyChanged(key);
}

bool RedisLink::drain(double timeoutSeconds) {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  auto const busy = [this] { return command_ && (command_->replies.head || sdslen(command_->c.obuf) > 0); };
  while (command_ && subscriber_ && (!subscribed_ || busy())) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    redisAsyncContext* const contexts[2] = {command_, subscriber_};
    pollfd p[2];
    for (int i = 0; i < 2; ++i) {
      p[i] = {contexts[i]->c.fd, static_cast<short>(POLLIN | (sdslen(contexts[i]->c.obuf) > 0 ? POLLOUT : 0)),
              0};
    }
    if (poll(p, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A handler may lose the connection: each context is used only while still current.
      auto const current = [&] { return contexts[i] == (i == 0 ? command_ : subscriber_); };
      if (current() && (p[i].revents & POLLOUT)) redisAsyncHandleWrite(contexts[i]);
      if (current() && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) redisAsyncHandleRead(contexts[i]);
    }
  }
  return command_ != nullptr && subscribed_;
}

}  // namespace StateDb
