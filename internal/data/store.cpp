#include "data/store.h"

#include <algorithm>
#include <chrono>

namespace vantorel::data {

Store::Store(base::Clock& clock) : clock_(clock) {}
Store::~Store() = default;

void Store::Describe(std::string_view key, std::string_view label, std::string_view unit) {
  std::unique_lock lk(mu_);
  auto& d = labels_[std::string(key)];
  d.first = label;
  d.second = unit;
  if (auto it = vals_.find(key); it != vals_.end()) {
    it->second.label = label;
    it->second.unit = unit;
  }
}

void Store::SetMany(std::string_view source, const Batch& batch) {
  if (batch.empty()) return;
  const int64_t now = base::UnixMillis(clock_.Now());
  bool changed = false;
  {
    std::unique_lock lk(mu_);
    for (const auto& [key, raw] : batch) {
      auto it = vals_.find(key);
      if (it != vals_.end() && it->second.source == source) {
        // Compare before normalising: equality already treats ints and doubles alike.
        if (valuesEqual(it->second.value, raw)) {
          it->second.updated = now;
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
      if (it != vals_.end()) {
        it->second = std::move(e);
      } else {
        vals_.emplace(key, std::move(e));
      }
      changed = true;
    }
    if (changed) ++version_;
  }
  if (changed) notify();
}

void Store::DeletePrefix(std::string_view prefix) {
  size_t removed = 0;
  {
    std::unique_lock lk(mu_);
    removed = std::erase_if(vals_, [&](const auto& kv) {
      return std::string_view(kv.first).substr(0, prefix.size()) == prefix;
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
  std::vector<std::string> roots;
  for (auto& p : prefixes) {
    if (roots.empty() || !p.starts_with(roots.back())) roots.push_back(std::move(p));
  }
  size_t removed = 0;
  {
    std::unique_lock lk(mu_);
    removed = std::erase_if(vals_, [&](const auto& kv) {
      auto it = std::upper_bound(roots.begin(), roots.end(), kv.first);
      return it != roots.begin() && std::string_view(kv.first).starts_with(*std::prev(it));
    });
    if (removed > 0) ++version_;
  }
  if (removed > 0) notify();
}

void Store::DeleteSource(std::string_view source) {
  size_t removed = 0;
  {
    std::unique_lock lk(mu_);
    removed = std::erase_if(vals_, [&](const auto& kv) { return kv.second.source == source; });
    if (removed > 0) ++version_;
  }
  if (removed > 0) notify();
}

std::optional<Value> Store::Get(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return std::nullopt;
  return it->second.value;
}

std::optional<Value> Store::Lookup(std::string_view key) const { return Get(key); }

std::optional<double> Store::Number(std::string_view key) const {
  std::shared_lock lk(mu_);
  auto it = vals_.find(key);
  if (it == vals_.end()) return std::nullopt;
  return toFloat(it->second.value);
}

std::map<std::string, Entry> Store::Snapshot() const {
  // Copy flat under the lock and build the ordered map after it, so writers wait less.
  std::vector<std::pair<std::string, Entry>> flat;
  {
    std::shared_lock lk(mu_);
    flat.assign(vals_.begin(), vals_.end());
  }
  std::map<std::string, Entry> out;
  for (auto& kv : flat) out.emplace(std::move(kv.first), std::move(kv.second));
  return out;
}

void Store::ForEachSorted(const std::function<void(const std::string&, const Entry&)>& fn) const {
  std::shared_lock lk(mu_);
  std::vector<const EntryMap::value_type*> order;
  order.reserve(vals_.size());
  for (const auto& kv : vals_) order.push_back(&kv);
  std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* kv : order) fn(kv->first, kv->second);
}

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

uint64_t Store::Version() const {
  std::shared_lock lk(mu_);
  return version_;
}

Subscription Store::Subscribe() { return Subscribe(std::make_shared<base::Wake>()); }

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

void Store::notify() {
  // Send never blocks, so posting under the shared lock cannot stall a writer.
  std::shared_lock lk(mu_);
  for (const auto& w : subs_) w->Send();
}

}  // namespace vantorel::data
