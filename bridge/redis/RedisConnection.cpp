/*
 * Drives one asynchronous hiredis connection from the activity loop and checks what the server
 * sends while hiredis is still building it. A command is queued with its handler, the socket
 * reactor tells hiredis when it can write or read, and the reply returns through a static callback
 * to that handler. The context's data pointer leads back to this object and is cleared before the
 * object lets go, so a late callback finds no owner. When the connection fails, the loss handler
 * runs after those ties are cut; closing it from this side does not run it.
 */
#include "bridge/redis/RedisConnection.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <hiredis/sds.h>
#include <poll.h>

#include <utility>

#include "bridge/redis/RedisArgv.h"

namespace StateDb {

namespace {

constexpr std::size_t kObjectBytes = 32;  // what one reply object costs beyond its text, about

// hiredis's own reply builders, which the guard's wrap; the same for every context.
redisReplyObjectFunctions* hiredisBuilders = nullptr;

bool isOneOf(std::string const& word, std::initializer_list<char const*> words) {
  for (char const* w : words) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace

// Stands between hiredis's reader and its reply builders, so that an object is judged before
// memory is spent on it. A builder that returns null makes hiredis report an out-of-memory error
// and drop the connection; the text in refusal then replaces that misleading reason.
struct RedisConnection::Guard {
  RedisConnection* owner = nullptr;
  bool subscriber = false;
  std::size_t maxReplyBytes = 0;
  std::set<std::string> channels;  // SUBSCRIBE
  std::set<std::string> patterns;  // PSUBSCRIBE
  // The reply being read.
  std::size_t bytes = 0;
  bool message = false;  // a subscriber's message: its shape is checked element by element
  int elements = 0;
  std::string kind;  // its first element
  std::string refusal;

  // The first reason is kept, since later ones would only follow from it. Returns false so that a
  // check can return it directly.
  bool refuse(std::string why) {
    if (refusal.empty()) refusal = std::move(why);
    return false;
  }

  // Whether one object may be built: type, its own bytes and, for a
  // string, its text.
  bool admit(redisReadTask const* task, int type, std::size_t size, char const* text = nullptr) {
    // An object without a parent starts a new reply, so the sums of the previous one are dropped
    // here.
    bool const top = task->parent == nullptr;
    if (top) {
      bytes = 0;
      message = false;
    }
    // With 8-byte pointers, a three-element array counts 3 * 8 + 32 = 56 bytes, and the string
    // "message" in it adds 7 + 32 = 39, making 95.
    bytes += size + kObjectBytes;
    if (bytes > maxReplyBytes)
      return refuse("sent a reply of more than " + std::to_string(maxReplyBytes) + " bytes");
    // Dividing by the pointer size undoes the multiplication in array(): 24 bytes give 3 elements.
    // For other types the number means nothing, and admitTop looks at it only for an array.
    if (top) return admitTop(type, static_cast<int>(size / sizeof(void*)));
    // Only direct elements of a subscriber's message have a shape to check; ordinary replies are
    // bounded by size alone.
    if (!message || task->parent->parent != nullptr) return true;
    return admitElement(task->idx, type, text ? std::string(text, size) : std::string());
  }

  bool admitTop(int type, int count) {
    redisAsyncContext const* const c = owner->context_;
    // hiredis takes a command's callback off this queue only after its reply is complete, so a
    // non-empty queue means that a command still awaits one. Subscriptions are kept elsewhere,
    // which is why their messages can arrive with the queue empty.
    bool const asked = c != nullptr && c->replies.head != nullptr;
    // An error passes even unasked: a server at its client limit sends one to a new connection,
    // and hiredis then reports its text as the reason for the loss.
    if (asked || type == REDIS_REPLY_ERROR) return true;
    if (!subscriber) return refuse("sent a reply that nothing asked for");
    // Three elements are kind, channel and text, or a confirmation's kind, name and count; four
    // are pmessage's kind, pattern, channel and text.
    if (type != REDIS_REPLY_ARRAY || count < 3 || count > 4)
      return refuse("sent a message of no subscription's shape");
    message = true;
    elements = count;
    return true;
  }

  bool admitElement(int idx, int type, std::string const& text) {
    if (idx == 0) {
      kind = text;
      if (type != REDIS_REPLY_STRING || !isOneOf(kind, {"message", "pmessage", "subscribe", "psubscribe"})) {
        return refuse("sent a message of no subscription's kind");
      }
      // The array's length was fixed before its kind was known, so the two are matched here: a
      // "message" of four elements passes admitTop and is refused now.
      if (elements != (kind == "pmessage" ? 4 : 3))
        return refuse("sent a message of no subscription's shape");
      return true;
    }
    if (idx == 1) {
      // Element 0 was accepted before this one is read, so kind is not empty. Both kinds that
      // begin with 'p' carry the pattern here, not the channel.
      bool const pattern = kind[0] == 'p';
      if (type != REDIS_REPLY_STRING || !(pattern ? patterns : channels).count(text)) {
        return refuse("sent a message of no subscription of this connection");
      }
      return true;
    }
    // Element 2 is a number only in a confirmation, where it counts the subscriptions; otherwise
    // it is the text or, for pmessage, the channel.
    bool const count = idx == 2 && (kind == "subscribe" || kind == "psubscribe");
    if (type != (count ? REDIS_REPLY_INTEGER : REDIS_REPLY_STRING))
      return refuse("sent a message of no subscription's shape");
    return true;
  }

  static Guard* of(redisReadTask const* task) { return static_cast<Guard*>(task->privdata); }
  static void* string(redisReadTask const* task, char* text, std::size_t length) {
    Guard* const g = of(task);
    if (g && !g->admit(task, task->type, length, text)) return nullptr;
    return hiredisBuilders->createString(task, text, length);
  }
  static void* array(redisReadTask const* task, int elements) {
    Guard* const g = of(task);
    // Must come before the cast below, which would turn a negative count into a huge unsigned one.
    if (elements < 0) return nullptr;
    if (g && !g->admit(task, REDIS_REPLY_ARRAY, static_cast<std::size_t>(elements) * sizeof(void*)))
      return nullptr;
    return hiredisBuilders->createArray(task, elements);
  }
  static void* integer(redisReadTask const* task, long long value) {
    Guard* const g = of(task);
    if (g && !g->admit(task, REDIS_REPLY_INTEGER, 0)) return nullptr;
    return hiredisBuilders->createInteger(task, value);
  }
  static void* nil(redisReadTask const* task) {
    Guard* const g = of(task);
    if (g && !g->admit(task, REDIS_REPLY_NIL, 0)) return nullptr;
    return hiredisBuilders->createNil(task);
  }
  static void release(void* object) { hiredisBuilders->freeObject(object); }
  static redisReplyObjectFunctions table;
};

// Filled by position, so the order must follow the fields of hiredis's struct. Connections share
// the table; a builder finds its own guard through the task's privdata.
redisReplyObjectFunctions RedisConnection::Guard::table = {&Guard::string, &Guard::array, &Guard::integer,
                                                           &Guard::nil, &Guard::release};

// One handler awaiting its reply (or, for a subscription, its messages).
struct RedisConnection::Pending {
  ReplyHandler handler;
  bool subscription = false;
};

// The connection's socket on the activity loop: hiredis says when it wants
// to read or write (the ev hooks), the loop says when it can.
class RedisConnection::Socket : public Kiv::DescriptorReactor {
 public:
  Socket(RedisConnection* owner, redisAsyncContext* context)
      : DescriptorReactor(context->c.fd, false, false), owner_(owner) {
    // The hooks are plain function pointers and cannot capture, so hiredis hands this pointer back
    // to them.
    context->ev.data = this;
    context->ev.addRead = [](void* s) { static_cast<Socket*>(s)->want(true, true); };
    context->ev.delRead = [](void* s) { static_cast<Socket*>(s)->want(true, false); };
    context->ev.addWrite = [](void* s) { static_cast<Socket*>(s)->want(false, true); };
    context->ev.delWrite = [](void* s) { static_cast<Socket*>(s)->want(false, false); };
    context->ev.cleanup = [](void* s) { static_cast<Socket*>(s)->leave(); };
  }
  void onReadable() override {
    if (owner_) owner_->readable();
  }
  void onWritable() override {
    if (owner_) owner_->writable();
  }
  void ownerDel() { owner_ = nullptr; }
  // Runs when hiredis frees the context without forget() having cleared the hooks; the descriptor
  // must leave the loop before it is closed.
  void leave() {
    owner_ = nullptr;
    if (manager()) manager()->descriptorReactorDel(this);
  }

 private:
  // interestIs sets both directions at once, so the one not meant is passed on as it stands.
  void want(bool reading, bool on) {
    if (reading) {
      interestIs(on, watchesWritable());
    } else {
      interestIs(watchesReadable(), on);
    }
  }
  RedisConnection* owner_;
};

// A returned connection has only begun to connect: a refusal by the peer comes later, through
// onLost. Null means that it could not even begin, with the reason in why.
Kiv::Ptr<RedisConnection> RedisConnection::open(RedisEndpoint const& at, Kind kind, std::size_t maxReplyBytes,
                                                LostHandler onLost, std::string& why) {
  redisAsyncContext* const c = at.isUnix() ? redisAsyncConnectUnix(at.socketPath.c_str())
                                           : redisAsyncConnect(at.host.c_str(), at.port);
  if (!c) {
    why = "out of memory";
    return nullptr;
  }
  if (c->err) {
    why = c->errstr;
    redisAsyncFree(c);
    return nullptr;
  }
  if (!at.isUnix()) redisEnableKeepAlive(&c->c);  // a peer that vanished without a word is noticed
  return {new RedisConnection(c, kind, maxReplyBytes, std::move(onLost))};
}

RedisConnection::RedisConnection(redisAsyncContext* context, Kind kind, std::size_t maxReplyBytes,
                                 LostHandler onLost)
    : context_(context), guard_(std::make_unique<Guard>()), onLost_(std::move(onLost)) {
  guard_->owner = this;
  guard_->subscriber = kind == Kind::subscriber;
  guard_->maxReplyBytes = maxReplyBytes;
  // Taken before the guard's table goes into the reader; taken afterwards, the guard's builders
  // would call themselves without end.
  if (!hiredisBuilders) hiredisBuilders = context->c.reader->fn;
  context->c.reader->fn = &Guard::table;
  context->c.reader->privdata = guard_.get();
  context->data = this;
  redisAsyncSetConnectCallback(context, &RedisConnection::onConnect);
  redisAsyncSetDisconnectCallback(context, &RedisConnection::onDisconnect);
  socket_ = Kiv::make<Socket>(this, context);
  Kiv::activityManager()->descriptorReactorIs(socket_);
  // Set by hand because hiredis asked for write interest when the connect callback was set, before
  // the socket's hooks existed.
  socket_->interestIs(true, true);                     // writable: connected (or refused)
  asked_.push_back(std::chrono::steady_clock::now());  // the connection itself is awaited
}

RedisConnection::~RedisConnection() { close(); }

// Cuts every tie between hiredis and this object: from here on hiredis may
// still free the context (later, when inside one of its callbacks) and run
// the pending handlers with no reply, but calls nothing of this object.
void RedisConnection::forget() {
  // Needs a context that is still held; callers check or know this. It does not free the context,
  // which is left to close() or to hiredis itself.
  redisAsyncContext* const c = context_;
  context_ = nullptr;
  c->data = nullptr;
  c->onDisconnect = nullptr;
  c->onConnect = nullptr;
  c->c.reader->fn = hiredisBuilders;
  c->c.reader->privdata = nullptr;
  // With the hooks gone hiredis no longer runs cleanup, so the socket is taken off the loop below,
  // unless cleanup has already done so.
  c->ev = {};
  socket_->ownerDel();
  if (socket_->manager()) socket_->manager()->descriptorReactorDel(socket_.ptr());
  asked_.clear();
}

void RedisConnection::close() {
  if (!context_) return;
  redisAsyncContext* const c = context_;
  // Before the free, which runs the pending handlers with no reply: they then find the connection
  // already closed, and a command they issue is turned down.
  forget();
  redisAsyncFree(c);
}

void RedisConnection::lost(std::string const& why) {
  if (!context_) return;
  // Copied before close(), as why may refer to the guard's own text.
  std::string const reason = guard_->refusal.empty() ? why : guard_->refusal;
  // Held: the handler may drop the owner's last reference.
  Kiv::Ptr<RedisConnection> const self(this);
  // Moved out first, so that a second loss reported from within the handler finds nothing to call.
  LostHandler const handler = std::move(onLost_);
  onLost_ = nullptr;
  close();
  if (handler) handler(reason);
}

void RedisConnection::readable() {
  Kiv::Ptr<RedisConnection> const self(this);
  // A reply handler run in here may close the connection, hence the fresh test of context_
  // afterwards.
  redisAsyncHandleRead(context_);
  // A reply still arriving: refused once its unread part alone passes the bound.
  if (context_ && context_->c.reader &&
      context_->c.reader->len - context_->c.reader->pos > guard_->maxReplyBytes) {
    // hiredis builds a string only when all of it has arrived, so the builders alone would let the
    // input buffer grow with a long one.
    guard_->refuse("sent a reply of more than " + std::to_string(guard_->maxReplyBytes) + " bytes");
    lost(guard_->refusal);
  }
}

void RedisConnection::writable() {
  Kiv::Ptr<RedisConnection> const self(this);
  ++writes_;
  redisAsyncHandleWrite(context_);
}

void RedisConnection::onConnect(redisAsyncContext const* context, int status) {
  auto* const owner = static_cast<RedisConnection*>(context->data);
  if (!owner) return;
  if (status != REDIS_OK) {
    // hiredis frees the context after this, without the disconnect callback.
    std::string const why = context->errstr ? context->errstr : "cannot connect";
    owner->forget();
    Kiv::Ptr<RedisConnection> const self(owner);
    LostHandler const handler = std::move(owner->onLost_);
    if (handler) handler(why);
    return;
  }
  owner->answered();
}

void RedisConnection::onDisconnect(redisAsyncContext const* context, int) {
  auto* const owner = static_cast<RedisConnection*>(context->data);
  if (!owner) return;
  // Copied while the context is valid. hiredis has already run the pending handlers with no reply
  // by now.
  std::string const why = context->errstr ? context->errstr : "the connection was closed";
  // hiredis frees the context after this.
  owner->forget();
  Kiv::Ptr<RedisConnection> const self(owner);
  std::string const reason = owner->guard_->refusal.empty() ? why : owner->guard_->refusal;
  LostHandler const handler = std::move(owner->onLost_);
  if (handler) handler(reason);
}

void RedisConnection::onReply(redisAsyncContext* context, void* reply, void* pending) {
  auto* const p = static_cast<Pending*>(pending);
  auto const* const r = static_cast<redisReply const*>(reply);
  auto* const owner = static_cast<RedisConnection*>(context->data);
  if (!p->subscription) {
    // Counted even when the reply is null or an error, since nothing more will come for this
    // command.
    if (owner) owner->answered();
    std::unique_ptr<Pending> const done(p);
    if (done->handler) done->handler(r);
    return;
  }
  // A subscription's handler lives until hiredis lets it go, with no reply.
  if (!r) {
    std::unique_ptr<Pending> const done(p);
    done->handler(nullptr);
    return;
  }
  bool const confirmation =
      r->type == REDIS_REPLY_ARRAY && r->elements > 0 &&
      isOneOf(std::string(r->element[0]->str, r->element[0]->len), {"subscribe", "psubscribe"});
  // A published message answers no command, so only the confirmation settles the wait begun by the
  // subscribe. The handler below receives both.
  if (owner && confirmation) owner->answered();
  p->handler(r);
}

bool RedisConnection::commandIs(std::vector<std::string> const& argv, ReplyHandler onReplyHandler) {
  return queued(argv, std::make_unique<Pending>(Pending{std::move(onReplyHandler), false}));
}

// Takes exactly a command and one name. The name is entered before the command goes out, because
// the guard refuses a confirmation whose name it does not know.
bool RedisConnection::subscriptionIs(std::vector<std::string> const& argv, ReplyHandler onMessage) {
  if (!context_ || argv.size() != 2) return false;
  (argv[0] == "PSUBSCRIBE" ? guard_->patterns : guard_->channels).insert(argv[1]);
  return queued(argv, std::make_unique<Pending>(Pending{std::move(onMessage), true}));
}

// hiredis holds the pending handler from here on, and onReply lets it go.
bool RedisConnection::queued(std::vector<std::string> const& argv, std::unique_ptr<Pending> pending) {
  // On false the handler is destroyed without being called, so the caller must deal with the
  // failure itself.
  if (!context_) return false;
  RedisArgv words(argv);
  // hiredis formats the words into its output buffer during the call, so argv need not outlive it.
  if (redisAsyncCommandArgv(context_, &RedisConnection::onReply, pending.get(), words.count(),
                            words.words.data(), words.lengths.data()) != REDIS_OK) {
    return false;
  }
  static_cast<void>(pending.release());
  asked_.push_back(std::chrono::steady_clock::now());
  return true;
}

std::size_t RedisConnection::queuedBytes() const { return context_ ? sdslen(context_->c.obuf) : 0; }

std::optional<RedisConnection::SteadyTime> RedisConnection::oldestAwaited() const {
  // Times are appended in the order of asking, so the front is the oldest; forget() empties the
  // list, and a closed connection awaits nothing.
  if (asked_.empty()) return std::nullopt;
  return asked_.front();
}

// poll() ignores an entry whose descriptor is negative, so -1 suits a closed connection.
int RedisConnection::descriptor() const { return context_ ? context_->c.fd : -1; }

short RedisConnection::pollEvents() const {
  if (!context_) return 0;
  // A connect that finishes or fails shows as writable, so POLLOUT is needed even with nothing
  // queued. Once connected it is asked for only while output waits; otherwise poll() would return
  // at once on an idle socket.
  bool const connecting = (context_->c.flags & REDIS_CONNECTED) == 0;
  return static_cast<short>(POLLIN | (connecting || sdslen(context_->c.obuf) > 0 ? POLLOUT : 0));
}

// Does the loop's part for a caller that polls descriptor() itself. The context is tested again
// before reading, as the write may have lost the connection.
void RedisConnection::serve(short revents) {
  Kiv::Ptr<RedisConnection> const self(this);
  if (context_ && (revents & POLLOUT)) writable();
  // A hang-up or error is also met by reading: the read returns what is left, or the failure that
  // ends the connection.
  if (context_ && (revents & (POLLIN | POLLHUP | POLLERR))) readable();
}

}  // namespace StateDb
