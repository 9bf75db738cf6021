// Turns FUSE requests from the kernel into byte accesses on the simulated chip. The activity loop
// sees the session's descriptor become readable, receive() hands one request to libfuse, and
// libfuse calls the matching static function of Operations, which finds its ChipFiles through the
// session's user data. Reads and writes go byte by byte through readByte and writeByte and are
// replied to through answer(), at once or later. Address and register pointer are kept per open
// i2c file in clients_. The macro has to precede the libfuse header, whose interface it selects.
#define FUSE_USE_VERSION 35
#include "tools/chip-file/ChipFiles.h"

#include <fuse_lowlevel.h>
#include <linux/i2c-dev.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kiv/ActivityManager.h"

namespace ChipFile {

namespace {

constexpr fuse_ino_t kRoot = FUSE_ROOT_ID;
// Inode numbers must differ from the root's, which FUSE fixes at 1; lookup hands them out and
// later requests bring them back.
constexpr fuse_ino_t kRegisters = 2;
constexpr fuse_ino_t kI2c = 3;

struct Node {
  fuse_ino_t ino;
  char const* name;
};
constexpr Node kNodes[] = {{kRegisters, "registers"}, {kI2c, "i2c"}};

ChipFiles& filesOf(fuse_req_t req) { return *static_cast<ChipFiles*>(fuse_req_userdata(req)); }

}  // namespace

class ChipFiles::SessionReactor : public Kiv::DescriptorReactor {
 public:
  SessionReactor(int fd, ChipFiles& files) : Kiv::DescriptorReactor(fd), files_(files) {}
  void onReadable() override { files_.receive(); }

 private:
  ChipFiles& files_;
};

// Holds one finished result until its time comes. Whoever destroys the session must detach it
// first, as the reply uses a request of that session.
class ChipFiles::DelayedReply : public Kiv::Clock::NotifieeConst {
 public:
  explicit DelayedReply(std::function<void()> reply) : reply_(std::move(reply)) {}
  void onTime() override {
    // Emptied before the call, so that done() holds from here on and a further tick cannot answer
    // the same request twice.
    auto const reply = std::move(reply_);
    reply_ = nullptr;
    if (reply) reply();
  }
  bool done() const { return !reply_; }

 private:
  std::function<void()> reply_;
};

// Nested so that these plain static functions, which libfuse needs as C callbacks, can still reach
// the private members of ChipFiles.
struct ChipFiles::Operations {
  static struct stat attributes(fuse_ino_t ino, std::uint32_t size) {
    struct stat st {};
    st.st_ino = ino;
    st.st_uid = getuid();
    st.st_gid = getgid();
    if (ino == kRoot) {
      st.st_mode = S_IFDIR | 0755;
      st.st_nlink = 2;
    } else {
      st.st_mode = S_IFREG | 0600;
      st.st_nlink = 1;
      // The i2c file is a stream without a length, so it shows size 0; its reads still work
      // because open sets direct_io.
      st.st_size = ino == kRegisters ? size : 0;
    }
    return st;
  }

  static void lookup(fuse_req_t req, fuse_ino_t parent, char const* name) {
    for (Node const& n : kNodes) {
      if (parent == kRoot && std::strcmp(name, n.name) == 0) {
        // Zeroed timeouts stay in the entry, so the kernel does not cache the name or these
        // attributes.
        fuse_entry_param e{};
        e.ino = n.ino;
        e.attr = attributes(n.ino, filesOf(req).options_.size);
        fuse_reply_entry(req, &e);
        return;
      }
    }
    fuse_reply_err(req, ENOENT);
  }

  static void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    if (ino != kRoot && ino != kRegisters && ino != kI2c) {
      fuse_reply_err(req, ENOENT);
      return;
    }
    struct stat const st = attributes(ino, filesOf(req).options_.size);
    fuse_reply_attr(req, &st, 1.0);
  }

  static void readdir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info*) {
    if (ino != kRoot) {
      fuse_reply_err(req, ENOTDIR);
      return;
    }
    std::vector<char> buffer(size);
    std::size_t used = 0;
    std::vector<std::pair<char const*, fuse_ino_t>> entries{{".", kRoot}, {"..", kRoot}};
    for (Node const& n : kNodes) entries.emplace_back(n.name, n.ino);
    // The offset is the index of the next entry: each entry carries i + 1, so a listing that
    // stopped after "." and ".." resumes with 2 at "registers". The order must therefore stay the
    // same between calls.
    for (auto i = static_cast<std::size_t>(off); i < entries.size(); ++i) {
      struct stat st {};
      st.st_ino = entries[i].second;
      st.st_mode = entries[i].second == kRoot ? S_IFDIR : S_IFREG;
      std::size_t const need = fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].first,
                                                 &st, static_cast<off_t>(i + 1));
      // An entry that does not fit is not written, only its needed size is returned; the kernel
      // asks again from its offset. An empty buffer ends the listing.
      if (need > size - used) break;
      used += need;
    }
    fuse_reply_buf(req, buffer.data(), used);
  }

  static void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (ino != kRegisters && ino != kI2c) {
      fuse_reply_err(req, EISDIR);
      return;
    }
    // Every access reaches the chip: no page cache between.
    fi->direct_io = 1;
    fi->keep_cache = 0;
    if (ino == kI2c) {
      ChipFiles& files = filesOf(req);
      fi->nonseekable = 1;
      // Each open gets its own number, so two programs with the i2c file open do not disturb each
      // other's address or pointer. Numbers start at 1; a register file keeps 0, and its release
      // erases nothing.
      fi->fh = files.nextClient_++;
      files.clients_[fi->fh] = {};
    }
    fuse_reply_open(req, fi);
  }

  static void release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    filesOf(req).clients_.erase(fi->fh);
    fuse_reply_err(req, 0);
  }

  static void read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* fi) {
    filesOf(req).doRead(req, ino, size, off, fi);
  }

  static void write(fuse_req_t req, fuse_ino_t ino, char const* data, size_t size, off_t off,
                    fuse_file_info* fi) {
    filesOf(req).doWrite(req, ino, data, size, off, fi);
  }

  static void ioctl(fuse_req_t req, fuse_ino_t ino, unsigned cmd, void* arg, fuse_file_info* fi, unsigned,
                    void const*, size_t, size_t) {
    if (ino != kI2c) {
      fuse_reply_err(req, ENOTTY);
      return;
    }
    filesOf(req).doIoctl(req, cmd, arg, fi);
  }
};

namespace {

fuse_lowlevel_ops operations() {
  // Operations not set here stay null and are left to libfuse's own handling.
  fuse_lowlevel_ops ops{};
  ops.lookup = &ChipFiles::Operations::lookup;
  ops.getattr = &ChipFiles::Operations::getattr;
  ops.readdir = &ChipFiles::Operations::readdir;
  ops.open = &ChipFiles::Operations::open;
  ops.release = &ChipFiles::Operations::release;
  ops.read = &ChipFiles::Operations::read;
  ops.write = &ChipFiles::Operations::write;
  ops.ioctl = &ChipFiles::Operations::ioctl;
  return ops;
}

}  // namespace

ChipFiles::ChipFiles(Options options, Kiv::Ptr<Sim::Chip> chip, Sim::BusFaults& faults)
    : options_(std::move(options)), chip_(std::move(chip)), faults_(faults) {
  // auto_unmount: a helper unmounts the files even when this process is
  // killed, so that a runner then finds them gone, not a dead mount.
  char const* argv[] = {"sb820-chip-file", "-o", "fsname=sb820-chip,subtype=sb820-chip,auto_unmount"};
  fuse_args args =
      FUSE_ARGS_INIT(3, const_cast<char**>(argv));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  fuse_lowlevel_ops const ops = operations();
  session_ = fuse_session_new(&args, &ops, sizeof ops, this);
  if (!session_) throw std::runtime_error("cannot start a FUSE session (is /dev/fuse there?)");
  if (fuse_session_mount(session_, options_.mountPoint.c_str()) != 0) {
    // The destructor does not run when the constructor throws, so the session is released by hand.
    fuse_session_destroy(session_);
    throw std::runtime_error("cannot mount the chip's files at " + options_.mountPoint);
  }
  reactor_ = Kiv::make<SessionReactor>(fuse_session_fd(session_), *this);
  Kiv::activityManager()->descriptorReactorIs(reactor_);
}

ChipFiles::~ChipFiles() {
  // The loop must let go of the descriptor and the waiting replies must lose their clock before
  // the session they use is destroyed.
  Kiv::activityManager()->descriptorReactorDel(reactor_.ptr());
  for (auto const& d : delayed_) d->notifierIs(nullptr);
  fuse_session_unmount(session_);
  fuse_session_destroy(session_);
}

void ChipFiles::receive() {
  fuse_buf buffer{};
  int const got = fuse_session_receive_buf(session_, &buffer);
  if (got > 0) fuse_session_process_buf(session_, &buffer);
  std::free(buffer.mem);  // NOLINT(cppcoreguidelines-no-malloc): libfuse allocated it
  // An interrupted or empty receive is no end. An unmount from outside shows up as an exited
  // session; the descriptor is then dropped from the loop's interest and the loop stopped, so that
  // its caller can check ended().
  if ((got < 0 && got != -EINTR && got != -EAGAIN) || fuse_session_exited(session_)) {
    ended_ = true;
    reactor_->interestIs(false, false);
    Kiv::activityManager()->stopIs();
  }
}

int ChipFiles::readByte(std::uint32_t offset, std::uint8_t* value) {
  // Counts attempts, including those that a fault answers without reaching the chip.
  ++accesses_;
  Sim::BusFaults::Fault const fault = faults_.faultFor(Fru::Access::read, offset);
  switch (fault.kind) {
    case Sim::BusFaultKind::none: return chip_->byteRead(offset, value) ? 0 : EIO;
    case Sim::BusFaultKind::fail: return EIO;
    case Sim::BusFaultKind::raise: return ENODEV;
    case Sim::BusFaultKind::stuck: *value = fault.stuck; return 0;
  }
  return EIO;
}

int ChipFiles::writeByte(std::uint32_t offset, std::uint8_t value) {
  ++accesses_;
  Sim::BusFaults::Fault const fault = faults_.faultFor(Fru::Access::write, offset);
  switch (fault.kind) {
    case Sim::BusFaultKind::none: return chip_->byteWrite(offset, value) ? 0 : EIO;
    case Sim::BusFaultKind::raise: return ENODEV;
    // A stuck rule has a byte to offer only for reads; a write under it fails and leaves the chip
    // untouched.
    case Sim::BusFaultKind::fail:
    case Sim::BusFaultKind::stuck: return EIO;
  }
  return EIO;
}

void ChipFiles::answer(std::function<void()> reply) {
  if (options_.delay.count() <= 0) {
    reply();
    return;
  }
  // Replies already sent are dropped here, at the next delayed request, and not from within their
  // own onTime.
  delayed_.remove_if([](Kiv::Ptr<DelayedReply> const& d) { return d->done(); });
  auto d = Kiv::make<DelayedReply>(std::move(reply));
  d->hasNotificationActiveIs(true);
  d->notifierIs(Kiv::activityManager()->clock());
  d->armIn(std::chrono::duration<double>(options_.delay).count());
  delayed_.push_back(d);
}

void ChipFiles::doRead(fuse_req* req, std::uint64_t ino, std::size_t size, std::int64_t off,
                       fuse_file_info* fi) {
  std::vector<std::uint8_t> bytes;
  int error = 0;
  std::uint32_t from = 0;
  if (ino == kRegisters) {
    // Past the window's end a read delivers what is left, at the end nothing.
    std::uint64_t const end = std::min<std::uint64_t>(static_cast<std::uint64_t>(off) + size, options_.size);
    from = static_cast<std::uint32_t>(off);
    // With a window of 0x1000 bytes, a read of 4 at 0xFFE gets end 0x1000 and 2 bytes. At or past
    // the end the vector stays empty, and the empty reply means end of file.
    if (static_cast<std::uint64_t>(off) < end) bytes.resize(end - static_cast<std::uint64_t>(off));
  } else {
    I2cClient& client = clients_[fi->fh];
    if (client.address != options_.i2cAddress) {
      error = ENXIO;
    } else {
      from = client.pointer;
      bytes.resize(size);
      // Moves by the full size before any byte is read, so the pointer has advanced even when a
      // byte then fails.
      client.pointer += static_cast<std::uint32_t>(size);
    }
  }
  for (std::size_t i = 0; error == 0 && i < bytes.size(); ++i) error = readByte(from + i, &bytes[i]);
  // The chip has been read by now; a delay holds back only the answer, which shows the values as
  // they were on arrival. One failed byte turns the whole read into an error.
  answer([req, error, bytes = std::move(bytes)] {
    if (error != 0) {
      fuse_reply_err(req, error);
    } else {
      fuse_reply_buf(req, reinterpret_cast<char const*>(bytes.data()), bytes.size());
    }
  });
}

void ChipFiles::doWrite(fuse_req* req, std::uint64_t ino, char const* data, std::size_t size,
                        std::int64_t off, fuse_file_info* fi) {
  auto const* const bytes = reinterpret_cast<std::uint8_t const*>(data);
  int error = 0;
  if (ino == kRegisters) {
    // Checked before the first byte, so a write that crosses the end changes no register at all.
    if (static_cast<std::uint64_t>(off) + size > options_.size) {
      error = ENOSPC;  // past the window: no register there
    }
    for (std::size_t i = 0; error == 0 && i < size; ++i) {
      error = writeByte(static_cast<std::uint32_t>(off + static_cast<std::int64_t>(i)), bytes[i]);
    }
  } else {
    I2cClient& client = clients_[fi->fh];
    if (client.address != options_.i2cAddress) {
      error = ENXIO;
    } else if (size < 2) {
      error = EIO;  // the chip wants a whole register address
    } else {
      // The bytes 0x04 0x95 give register 0x0495, that is 1173. With nothing after them the write
      // only positions the pointer for a later read.
      client.pointer = static_cast<std::uint32_t>(bytes[0] << 8 | bytes[1]);
      // Stops at the first failing byte: the ones before it stay written, and the pointer rests
      // just after the failed one.
      for (std::size_t i = 2; error == 0 && i < size; ++i) error = writeByte(client.pointer++, bytes[i]);
    }
  }
  answer([req, error, size] {
    if (error != 0) {
      fuse_reply_err(req, error);
    } else {
      fuse_reply_write(req, size);
    }
  });
}

void ChipFiles::doIoctl(fuse_req* req, unsigned cmd, void* arg, fuse_file_info* fi) {
  if (cmd != I2C_SLAVE && cmd != I2C_SLAVE_FORCE) {
    fuse_reply_err(req, ENOTTY);
    return;
  }
  // Both commands pass the address as the argument's value, not as a pointer, so nothing is
  // fetched from the caller's memory.
  auto const address = reinterpret_cast<std::uintptr_t>(arg);
  if (address > 0x7F) {
    fuse_reply_err(req, EINVAL);
    return;
  }
  // Any 7-bit address is accepted; a wrong one only shows as ENXIO at the next read or write. The
  // reply does not go through answer(), so no delay applies.
  clients_[fi->fh].address = static_cast<unsigned>(address);
  fuse_reply_ioctl(req, 0, nullptr, 0);
}

}  // namespace ChipFile
