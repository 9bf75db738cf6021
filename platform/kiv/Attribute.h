// Declaration helpers for the attributes of observed records.
//
// Inside a class derived from Kiv::Entity whose nested NotifieeConst declares
// the callbacks, one line declares an attribute with its getter and its
// notifying setter:
//
//   KIV_ATTRIBUTE(U32, maxRpm, MaxRpm, 260, 10000)   // maxRpm(), maxRpmIs(v) -> onMaxRpm()
//   KIV_COLLECTION(FanId, FanConfig, fanConfig, FanConfig, 258, id)
//
// A collection is keyed by keyOf() of its members and iterates in key order,
// so every pass over it is reproducible. A member change notifies
// onX(key) and then onX(); a bulk replacement notifies onXkivImmediate() and
// then onX(). Every setter call notifies, also when nothing changed.
#pragma once
#include <map>

#include "kiv/Exception.h"
#include "kiv/Ptr.h"

// The setter notifies also when the value is unchanged: a repeated request is
// a request (the operational mode is re-sent to make the controllers re-apply
// their outputs).
#define KIV_ATTRIBUTE(Type, name, Cap, id, ...)                           \
 public:                                                                  \
  [[maybe_unused]] static constexpr ::Kiv::AttributeId name##AttrId = id; \
  Type const& name() const { return name##_; }                            \
  void name##Is(Type const& value) {                                      \
    name##_ = value;                                                      \
    this->notify(id, &NotifieeConst::on##Cap);                            \
  }                                                                       \
                                                                          \
 private:                                                                 \
  Type name##_{__VA_ARGS__};                                              \
                                                                          \
 public:

// Two passes in a row: the first may release the last reactor that holds
// this record, so the record is held until the second is done. A record still
// under construction (no reference yet) is not held: that would free it.
#define KIV_HOLD_FOR_PASSES_ \
  ::Kiv::Ptr<::Kiv::PtrInterface const> const kivHold_(this->references() > 0 ? this : nullptr)

#define KIV_COLLECTION(Key, Value, name, Cap, id, keyOf)                                       \
 public:                                                                                       \
  [[maybe_unused]] static constexpr ::Kiv::AttributeId name##AttrId = id;                      \
  using Cap##Map = std::map<Key, ::Kiv::Ptr<Value>>; /* NOLINT(bugprone-macro-parentheses) */  \
  Cap##Map const& name() const { return name##_; }                                             \
  ::Kiv::Ptr<Value> name(Key const& key) const {                                               \
    auto it = name##_.find(key);                                                               \
    return it == name##_.end() ? ::Kiv::Ptr<Value>() : it->second;                             \
  }                                                                                            \
  void name##Is(::Kiv::Ptr<Value> const& member) {                                             \
    if (!member) ::Kiv::throwRangeException("null " #name " member not allowed");              \
    Key const key = member->keyOf();                                                           \
    name##_[key] = member;                                                                     \
    name##Changed(key);                                                                        \
  }                                                                                            \
  ::Kiv::Ptr<Value> name##Del(Key const& key) {                                                \
    auto it = name##_.find(key);                                                               \
    if (it == name##_.end()) return nullptr;                                                   \
    ::Kiv::Ptr<Value> removed = it->second;                                                    \
    name##_.erase(it);                                                                         \
    name##Changed(key);                                                                        \
    return removed;                                                                            \
  }                                                                                            \
  void name##AllIs(Cap##Map members) {                                                         \
    KIV_HOLD_FOR_PASSES_;                                                                      \
    name##_ = std::move(members);                                                              \
    this->notify(id, &NotifieeConst::on##Cap##kivImmediate);                                   \
    this->notify(id, static_cast<void (NotifieeConst::*)()>(&NotifieeConst::on##Cap));         \
  }                                                                                            \
                                                                                               \
 private:                                                                                      \
  void name##Changed(Key const& key) {                                                         \
    KIV_HOLD_FOR_PASSES_;                                                                      \
    this->notify(id, static_cast<void (NotifieeConst::*)(Key)>(&NotifieeConst::on##Cap), key); \
    this->notify(id, static_cast<void (NotifieeConst::*)()>(&NotifieeConst::on##Cap));         \
  }                                                                                            \
  Cap##Map name##_;                                                                            \
                                                                                               \
 public:

// The three callbacks of a collection inside a NotifieeConst.
#define KIV_COLLECTION_CALLBACKS(Key, Cap) \
  virtual void on##Cap(Key) {}             \
  virtual void on##Cap() {}                \
  virtual void on##Cap##kivImmediate() {}

// A plain value of a record that no reactor observes (fixed at creation,
// like a pin offset): getter and silent setter.
#define KIV_VALUE(Type, name, ...)                      \
 public:                                                \
  Type const& name() const { return name##_; }          \
  void name##Is(Type const& value) { name##_ = value; } \
                                                        \
 private:                                               \
  Type name##_{__VA_ARGS__};                            \
                                                        \
 public:
