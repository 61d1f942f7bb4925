#include "engine/network/io_thread_links.h"

#include <atomic>

#include "engine/lan/lan_sync_links.h"

namespace engine {

io_thread_links::~io_thread_links() = default;

namespace {

// The network object with no engine around it (before the assembly installs
// its links, after it removes them, in a test of io_thread alone): nothing
// to start or stop, no journal entry, no service, nothing counted. The LAN
// manager's records are known here, so they are handed to the LAN side (or
// freed); the pipelines' payloads are not, and go back to their poster.
class standalone_links final : public io_thread_links {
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

standalone_links g_standalone;
std::atomic<io_thread_links*> g_links{nullptr};
}  // namespace

io_thread_links& get_io_thread_links() {
  io_thread_links* l = g_links.load(std::memory_order_acquire);
  return l ? *l : g_standalone;
}

void set_io_thread_links(io_thread_links* links) {
  g_links.store(links, std::memory_order_release);
}

}  // namespace engine
