// lan_sync_manager: the LAN transfer's discovery side. It announces this
// machine on the local network by multicast keepalives, multicasts searches
// for content ids, answers other machines' searches for content that lies in
// the sync folder, collects the answers to its own searches and hands each
// search's result list to its callback once the search's time-out has
// passed.
//
//   lan_sync_manager* lan = lan_sync_manager::GetInstance();
//   lan->start(user_id, block_server_port);           // sync thread
//   lan->search(gcid, nsid, done, 3000);              // sync thread
//   ... done(results) runs on the network thread ...
//   lan->stop();
//
// Serving. A search names a namespace and a content id and nothing proves
// who sent it, so an answer (and, through the search cache, the block
// server) hands the file to anyone on the network who knows both. LAN
// transfer is therefore off unless the setting "lan_serve" of section
// "plexa" is 1 (the channel is not even opened),
// and even then only content of a namespace this machine holds (0 being the
// account's own root), and only the one the search names, is served: the user id a search declares in its
// header is not taken as proof of anything. This machine's own user id never
// goes onto the network (keepalives carry an empty id text, headers 0).
//
// Bounds on what the network can make this machine hold: at most
// kMaxAnswers answers per search, kMaxQueuedSearches received searches
// waiting for the sync thread; answers with another content id length or no
// block server port are dropped, like datagrams that do not decode whole.
//
// Thread-safety: start, stop, set_http_port, set_serving_enabled, search
// and the timers run on the sync thread (the timers on that thread's loop).
// on_recv runs on the UDP channel's thread; one lock guards the pending
// searches and the collected answers, and no callback or post runs under
// it. Result callbacks run on the network thread (links).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/udp_channel/udp_transmitter.h"
#include "engine/lan/lan_search_record.h"
#include "platform/base/timer.h"

namespace engine {

class lan_sync_links;
class lan_sync_search;

class lan_sync_manager : public frame_client::udp_transmitter_handler {
 public:
  // Every LAN command is encoded into a buffer of this size; a command that
  // does not fit is not sent.
  static constexpr uint32_t kDatagramBufferSize = 1500;
  static constexpr uint32_t kKeepaliveMs = 45000;
  static constexpr uint32_t kCheckMs = 200;
  static constexpr uint32_t kContentIdLength = 40;
  static constexpr size_t kMaxAnswers = 32;
  static constexpr uint32_t kMaxQueuedSearches = 64;

  // The process's manager with the engine's links, made on first use.
  static lan_sync_manager* GetInstance();

  // `links` is not owned and must outlive the manager; a manager is never
  // made without them.
  explicit lan_sync_manager(lan_sync_links* links);
  // Stops, then deletes the channel and the timers.
  ~lan_sync_manager() override;

  // The channel's multicast settings from section "plexa":
  // "multicast_bind_port" (17077) as the local port, "multicast_group_port"
  // (17077) and "multicast_host" ("237.0.0.7") as the peer, mode 1.
  static frame_client::udp_start_settings read_multicast_settings();

  // Keeps the user id and block server port (also when started); opens the
  // channel, announces the machine and starts the timers. False when LAN
  // transfer is off ("lan_serve" not 1: nothing is bound) or the channel
  // cannot be opened (the manager stays stopped).
  bool start(uint64_t user_id, uint16_t http_port);
  // The LAN block server's port, once it has one.
  void set_http_port(uint16_t http_port);
  // Ends every pending search with status 1, drops collected answers,
  // closes the channel.
  void stop();
  // The local scan has finished: searches may be answered from now on.
  void set_serving_enabled() { serving_enabled_ = true; }

  // Multicasts a search for `content_id`; `callback` gets the results once,
  // on the network thread: at once with status 2 when stopped, when the
  // content id is already being searched or when nothing could be sent;
  // else after `timeout_ms`.
  void search(const std::string& content_id,
              uint64_t nsid,
              lan_search_done callback,
              uint32_t timeout_ms);

  // udp_transmitter_handler: one received datagram (channel thread).
  int on_recv(uint32_t type,
              const char* data,
              uint32_t length,
              const std::string& sender_address,
              const uint16_t* sender_port) override;

  // The 200 ms check: ends the searches whose time-out has passed.
  void OnTimerCheckResult();
  // Multicasts a keepalive with the channel's bound port.
  void send_keepalive();
  // Sends the answer to a search to (address, port); not sent when it does
  // not encode into kDatagramBufferSize bytes or the address is not dotted
  // IPv4.
  void send_search_resp(const std::string& content_id,
                        const std::string& address,
                        uint16_t port);

  // Tests on one machine: open the channel with `channel` and send what
  // would be multicast to (address, port) instead; every address 127.0.0.1.
  void set_unicast_for_testing(const frame_client::udp_start_settings& channel,
                               const std::string& address,
                               uint16_t port);

  bool started() const { return started_; }
  uint16_t http_port() const { return http_port_; }
  uint64_t user_id() const { return user_id_; }
  bool serving_allowed() const { return serving_allowed_; }
  size_t pending_count();
  frame_client::udp_transmitter& transmitter() { return transmitter_; }

 private:
  struct test_route {
    frame_client::udp_start_settings channel;
    std::string address;
    uint16_t port = 0;
  };

  void on_search(std::unique_ptr<lan_sync_search> search,
                 const std::string& sender);
  bool find_local_file(const std::string& content_id,
                       uint64_t nsid,
                       std::u16string* local_path,
                       uint64_t* size);
  void on_search_resp(const char* data,
                      uint32_t length,
                      const std::string& sender);
  // Delivers the answers a search collected (taken out of the tables).
  void check_result(const lan_search_results& answers);
  // Hands a copy of the list to the network thread for `callback`.
  void deliver_result(const lan_search_done& callback,
                      const lan_search_results& list);
  // The one-entry list of a search that ends without answers.
  void deliver_alone(lan_search_record record, uint16_t status);
  bool multicast(const void* data, uint32_t length);

  lan_sync_links* const links_;
  std::atomic<bool> started_{false};
  std::atomic<uint64_t> user_id_{0};
  std::atomic<uint16_t> http_port_{0};
  std::atomic<bool> serving_enabled_{false};
  std::atomic<bool> serving_allowed_{false};
  std::atomic<uint32_t> queued_searches_{0};
  platform::repeating_timer keepalive_timer_;
  platform::repeating_timer check_timer_;
  std::optional<test_route> test_route_;

  std::mutex lock_;
  // Both guarded by lock_.
  std::map<std::string, lan_search_record> pending_searches_;
  std::map<std::string, lan_search_results> search_results_;

  // Last: stopped (and its thread joined) before the rest goes.
  frame_client::udp_transmitter transmitter_;
};

}  // namespace engine
