/*
 * Holds the program's keyed values, each with its source, label, unit and update time, in one map
 * guarded by a reader-writer lock. Internal writers go through SetMany, which cuts and logs
 * oversized values and never refuses them. Values from outside go through SetFromOutside, which
 * checks sizes first and charges each value against a count and a byte budget. When the budget is
 * exceeded, write frees released values, oldest first, if that makes enough room. Each write or
 * delete that changes a value raises version_ once and, after the lock is dropped, wakes every
 * subscriber through notify.
 */
#include "data/store.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/text.h"

namespace vantorel::data {

// The clock is held by reference and must outlive the store; writes stamp entries with its wall
// time in Unix milliseconds.
Store::Store(base::Clock& clock) : clock_(clock) {}
Store::~Store() = default;

// Labels and units are stored apart from the values, so one given before a key is written reaches
// it at the write, and one given later updates the held entry. Neither raises the version nor
// wakes subscribers.
void Store::Describe(std::string_view key, std::string_view label, std::string_view unit) {
  std::unique_lock lk(mu_);
  auto& d = labels_[std::string(key)];
  d.first = label;
  d.second = unit;
  if (auto it = vals_.find(key); it != vals_.end()) {
    it->second.entry.label = label;
    it->second.entry.unit = unit;
  }
}

namespace {

// A value's text as the replies carry it (a text itself, anything else its compact JSON), and
// the bytes it takes in the values event; one encoding for both.
struct valueSize {
  // text counts the value as replies show it, and event counts its bytes in the values event.
  size_t text = 0;
  size_t event = 0;
};
// A text's own length is its text size. Anything else is encoded once without HTML escaping, and
// each <, > or & adds five bytes for the six the event spends, so {"a":"<b>"} is 11 bytes of text
// and 21 in the event.
valueSize sizeOf(const Value& v) {
  if (v.IsString()) return {v.AsString().size(), base::json::EncodedSize(v.AsString(), true)};
  base::json::EncodeOptions o;
  o.escape_html = false;
  const std::string j = base::json::Encode(v, o);
  // <, > and & stand only inside its texts, where the event writes each in six bytes.
  const auto html = size_t(
      std::count_if(j.begin(), j.end(), [](char c) { return c == '<' || c == '>' || c == '&'; }));
  return {j.size(), j.size() + 5 * html};
}

// A key's share of the values event: "key": and the comma after.
size_t keyBytes(std::string_view key) { return base::json::EncodedSize(key, true) + 2; }

// The compact JSON of a member of a list or an object, counted.
size_t jsonBytes(const Value& v) {
  if (v.IsString()) return base::json::EncodedSize(v.AsString(), false);
  return base::json::Encode(v, {.escape_html = false}).size();
}

// At least the bytes of sizeOf(v).text, counted without encoding: a text inside a list or an
// object takes at most six bytes a byte, anything else at most 32 bytes with its separator.
size_t textBound(const Value& v, bool inside) {
  if (v.IsString()) return inside ? 6 * v.AsString().size() + 2 : v.AsString().size();
  size_t n = 2;
  if (v.IsArray()) {
    for (const auto& e : v.AsArray()) n += textBound(e, true) + 1;
  } else if (v.IsObject()) {
    for (const auto& m : v.AsObject()) n += 6 * m.key.size() + 4 + textBound(m.value, true);
  } else {
    n = 32;
  }
  return n;
}

}  // namespace

// The key's share plus the value's event bytes, the same figure SetFromOutside charges for each
// value.
size_t Store::encodedBytes(std::string_view key, const Value& v) {
  return keyBytes(key) + sizeOf(v).event;
}

// Texts are cut at a UTF-8 boundary to at most max bytes, and scalars pass unchanged. A list or
// object that fits by the bound or by its real size also passes. Otherwise leading members are
// kept while brackets, commas and their compact JSON stay within max, and the rest are dropped, so
// [1,22,333] at max 8 becomes [1,22]. Members are never cut themselves, so a first member over max
// leaves an empty container.
Value Store::cutValue(const Value& v, size_t max) {
  if (v.IsString()) {
    if (v.AsString().size() <= max) return v;
    return std::string(base::CutUTF8(v.AsString(), max));
  }
  if (!v.IsArray() && !v.IsObject()) return v;
  if (textBound(v, false) <= max || sizeOf(v).text <= max) return v;
  size_t used = 2;  // the brackets
  if (v.IsArray()) {
    base::json::Array out;
    for (const auto& e : v.AsArray()) {
      used += jsonBytes(e) + (out.empty() ? 0 : 1);
      if (used > max) break;
      out.push_back(e);
    }
    return out;
  }
  // The copy keeps the record flag of the source object.
  base::json::Object out(v.AsObject().IsRecord());
  for (const auto& m : v.AsObject()) {
    used += base::json::EncodedSize(m.key, false) + 1 + jsonBytes(m.value) + (out.empty() ? 0 : 1);
    if (used > max) break;
    out.Append(m.key, m.value);
  }
  return out;
}

// Internal writes are not refused. An over-limit value, found by the same two-step size test
// cutValue uses, is replaced by its cut form and logged, and the batch is written uncharged
// because write gets no sizes.
void Store::SetMany(std::string_view source, const Batch& batch) {
  if (batch.empty()) return;
  // Copied only when a value must be cut.
  std::optional<Batch> cut;
  for (const auto& [key, v] : batch) {
    const bool over = v.IsString()
                          ? v.AsString().size() > kMaxValue
                          : (v.IsArray() || v.IsObject()) && textBound(v, false) > kMaxValue &&
                                sizeOf(v).text > kMaxValue;
    if (!over) continue;
    // The whole batch is copied at the first value over the limit, and only then.
    if (!cut) cut = batch;
    (*cut)[key] = cutValue(v);
    cutLog_.Log(fmt::format("store: {} from {} was over {} KiB and is kept cut",
                            base::QuoteCut(key), source, kMaxValue >> 10));
  }
  const Batch& b = cut ? *cut : batch;
  const int64_t now = base::UnixMillis(clock_.Now());
  bool changed = false;
  {
    std::unique_lock lk(mu_);
    // A write without sizes has no failing path, so its result is read directly.
    changed = *write(source, b, now, nullptr);
  }
  // notify takes the lock itself, so it runs after this lock is released.
  if (changed) notify();
}

// All or nothing: a key over kMaxKey or a value whose text is over kMaxValue refuses the whole
// batch before anything is written. sizes holds each value's charge in the batch's iteration
// order, and write walks that order again with the same index.
base::Status Store::SetFromOutside(std::string_view source, const Batch& batch) {
  if (batch.empty()) return base::Ok();
  std::vector<size_t> sizes;
  sizes.reserve(batch.size());
  for (const auto& [key, v] : batch) {
    if (key.size() > kMaxKey) {
      return base::Fail(
          fmt::format("the key {}… is over {} bytes", base::CutUTF8(key, 40), kMaxKey),
          base::ErrorKind::TooLarge);
    }
    const valueSize size = sizeOf(v);
    if (size.text > kMaxValue) {
      return base::Fail(fmt::format("the value {} is over {} KiB", key, kMaxValue >> 10),
                        base::ErrorKind::TooLarge);
    }
    sizes.push_back(keyBytes(key) + size.event);
  }
  const int64_t now = base::UnixMillis(clock_.Now());
  base::Result<bool> changed;
  {
    std::unique_lock lk(mu_);
    changed = write(source, batch, now, &sizes);
  }
  // A refusal from write leaves the store as it was.
  if (!changed) return base::Fail(changed.error());
  if (*changed) notify();
  return base::Ok();
}

// Marks the source's outside values as released. They stay readable until room evicts them for a
// later outside write, and rewriting such a key clears the mark through charge.
void Store::Release(std::string_view source) {
  std::unique_lock lk(mu_);
  for (auto& [key, slot] : vals_) {
    if (slot.outside && slot.entry.source == source) slot.released = true;
  }
}

// Keeps outsideValues_ and outsideBytes_ equal to the totals over slots marked outside. The old
// charge is taken off before the new one goes on, so a slot charged 300 bytes and rewritten from
// outside at 200 leaves the total 100 lower, and an internal write to it removes its charge
// entirely.
void Store::charge(Slot& s, bool outside, size_t bytes) {
  if (s.outside) {
    --outsideValues_;
    outsideBytes_ -= s.bytes;
  }
  s.outside = outside;
  s.bytes = outside ? bytes : 0;
  s.released = false;
  if (outside) {
    ++outsideValues_;
    outsideBytes_ += bytes;
  }
}

// Each erased slot is uncharged first, so the outside totals stay right.
template <class Pred>
size_t Store::eraseIf(Pred pred) {
  size_t removed = 0;
  for (auto it = vals_.begin(); it != vals_.end();) {
    if (pred(it->first, it->second)) {
      charge(it->second, false, 0);
      it = vals_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

// Candidates are released values whose keys the batch does not rewrite, oldest update first. Just
// enough are taken to bring count and bytes, adjusted in place, within both bounds: with a bound
// of 100 keys and a count of 102, two are taken. If all of them are not enough, all come back, the
// counts stay over, and write then refuses without erasing any.
std::vector<Store::EntryMap::iterator> Store::room(const Batch& batch, size_t& count,
                                                   size_t& bytes) {
  std::vector<EntryMap::iterator> spare;
  for (auto it = vals_.begin(); it != vals_.end(); ++it) {
    if (it->second.released && !batch.contains(it->first)) spare.push_back(it);
  }
  std::sort(spare.begin(), spare.end(), [](EntryMap::iterator a, EntryMap::iterator b) {
    return a->second.entry.updated < b->second.entry.updated;
  });
  size_t n = 0;
  while (n < spare.size() && (count > kMaxOutsideKeys || bytes > kMaxOutsideBytes)) {
    --count;
    bytes -= spare[n++]->second.bytes;
  }
  spare.resize(n);
  return spare;
}

// Called with mu_ held exclusively; a non-null sizes marks an outside write. The outside check
// runs before any change, so a refusal leaves the map untouched.
base::Result<bool> Store::write(std::string_view source, const Batch& batch, int64_t now,
                                const std::vector<size_t>* sizes) {
  const bool outside = sizes != nullptr;
  bool changed = false;
  if (outside) {
    // What the store would hold from outside once the batch replaced its keys.
    size_t count = outsideValues_, bytes = outsideBytes_, i = 0;
    // A key already held from outside gives up its old charge; one held by an internal source
    // counts as new.
    for (const auto& kv : batch) {
      if (auto it = vals_.find(kv.first); it != vals_.end() && it->second.outside) {
        --count;
        bytes -= it->second.bytes;
      }
      ++count;
      bytes += (*sizes)[i++];
    }
    // Past a bound, values whose writer has gone make room, when they can make enough.
    std::vector<EntryMap::iterator> freed;
    if (count > kMaxOutsideKeys || bytes > kMaxOutsideBytes) {
      freed = room(batch, count, bytes);
    }
    if (count > kMaxOutsideKeys) {
      return base::Fail(fmt::format("the store holds at most {} values from the API, plug-ins "
                                    "and web sources",
                                    kMaxOutsideKeys),
                        base::ErrorKind::TooLarge);
    }
    if (bytes > kMaxOutsideBytes) {
      return base::Fail(fmt::format("the store holds at most {} MiB of values from the API, "
                                    "plug-ins and web sources",
                                    kMaxOutsideBytes >> 20),
                        base::ErrorKind::TooLarge);
    }
    // Freed slots are erased only after both checks pass.
    for (auto it : freed) {
      charge(it->second, false, 0);
      vals_.erase(it);
      changed = true;
    }
  }
  size_t i = 0;
  for (const auto& [key, raw] : batch) {
    const size_t bytes = outside ? (*sizes)[i++] : 0;
    auto it = vals_.find(key);
    // Only a rewrite from the same source can be a no-op. A key held by another source is replaced
    // and passes to this source.
    if (it != vals_.end() && it->second.entry.source == source) {
      // Compare before normalising: equality already treats ints and doubles alike.
      if (valuesEqual(it->second.entry.value, raw)) {
        it->second.entry.updated = now;
        charge(it->second, outside, bytes);
        continue;
      }
    }
    Entry e;
    e.value = normalise(raw);
    e.source = source;
    if (auto d = labels_.find(key); d != labels_.end()) {
      e.label = d->second.first;
      e.unit = d->second.second;
    }
    e.updated = now;
    // A new key gets an empty slot, which the lines below fill, and charge then starts it from
    // nothing.
    if (it == vals_.end()) it = vals_.emplace(key, Slot{}).first;
    it->second.entry = std::move(e);
    charge(it->second, outside, bytes);
    changed = true;
  }
  // The version rises once per call, however many keys changed.
  if (changed) ++version_;
  return changed;
}

// An empty prefix matches every key and empties the store.
void Store::DeletePrefix(std::string_view prefix) {
  size_t removed = 0;
  {
    std::unique_lock lk(mu_);
    removed = eraseIf([&](const std::string& key, const Slot&) {
      return std::string_view(key).substr(0, prefix.size()) == prefix;
    });
    if (removed > 0) ++version_;
  }
  if (removed > 0) notify();
}

void Store::DeletePrefixes(std::vector<std::string> prefixes) {
  if (prefixes.empty()) return;
  // Sorted, with prefixes of prefixes dropped: then the one prefix a key can start with is the
  // greatest that sorts at or before it.
  std::sort(prefixes.begin(), prefixes.end());
  // For example, "a/", "a/b" and "c" leave the roots "a/" and "c". A key "a/x" finds "c" as its
  // upper bound, and the root before it, "a/", matches. An empty prefix sorts first and absorbs
  // all others, so it removes every key.
  std::vector<std::string> roots;
  for (auto& p : prefixes) {
    if (roots.empty() || !p.starts_with(roots.back())) roots.push_back(std::move(p));
  }
  size_t removed = 0;
  {
    std::unique_lock lk(mu_);
    removed = eraseIf([&](const std::string& key, const Slot&) {
      auto it = std::upper_bound(roots.begin(), roots.end(), key);
      return it != roots.begin() && std::string_view(key).starts_with(*std::prev(it));
    });
    if (removed > 0) ++version_;
  }
  if (removed > 0) notify();
}

// Removes internal and outside values alike.
void Store::DeleteSource(std::string_view source) {
  size_t removed = 0;
  {
    std::unique_lock lk(mu_);
    removed = eraseIf([&](const std::string&, const Slot& s) { return s.entry.source == source; });
    if (removed > 0) ++version_;
  }
  if (removed > 0) notify();
}

// Returns a copy made under the shared lock.
std::optional<Value> Store::Get(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return std::nullopt;
  return it->second.entry.value;
}

std::optional<Value> Store::Lookup(std::string_view key) const { return Get(key); }

// An absent key gives nullopt; a present value is passed to toFloat.
std::optional<double> Store::Number(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return std::nullopt;
  return toFloat(it->second.entry.value);
}

std::map<std::string, Entry> Store::Snapshot() const {
  // Copy flat under the lock and build the ordered map after it, so writers wait less.
  std::vector<std::pair<std::string, Entry>> flat;
  {
    std::shared_lock lk(mu_);
    flat.reserve(vals_.size());
    for (const auto& kv : vals_) flat.emplace_back(kv.first, kv.second.entry);
  }
  std::map<std::string, Entry> out;
  for (auto& kv : flat) out.emplace(std::move(kv.first), std::move(kv.second));
  return out;
}

// fn runs with the shared lock held, so a write from inside fn waits on the same lock. Entries are
// ordered by key, sorted through pointers so no entry is copied.
void Store::ForEachSorted(const std::function<void(const std::string&, const Entry&)>& fn) const {
  std::shared_lock lk(mu_);
  std::vector<const EntryMap::value_type*> order;
  order.reserve(vals_.size());
  for (const auto& kv : vals_) order.push_back(&kv);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* kv : order) fn(kv->first, kv->second.entry);
}

// Keys are copied under the lock and sorted after it is released.
std::vector<std::string> Store::Keys() const {
  std::vector<std::string> keys;
  {
    std::shared_lock lk(mu_);
    keys.reserve(vals_.size());
    for (const auto& kv : vals_) keys.push_back(kv.first);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Raised once by each write or delete call that changed something. Describe, Release and unchanged
// rewrites leave it as it is.
uint64_t Store::Version() const {
  std::shared_lock lk(mu_);
  return version_;
}

Subscription Store::Subscribe() { return Subscribe(std::make_shared<base::Wake>()); }

// The store holds the wake strongly until cancel runs. cancel takes the lock and, through the
// shared done flag, removes the wake only once however many copies call it, dropping any null
// entries too. It reaches the store through the captured this pointer.
Subscription Store::Subscribe(std::shared_ptr<base::Wake> wake) {
  {
    std::unique_lock lk(mu_);
    subs_.push_back(wake);
  }
  auto done = std::make_shared<bool>(false);
  std::weak_ptr<base::Wake> weak = wake;
  auto cancel = [this, weak, done] {
    std::unique_lock lk(mu_);
    if (*done) return;
    *done = true;
    auto w = weak.lock();
    std::erase_if(subs_, [&](const auto& s) { return s == w || s.get() == nullptr; });
  };
  return Subscription{std::move(wake), std::move(cancel)};
}

// notify takes the shared lock itself, so callers release their exclusive lock before calling it.
void Store::notify() {
  // Send never blocks, so posting under the shared lock cannot stall a writer.
  std::shared_lock lk(mu_);
  for (const auto& w : subs_) w->Send();
}

}  // namespace vantorel::data
