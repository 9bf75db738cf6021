/*
 * Runs the opens and transfers of one device file on the worker and reports how each access went.
 * access() refuses while an earlier call is stuck, opens the file if it is closed and the wait is
 * over, then runs the transfer. An error that vanished_ recognises leads to close(), after which
 * the next access may open the file at once and failed attempts wait longer, up to a limit.
 * Results live in shared state, because a call may outlast the wait for it.
 */
#include "runner/DeviceFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "runner/RunnerTuning.h"

namespace Runner {

namespace {

std::string milliseconds(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

// What an open on the worker leaves: the descriptor, or why there is none.
// An open abandoned after the bound may still complete; whoever comes last,
// the worker or the abandoning side, closes what nobody will use.
struct OpenResult {
  std::mutex mutex;
  int fd = -1;
  int error = 0;
  bool abandoned = false;
};

}  // namespace

std::string ioErrorText(int result) {
  // -1 is no errno value, so it is kept from strerror().
  if (result == DeviceFile::kShortTransfer) return "short transfer (the device ends before this register)";
  return std::strerror(result);
}

DeviceFile::DeviceFile(std::string path, int flags, Prepare prepare, Vanished vanished, DeviceWorker& worker,
                       BusReport& report)
    : path_(std::move(path)),
      flags_(flags),
      prepare_(std::move(prepare)),
      vanished_(vanished),
      worker_(worker),
      report_(report),
      backOff_(Tuning::kFirstReopen) {}

DeviceFile::~DeviceFile() {
  // A descriptor a stuck call still uses is left open: the process ends soon.
  if (fd_ >= 0 && !worker_.busy()) ::close(fd_);
}

std::optional<std::string> DeviceFile::open() { return openOnWorker(); }

std::optional<std::string> DeviceFile::openOnWorker() {
  auto result = std::make_shared<OpenResult>();
  auto const call = [path = path_, flags = flags_, prepare = prepare_, result] {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    // errno is per thread and later calls may change it, so it is taken here, on the worker.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && prepare) {
      error = prepare(fd);
      if (error != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    std::lock_guard const lock(result->mutex);
    if (result->abandoned) {
      if (fd >= 0) ::close(fd);
      return;
    }
    result->fd = fd;
    result->error = error;
  };
  switch (worker_.run(call)) {
    case DeviceWorker::Outcome::busy:
      return "the device has not answered for " + std::to_string(worker_.pendingSeconds()) + " s";
    case DeviceWorker::Outcome::timedOut: {
      std::lock_guard const lock(result->mutex);
      result->abandoned = true;
      return "opening " + path_ + " took longer than " + milliseconds(worker_.bound());
    }
    case DeviceWorker::Outcome::done: break;
  }
  // Read without result->mutex: the call has returned, and the worker's own mutex orders its
  // writes before this.
  if (result->fd < 0) return "cannot open " + path_ + ": " + std::strerror(result->error);
  fd_ = result->fd;
  return std::nullopt;
}

// Called only from access() once its transfer has returned, so that transfer no longer uses fd_.
void DeviceFile::close(int error) {
  ::close(fd_);
  fd_ = -1;
  closedBecause_ = std::strerror(error);
  auto const now = std::chrono::steady_clock::now();
  nextOpen_ = now;  // the next access tries at once
  backOff_ = Tuning::kFirstReopen;
  // Also decides whether access() notes the opening again: a close kept quiet is followed by a
  // quiet reopening.
  thisCloseSaid_ = !closeSaid_ || now - *closeSaid_ >= BusReport::kReminderEvery;
  if (!thisCloseSaid_) return;
  closeSaid_ = now;
  report_.note(ServiceLog::Priority::warning,
               "closed " + path_ + " (" + closedBecause_ + "); opening it again until it answers");
}

bool DeviceFile::access(Io const& io, std::function<std::string()> const& what) {
  auto const fail = [&](std::string const& why) {
    report_.failed(what() + ": " + why);
    return false;
  };
  // Comes before the opening, which needs the same worker.
  if (worker_.busy()) {
    std::ostringstream why;
    why.precision(1);
    why << std::fixed << "the device has not answered the access before for " << worker_.pendingSeconds()
        << " s";
    return fail(why.str());
  }
  if (fd_ < 0) {
    auto const now = std::chrono::steady_clock::now();
    if (now < nextOpen_) return fail("the device is closed (" + closedBecause_ + ")");
    if (auto const why = openOnWorker()) {
      // The waits run kFirstReopen, twice that, four times that, up to kLongestReopen, each
      // counted from the start of the attempt.
      nextOpen_ = now + backOff_;
      backOff_ = std::min(backOff_ * 2, Tuning::kLongestReopen);
      closedBecause_ = *why;
      return fail(*why + "; trying again in " +
                  milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(nextOpen_ - now)));
    }
    if (thisCloseSaid_) report_.note(ServiceLog::Priority::info, "opened " + path_ + " again");
  }
  auto result = std::make_shared<int>(0);
  switch (worker_.run([fd = fd_, result, io] { *result = io(fd); })) {
    case DeviceWorker::Outcome::busy: return fail("the device is busy");
    // fd_ stays open, as the call may still be using it; later accesses are refused as busy until
    // it returns.
    case DeviceWorker::Outcome::timedOut: return fail("no answer within " + milliseconds(worker_.bound()));
    case DeviceWorker::Outcome::done: break;
  }
  if (*result == 0) {
    report_.succeeded();
    return true;
  }
  // kShortTransfer is kept from vanished_, which takes errno values; with a null vanished_ no
  // error closes the file.
  bool const gone = *result != kShortTransfer && vanished_ && vanished_(*result);
  // Reported before close(), so that a line about the failure precedes the closing note in the
  // log.
  bool const done = fail(ioErrorText(*result));
  if (gone) close(*result);
  return done;
}

}  // namespace Runner
