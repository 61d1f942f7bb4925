// neutral_io_thread_links: the network object with no engine around it
// (before the assembly installs its links, after it removes them, in a test
// of io_thread alone): nothing to start or stop, no journal entry, no
// service, nothing counted. The LAN manager's records are known here, so
// they are handed to the LAN side (lan_sync_engine_links, which runs or
// frees them); the pipelines' payloads are not, and go back to their
// poster's discard rule.
//
// The one body of these answers: the network object keeps one as its
// standalone links (io_thread_links.cpp), and the engine's test kit hands
// the class to tests (engine/test/neutral_io_thread_links.h), whose doubles
// derive from it. The engine's links derive from the pure io_thread_links,
// never from this class (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "engine/lan/lan_sync_links.h"
#include "engine/network/io_thread_links.h"

namespace engine {

class neutral_io_thread_links : public io_thread_links {
 public:
  void start_transfers() override {}
  void stop_transfers() override {}
  void stop_transfers_for_quit(io_thread*) override {}
  void quit_timed_out() override {}
  void reconnect_transfers() override {}
  bool transfer_message(uint32_t, uintptr_t, void*) override { return false; }
  void discard_payload(uint32_t code, uintptr_t first, void* second) override {
    lan_sync_engine_links::discard_network_message(code, first, second);
  }
  uint16_t start_lan_server() override { return 0; }
  void stop_lan_server() override {}
  void set_lan_transfer(bool) override {}
  void lan_message(uint32_t code, uintptr_t first, void* second) override {
    lan_sync_engine_links::on_network_message(code, first, second);
  }
  bool add_ct_data(const ct_data&) override { return false; }
  bool has_notifications() override { return false; }
  void notifications_set_server(const std::string&, uint16_t) override {}
  void notifications_fetch(const std::string&, int32_t, bool) override {}
  void notifications_set_user_info(const std::string&,
                                   const std::string&,
                                   const std::u16string&) override {}
  void set_cache_root(const std::u16string&) override {}
  web_links web_receivers() override { return web_links(); }
  bool journal_entry(const std::u16string&, file_journal_entry*) override {
    return false;
  }
  server_path local_to_server_path(const std::u16string&) override {
    return server_path();
  }
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  void network_state(bool) override {}
  void refresh_cloud_tree() override {}
  void on_session_lost() override {}
  void build_status_json() override {}
  void apply_account_details(uint32_t,
                             uint32_t,
                             uint64_t,
                             int64_t,
                             int64_t) override {}
};

}  // namespace engine
