// The answers of LAN searches this machine made, each kept for a while so
// that the local block cache finds a LAN source for a key without asking
// the network again.
//
// At most kCapacity answers, one per key (a byte string, compared exactly).
// Putting a key that is held replaces its answer and moves it to the end
// of the order; a full cache lets its oldest answer go first. An answer
// without a location is not kept. An answer lives kLifetimeMs from its put
// (32-bit tick count); the sweep, every kSweepPeriodMs while LAN transfer
// runs, drops answers whose expiry lies strictly before the tick count of
// the sweep, so an expired answer is still found until the next sweep.
// Expiry is compared as the tick count is: unsigned, so an answer put just
// before the count wraps goes at the next sweep (at most 30 s early).
//
// Buckets: 10001 lists; the bucket of a key is h modulo 10001, with h = h *
// 131 + b over its bytes b taken as signed 8-bit values, in 32-bit
// arithmetic, its top bit cleared.
//
// This is the network side's cache of search answers; the download side's
// cache of searches other machines made is lan_sync_search_cache in
// engine/download.
//
// Thread-safety: frame thread only (the put and clear messages, the sweep
// timer and the look-ups all run there); no lock.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/event_adapters.h"

namespace engine {
namespace lan_answers {

// One answer, made by the LAN search code; the cache owns it once put.
struct lan_search_result {
  std::string key;
  uint64_t first = 0;   // carried for the LAN code
  uint64_t second = 0;  // carried for the LAN code
  std::u16string location;
  int32_t value_a = 0;
  int32_t value_b = 0;
  uint32_t expiry = 0;  // tick count; set by the cache
};

uint32_t lan_search_bucket(const std::string& key);

class lan_sync_search_cache : public frame_client::timeout_handler {
 public:
  static constexpr size_t kBuckets = 10001;
  static constexpr uint32_t kCapacity = 2500;
  static constexpr uint32_t kLifetimeMs = 600000;
  static constexpr uint32_t kSweepPeriodMs = 30000;
  static constexpr uintptr_t kSweepTimer = 541;

  // Empty, its sweep started.
  explicit lan_sync_search_cache(uint32_t lifetime_ms = kLifetimeMs);
  ~lan_sync_search_cache() override;
  lan_sync_search_cache(const lan_sync_search_cache&) = delete;
  lan_sync_search_cache& operator=(const lan_sync_search_cache&) = delete;

  void put(std::unique_ptr<lan_search_result> result);
  bool lookup(const std::string& key,
              std::u16string* location,
              int32_t* value_a,
              int32_t* value_b) const;
  void sweep();
  // Stops the sweep and drops every answer.
  void clear();
  void start_sweeping();

  HRESULT on_timer(uintptr_t timer_id) override;

  uint32_t count() const { return count_; }
  bool sweeping() const { return sweeping_; }
  // The keys, oldest first.
  std::vector<std::string> keys() const;

 private:
  struct node {
    std::string key;
    std::unique_ptr<lan_search_result> result;
  };
  using order_list = std::list<node>;

  bool remove(const std::string& key);

  const uint32_t lifetime_;
  order_list order_;
  std::vector<std::vector<order_list::iterator>> buckets_;
  uint32_t count_ = 0;
  bool sweeping_ = false;
};

}  // namespace lan_answers
}  // namespace engine
