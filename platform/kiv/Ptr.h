// Kiv::PtrInterface and Kiv::Ptr<T>: intrusive reference counting.
//
// An object derived from PtrInterface lives as long as some Ptr holds it; the
// last release destroys it. Just before that, zeroReferencesIs(true) runs (the
// implementation root uses it to tell its observers). The hook may take new
// references for the time of the call; if one survives the call, the object
// lives on. Counts are plain integers for the framework's single activity
// thread, and atomic only when KIV_THREAD_SAFE_PTR is defined (CMake option).
#pragma once
#include <cassert>
#include <cstddef>
#include <functional>
#include <limits>
#include <utility>

#ifdef KIV_THREAD_SAFE_PTR
#include <atomic>
#endif

namespace Kiv {

class Type;

class PtrInterface {
 public:
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;

  long references() const { return count_; }
  // Inline: taking and dropping a reference is on every hot path.
  void newRef() const {
    if (count_ == kMaxReferences) countOverflowed();
    ++count_;
  }
  void deleteRef() const {
    assert(count_ > 0);
    if (--count_ != 0) return;
    lastReferenceDropped();
  }

  // Called once the count has reached zero, before destruction.
  virtual void zeroReferencesIs(bool) {}
  // The framework type object, for reflection; null for unregistered types.
  virtual Type const* fwkType() const { return nullptr; }

 protected:
  PtrInterface() = default;
  virtual ~PtrInterface();

 private:
  static constexpr long kMaxReferences = std::numeric_limits<long>::max();
  [[noreturn]] static void countOverflowed();
  void lastReferenceDropped() const;
#ifdef KIV_THREAD_SAFE_PTR
  mutable std::atomic<long> count_{0};
#else
  mutable long count_ = 0;
#endif
};

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}            // NOLINT(google-explicit-constructor)
  Ptr(T* p) : p_(p) { acquire(); }  // NOLINT(google-explicit-constructor)
  Ptr(Ptr const& o) : p_(o.p_) { acquire(); }
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Ptr(Ptr<U> const& o) : p_(o.ptr()) {  // NOLINT(google-explicit-constructor)
    acquire();
  }
  ~Ptr() { release(); }

  Ptr& operator=(Ptr const& o) {  // NOLINT(bugprone-unhandled-self-assignment): copy and swap
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    Ptr(std::move(o)).swap(*this);
    return *this;
  }
  Ptr& operator=(std::nullptr_t) {
    Ptr().swap(*this);
    return *this;
  }

  T* ptr() const { return p_; }
  T* operator->() const {
    assert(p_);
    return p_;
  }
  T& operator*() const {
    assert(p_);
    return *p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }

  template <class U>
  bool operator==(Ptr<U> const& o) const {
    return p_ == o.ptr();
  }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  void acquire() const {
    if (p_) p_->newRef();
  }
  void release() {
    if (p_) std::exchange(p_, nullptr)->deleteRef();
  }
  T* p_ = nullptr;
};

template <class T, class U>
Ptr<T> dynamicCast(Ptr<U> const& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

template <class T, class U>
Ptr<T> constCast(Ptr<U> const& p) {
  return Ptr<T>(const_cast<T*>(p.ptr()));
}

// Builds a counted object; the usual way to create framework objects.
template <class T, class... A>
Ptr<T> make(A&&... args) {
  return Ptr<T>(new T(std::forward<A>(args)...));
}

}  // namespace Kiv

template <class T>
struct std::hash<Kiv::Ptr<T>> {
  std::size_t operator()(Kiv::Ptr<T> const& p) const noexcept { return std::hash<T*>()(p.ptr()); }
};
