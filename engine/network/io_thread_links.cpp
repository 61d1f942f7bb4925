#include "engine/network/io_thread_links.h"

#include <atomic>

#include "engine/lan/lan_sync_links.h"

namespace engine {

io_thread_links::~io_thread_links() = default;

void io_thread_links::start_transfers() {}
void io_thread_links::stop_transfers() {}
void io_thread_links::stop_transfers_for_quit(io_thread*) {}
void io_thread_links::quit_timed_out() {}
void io_thread_links::reconnect_transfers() {}
bool io_thread_links::transfer_message(uint32_t, uintptr_t, void*) {
  return false;
}
void io_thread_links::discard_payload(uint32_t code,
                                      uintptr_t first,
                                      void* second) {
  // The LAN manager's records are known here; the pipelines' are not.
  lan_sync_engine_links::discard_network_message(code, first, second);
}
uint16_t io_thread_links::start_lan_server() {
  return 0;
}
void io_thread_links::stop_lan_server() {}
void io_thread_links::set_lan_transfer(bool) {}
void io_thread_links::lan_message(uint32_t code,
                                  uintptr_t first,
                                  void* second) {
  lan_sync_engine_links::on_network_message(code, first, second);
}
bool io_thread_links::add_ct_data(const ct_data&) {
  return false;
}
bool io_thread_links::has_notifications() {
  return false;
}
void io_thread_links::notifications_set_server(const std::string&, uint16_t) {}
void io_thread_links::notifications_fetch(const std::string&, int32_t, bool) {}
void io_thread_links::notifications_set_user_info(const std::string&,
                                                  const std::string&,
                                                  const std::u16string&) {}
void io_thread_links::set_cache_root(const std::u16string&) {}
web_links io_thread_links::web_receivers() {
  return web_links();
}
bool io_thread_links::journal_entry(const std::u16string&,
                                    file_journal_entry*) {
  return false;
}
server_path io_thread_links::local_to_server_path(const std::u16string&) {
  return server_path();
}
bool io_thread_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}
void io_thread_links::network_state(bool) {}
void io_thread_links::refresh_cloud_tree() {}
void io_thread_links::on_session_lost() {}
void io_thread_links::build_status_json() {}
void io_thread_links::apply_account_details(uint32_t,
                                            uint32_t,
                                            uint64_t,
                                            int64_t,
                                            int64_t) {}

namespace {
io_thread_links g_neutral;
std::atomic<io_thread_links*> g_links{nullptr};
}  // namespace

io_thread_links& get_io_thread_links() {
  io_thread_links* l = g_links.load(std::memory_order_acquire);
  return l ? *l : g_neutral;
}

void set_io_thread_links(io_thread_links* links) {
  g_links.store(links, std::memory_order_release);
}

}  // namespace engine
