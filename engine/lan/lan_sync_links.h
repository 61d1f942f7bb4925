// lan_sync_links: what the LAN manager asks of the engine around it. Every
// member is pure: the engine's own object (`lan_sync_engine_links`) posts to
// the sync and network threads and reads the journal; tests give a recording
// object (engine/test/neutral_lan_sync_links.h answers neutrally).
//
// Thread-safety: post_to_sync() and post_results() are called from the UDP
// channel's thread and the sync thread; the rest from the sync thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/lan/lan_search_record.h"

namespace engine {

struct lan_search_hit;

class lan_sync_links {
 public:
  virtual ~lan_sync_links();
  // Runs `task` later on the sync thread; false (the task dropped unrun)
  // when that thread does not run.
  virtual bool post_to_sync(std::function<void()> task) = 0;
  // Message 109: `callback` runs with `results` on the network thread; false
  // (nothing delivered) when that thread does not run.
  virtual bool post_results(const lan_search_done& callback,
                            std::unique_ptr<lan_search_results> results) = 0;
  // Message 110: the hit goes to the LAN search cache on the network thread.
  virtual void post_search_hit(std::unique_ptr<lan_search_hit> hit) = 0;
  // Message 115: the channel's bound port (the network thread ignores it).
  virtual void post_bind_port(uint16_t port) = 0;
  // The local file that holds `content_id` (40 hexadecimal digits) in the
  // namespace `nsid`, when this machine holds that namespace (0: the
  // account's own root, held by each of its machines); its size.
  virtual bool find_file(const std::string& content_id,
                         uint64_t nsid,
                         std::u16string* local_path,
                         uint64_t* size) = 0;
};

// The engine's links: the sync thread's task queue, io_thread's messages
// 109, 110 and 115, the namespace cache and the file journal.
class lan_sync_engine_links : public lan_sync_links {
 public:
  bool post_to_sync(std::function<void()> task) override;
  bool post_results(const lan_search_done& callback,
                    std::unique_ptr<lan_search_results> results) override;
  void post_search_hit(std::unique_ptr<lan_search_hit> hit) override;
  void post_bind_port(uint16_t port) override;
  bool find_file(const std::string& content_id,
                 uint64_t nsid,
                 std::u16string* local_path,
                 uint64_t* size) override;

  // The network thread's side of messages 109, 110 and 115: runs a result
  // callback, adds a hit to the LAN search cache. Takes the payloads over.
  static void on_network_message(uint32_t code, uintptr_t first, void* second);
  // Frees the payloads of a message that was not handled.
  static void discard_network_message(uint32_t code,
                                      uintptr_t first,
                                      void* second);
};

}  // namespace engine
