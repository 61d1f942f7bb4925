// lan_sync_search_cache: where this machine's files lie for the content ids
// that other machines on the local network searched for. The LAN block
// server serves only content ids found here; the block cache looks a
// requested content id up to learn the local path and size of the file.
//
// At most kCapacity hits, one per content id; adding a content id that is
// present replaces the hit and moves it to the end of the order, and a full
// cache lets its oldest hit go. Every kExpiryPeriodMs the hits older than
// kLifetimeMs (by the 32-bit tick count) are dropped; until then an outdated
// hit stays findable.
//
//   lan_sync_search_cache::GetInstance()->add(hit);   // message 110
//   std::u16string path; uint64_t size;
//   if (cache->find_hit(gcid, &path, &size)) ...
//
// Thread-safety: frame thread only (message 110, the block server's look-ups
// and the expiry timer all run there); no lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/event_adapters.h"
#include "engine/download/hash_list.h"

namespace engine {

// One search this machine received, and where the searched content lies
// here (an empty path: not here).
struct lan_search_hit {
  std::string content_id;  // 40 hexadecimal digits
  uint64_t nsid = 0;
  uint64_t searcher_user_id = 0;
  std::u16string local_path;
  uint64_t size = 0;
  uint32_t expiry_tick = 0;  // set by the cache
};

class lan_sync_search_cache : public frame_client::timeout_handler {
 public:
  static constexpr uint32_t kCapacity = 2500;
  static constexpr uint32_t kLifetimeMs = 600000;
  static constexpr uint32_t kExpiryPeriodMs = 30000;
  static constexpr uintptr_t kExpiryTimer = 541;

  // The process's cache, made on the frame thread on first use.
  static lan_sync_search_cache* GetInstance();

  // Empty, with its expiry timer set (frame thread).
  lan_sync_search_cache();
  ~lan_sync_search_cache() override;
  lan_sync_search_cache(const lan_sync_search_cache&) = delete;
  lan_sync_search_cache& operator=(const lan_sync_search_cache&) = delete;

  // Takes the hit over. A null hit is ignored; one without a local path is
  // deleted and not kept.
  void add(lan_search_hit* hit);
  // The path and size of the content id's hit; false (outs untouched) when
  // there is none.
  bool find_hit(const std::string& content_id,
                std::u16string* local_path,
                uint64_t* size) const;
  // Sets the expiry timer unless it is set.
  void start_expiry_timer();
  // Stops the expiry timer and deletes every hit.
  void clear();

  HRESULT on_timer(uintptr_t id) override;

  uint32_t count() const { return hits_.count(); }
  bool timer_running() const { return timer_running_; }
  // The content ids, oldest first (for tests and diagnostics).
  std::vector<std::string> content_ids() const;

 private:
  void expire();

  hash_list<lan_search_hit*> hits_;
  const uint32_t lifetime_ = kLifetimeMs;
  bool timer_running_ = false;
};

}  // namespace engine
