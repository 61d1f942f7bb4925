/*
 * Keeps answers in a list ordered by put, with hash buckets of iterators into that list for
 * finding a key. Adding and removing change the list, the bucket and count_ together, so the three
 * agree between calls. The constructor starts the timer that drives sweep(), and clear() stops it;
 * answers can still be put afterwards, but no timer drops them until start_sweeping() is called.
 */
#include "engine/push/lan_search_result_cache.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "platform/time/tick.h"

namespace engine {
namespace lan_answers {

uint32_t lan_search_bucket(const std::string& key) {
  uint32_t h = 0;
  for (char c : key) {
    // Going through int8_t gives the same bucket where plain char is unsigned: byte 0x80 adds -128
    // on either platform.
    const int32_t b = static_cast<int8_t>(static_cast<unsigned char>(c));
    h = h * 131u + static_cast<uint32_t>(b);
  }
  return (h & 0x7FFFFFFFu) % lan_sync_search_cache::kBuckets;
}

lan_sync_search_cache::lan_sync_search_cache(uint32_t lifetime_ms)
    : lifetime_(lifetime_ms), buckets_(kBuckets) {
  start_sweeping();
}

lan_sync_search_cache::~lan_sync_search_cache() {
  clear();
}

bool lan_sync_search_cache::remove(const std::string& key) {
  auto& bucket = buckets_[lan_search_bucket(key)];
  for (size_t i = 0; i < bucket.size(); ++i) {
    if (bucket[i]->key == key) {
      order_.erase(bucket[i]);
      bucket.erase(bucket.begin() + static_cast<ptrdiff_t>(i));
      --count_;
      return true;
    }
  }
  return false;
}

void lan_sync_search_cache::put(std::unique_ptr<lan_search_result> result) {
  if (!result || result->location.empty())
    return;
  if (count_ >= kCapacity) {
    if (order_.empty())
      return;
    // The key is copied because remove destroys the node that holds it.
    remove(std::string(order_.front().key));
  }
  remove(result->key);
  result->expiry = platform::tick_count() + lifetime_;
  // Copied before the move below, since result is null afterwards and the bucket is still to be
  // found.
  std::string key = result->key;
  order_.push_back(node{key, std::move(result)});
  // List iterators stay valid while other nodes come and go, so the buckets can store them.
  buckets_[lan_search_bucket(key)].push_back(std::prev(order_.end()));
  ++count_;
}

bool lan_sync_search_cache::lookup(const std::string& key,
                                   std::u16string* location,
                                   int32_t* value_a,
                                   int32_t* value_b) const {
  for (const auto& it : buckets_[lan_search_bucket(key)]) {
    if (it->key == key) {
      *location = it->result->location;
      *value_a = it->result->value_a;
      *value_b = it->result->value_b;
      return true;
    }
  }
  return false;
}

void lan_sync_search_cache::sweep() {
  if (count_ == 0)
    return;
  const uint32_t now = platform::tick_count();
  // Keys are gathered first, because remove erases from order_ and would invalidate the iterator
  // of a loop over it.
  std::vector<std::string> stale;
  for (const node& n : order_) {
    if (n.result->expiry < now)
      stale.push_back(n.key);
  }
  for (const std::string& key : stale)
    remove(key);
}

void lan_sync_search_cache::clear() {
  if (sweeping_) {
    frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
    sweeping_ = false;
  }
  order_.clear();
  // The bucket entries refer to nodes of the list just cleared, so they must go with it.
  for (auto& b : buckets_)
    b.clear();
  count_ = 0;
}

void lan_sync_search_cache::start_sweeping() {
  if (sweeping_)
    return;
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kSweepPeriodMs,
                                                       kSweepTimer, true);
  sweeping_ = true;
}

HRESULT lan_sync_search_cache::on_timer(uintptr_t timer_id) {
  if (timer_id == kSweepTimer)
    sweep();
  return S_OK;
}

std::vector<std::string> lan_sync_search_cache::keys() const {
  std::vector<std::string> out;
  for (const node& n : order_)
    out.push_back(n.key);
  return out;
}

}  // namespace lan_answers
}  // namespace engine
