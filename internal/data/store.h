// The live value store: every source writes batches under its name, readers take values,
// snapshots or history, and subscribers are woken once per burst of changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "data/value.h"

namespace vantorel::data {

// What Subscribe hands out: a capacity-one wake-up and the function that unregisters it.
struct Subscription {
  std::shared_ptr<base::Wake> wake;
  std::function<void()> cancel;
};

class Store : public Resolver {
 public:
  // The clock stamps writes (Unix milliseconds); tests pass a fake one.
  explicit Store(base::Clock& clock = base::SystemClock());
  ~Store() override;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Values from outside the program (the local API, plug-ins, web sources) are bounded: every
  // state reply and values event carries them all. The program's own sources publish sets of
  // keys of their own making (some 330 keys, 7 KB, on a quiet machine) and are not counted.
  static constexpr size_t kMaxKey = 256;
  // One value's text (a text, or a list's or object's JSON), as the pad and scenes show it.
  static constexpr size_t kMaxValue = 64u << 10;
  // All values from outside together: their number, and the bytes their keys and values take
  // in the values event (JSON-escaped, HTML characters too, with the colon and comma), so that
  // event stays well within an event stream's budget whatever characters they hold.
  static constexpr size_t kMaxOutsideKeys = 1000;
  static constexpr size_t kMaxOutsideBytes = 4u << 20;
  // What a key and its value from outside count against kMaxOutsideBytes.
  static size_t encodedBytes(std::string_view key, const Value& v);
  // v with its text (as the replies carry it) within max bytes: v itself when it fits.
  static Value cutValue(const Value& v, size_t max = kMaxValue);

  void Describe(std::string_view key, std::string_view label, std::string_view unit);
  // The program's own values. A value over kMaxValue is stored cut (a text at a character, a
  // list or an object after its last member that fits), logged once per key: whatever a
  // source derives from outside, no single value can grow the streams' events past their
  // budget.
  void SetMany(std::string_view source, const Batch& batch);
  // SetMany for a batch from outside: refused whole, with nothing written and an error naming
  // the limit, when a key or a value is too long or the values from outside would pass their
  // number or bytes. A key written this way counts until it is deleted or another write
  // replaces it.
  base::Status SetFromOutside(std::string_view source, const Batch& batch);
  // The source's values from outside stay, but its writer has gone for good: when a write from
  // outside would pass the bounds, they are removed to make room, the oldest first.
  void Release(std::string_view source);
  void DeletePrefix(std::string_view prefix);
  // Every key under any of the prefixes, in one pass over the store.
  void DeletePrefixes(std::vector<std::string> prefixes);
  void DeleteSource(std::string_view source);

  std::optional<Value> Get(std::string_view key) const;
  std::optional<Value> Lookup(std::string_view key) const override;
  // toFloat of the stored value; nullopt when missing or not numeric.
  std::optional<double> Number(std::string_view key) const;
  std::map<std::string, Entry> Snapshot() const;
  // Calls fn for every entry in key order under the store's read lock, so fn must not call the
  // store. Spares the copy Snapshot makes, for readers that only encode the entries.
  void ForEachSorted(const std::function<void(const std::string&, const Entry&)>& fn) const;
  std::vector<std::string> Keys() const;
  uint64_t Version() const;

  // The store must outlive the subscription's cancel function.
  Subscription Subscribe();
  // The same, sending on a wake of the caller's (shared with other signals).
  Subscription Subscribe(std::shared_ptr<base::Wake> wake);

  // Value history: rings of the last samples of tracked keys.
  static constexpr size_t kHistoryLen = 600;
  void TrackHistory(const std::vector<std::string>& keys);
  // The last n samples, oldest first; empty for untracked keys, empty rings and n <= 0.
  std::vector<double> History(std::string_view key, int64_t n) const;
  std::vector<std::string> trackedKeys() const;
  // Appends one sample to each listed key's ring (the key must be tracked).
  void recordSamples(const std::vector<std::pair<std::string, double>>& samples);

 private:
  struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  struct Slot {
    Entry entry;
    bool outside = false;   // last written by SetFromOutside
    size_t bytes = 0;       // then: what it counts against kMaxOutsideBytes
    bool released = false;  // then: its writer has gone (Release)
  };
  using EntryMap = std::unordered_map<std::string, Slot, StringHash, std::equal_to<>>;

  struct Ring {
    std::vector<double> buf;  // made at the first sample
    size_t next = 0;
    bool full = false;
  };
  // Kept apart from the values with its own mutex, never held together with mu_.
  struct HistoryRings {
    mutable std::mutex mu;
    std::unordered_map<std::string, Ring, StringHash, std::equal_to<>> rings;
  };

  void notify();
  // SetMany's steps at Unix milliseconds now; sizes (from outside: each key's bytes, in batch
  // order) are checked against the bounds first. Called with mu_ held; true when something
  // changed.
  base::Result<bool> write(std::string_view source, const Batch& batch, int64_t now,
                           const std::vector<size_t>* sizes);
  // Moves a slot in or out of the outside counts.
  void charge(Slot& s, bool outside, size_t bytes);
  // Released slots the batch does not write, oldest first, as many as bring count and bytes
  // (what the store would hold from outside) within the bounds, or all of them; count and
  // bytes are lowered by what they hold.
  std::vector<EntryMap::iterator> room(const Batch& batch, size_t& count, size_t& bytes);
  // Removes the slots pred(key, slot) picks, releasing their counts; with mu_ held.
  template <class Pred>
  size_t eraseIf(Pred pred);

  base::Clock& clock_;
  mutable std::shared_mutex mu_;
  EntryMap vals_;
  uint64_t version_ = 0;
  size_t outsideValues_ = 0;  // slots from outside, and their bytes
  size_t outsideBytes_ = 0;
  std::vector<std::shared_ptr<base::Wake>> subs_;
  std::unordered_map<std::string, std::pair<std::string, std::string>, StringHash, std::equal_to<>>
      labels_;
  HistoryRings history_;
  base::LogOnce cutLog_;  // keys stored cut by SetMany
};

}  // namespace vantorel::data
