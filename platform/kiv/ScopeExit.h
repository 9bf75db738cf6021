// Kiv::ScopeExit: runs an action when the scope it is declared in ends,
// normally or by an exception.
//
// A periodic pass declares one to arm its next expiry, so that no access or
// reading that throws halfway can leave its timer disarmed; the exception
// then goes on to the activity loop, which reports it. The action runs
// during unwinding and must not throw.
#pragma once
#include <utility>

namespace Kiv {

template <class Action>
class ScopeExit {
 public:
  explicit ScopeExit(Action action) : action_(std::move(action)) {}
  ScopeExit(ScopeExit const&) = delete;
  ScopeExit& operator=(ScopeExit const&) = delete;
  ~ScopeExit() { action_(); }

 private:
  Action action_;
};

}  // namespace Kiv
