// engine_io_thread_links: the network command object (io_thread) joined to
// the engine's parts around it: the download side (io_dl_task_frame: made
// and started with the network thread, stopped for a quit and at the end;
// message 104 routed to it), the upload side's managers (messages 105, 106,
// 125 and 126 through upload_message_router), the sync dispatcher (the
// token and account results, the connectivity and account-details
// follow-ups) and the other request receivers.
//
// The notifications service (INotifications, found by the plug-in entry
// through the host) takes the notice requests
// (engine_io_thread_links_notifications.cpp), the statistics service
// (ICtStatistics) the analytics records (engine_io_thread_links_statistics.cpp). Seams whose owner is not in
// the engine yet (the push channel's messages 127-134, the LAN server and
// search cache, the journal lookups) keep the neutral answers of
// io_thread_links; docs/engine_assembly.md lists them.
//
// Thread-safety: the frame thread, except the follow-ups, which run on the
// sync thread (io_thread posts them there).
#pragma once

#include <mutex>

#include "engine/network/io_thread_links.h"
#include "interfaces/notifications.h"
#include "interfaces/stat.h"
#include "interfaces/surfload.h"
#include "platform/com/com.h"

namespace engine {

class engine_command_results;

// The web requests' rename bookkeeping: the renames of folders kept off
// this computer, handed to cloud_oper on the sync thread
// (engine_cloud_operations_pending.cpp). Any thread.
rename_bookkeeping& cloud_rename_bookkeeping();

class engine_io_thread_links : public io_thread_links {
 public:
  explicit engine_io_thread_links(engine_command_results* results)
      : results_(results) {}

  void start_transfers() override;
  void stop_transfers() override;
  void stop_transfers_for_quit(io_thread* io) override;
  void quit_timed_out() override;
  bool transfer_message(uint32_t code, uintptr_t first, void* second) override;
  void discard_payload(uint32_t code, uintptr_t first, void* second) override;
  // Neither the upload task manager (io_up_task_mgr) nor the download frame
  // has a reconnect: nothing to do.
  void reconnect_transfers() override {}

  // --- LAN transfer (engine_lan_transfer) ---
  uint16_t start_lan_server() override;
  void stop_lan_server() override;
  void set_lan_transfer(bool on) override;
  // 109, 110: the LAN manager's result lists and search hits go to its
  // network-thread side (lan_sync_engine_links).
  void lan_message(uint32_t code, uintptr_t first, void* second) override;

  web_links web_receivers() override;
  // The block cache folder under the sync root (message 112, flag 1).
  void set_cache_root(const std::u16string& folder) override;

  void network_state(bool up) override;
  void build_status_json() override;
  // The dispatcher's tree refresh and session-lost handling
  // (engine_cloud_operations_pending.cpp).
  void refresh_cloud_tree() override;
  void on_session_lost() override;
  void apply_account_details(uint32_t email_state,
                             uint32_t phone_state,
                             uint64_t user_id,
                             int64_t total_space,
                             int64_t used_space) override;

  // --- Journal lookups (engine_io_thread_links_journal.cpp) ---
  bool journal_entry(const std::u16string& path,
                     file_journal_entry* out) override;
  server_path local_to_server_path(const std::u16string& path) override;
  // --- end of journal lookups ---

  // --- The statistics service (joined) ---
  // Keeps the ICtStatistics the host answers (none: records are not
  // reported); the plug-in thread, while the plug-in starts, so that the
  // host loads stat.so then and unloads it after the engine.
  void set_statistics(IDownloadLib* host);
  // The record leaves as module "plexa_stat", a named record with its name
  // as event (common/com_utility/record_event.h); false without the service.
  bool add_ct_data(const ct_data& record) override;
  // --- end of the statistics service ---

  // --- The notifications service (joined) ---
  // Keeps the host's INotifications of `service` (null: none); the plug-in
  // thread, through engine_plexa_links::set_io_thread_services.
  void set_notifications(IUnknown* service);
  bool has_notifications() override;
  void notifications_set_server(const std::string& host,
                                uint16_t port) override;
  void notifications_fetch(const std::string& type,
                           int32_t number,
                           bool use_https) override;
  void notifications_set_user_info(const std::string& user_id,
                                   const std::string& session_hex,
                                   const std::u16string& folder) override;
  // --- end of the notifications service ---

  // --- Selective sync (joined, engine_selsync_joins.cpp) ---
  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  // --- end of selective sync ---

 private:
  engine_command_results* results_;
  std::mutex notifications_lock_;
  platform::com_ptr<INotifications> notifications_;  // notifications_lock_
  std::mutex statistics_lock_;
  platform::com_ptr<ICtStatistics> statistics_;  // statistics_lock_
};

}  // namespace engine
