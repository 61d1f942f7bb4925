// engine_dispatcher_links: the sync dispatcher joined to the engine's parts
// that exist: the upload dispatcher (its questions through
// upload_dispatcher_side), the download queue, the network command object
// (its numbered messages), the sync-server command handlers, the
// preference store and the host's statistics data.
//
// Seams whose owner is not in the engine yet keep the neutral answers of
// dispatcher_links; docs/engine_assembly.md lists them.
//
// Thread-safety: as dispatcher_links (the sync thread).
#pragma once

#include <memory>
#include <mutex>

#include "engine/assembly/engine_local_sync.h"
#include "engine/database/sync_path.h"
#include "engine/dispatcher/dispatcher_links.h"

namespace engine {

class FileIcon;
class engine_file_icon_links;
class engine_pref_store;

class engine_dispatcher_links : public dispatcher_links {
 public:
  explicit engine_dispatcher_links(engine_pref_store* pref);
  ~engine_dispatcher_links() override;

  // This computer's name, which conflict copies and shares carry.
  std::string host_name() override;

  // --- Download queue ---
  uint32_t download_file_count() override;
  int64_t download_bytes_left() override;
  int64_t download_speed() override;
  uint32_t download_blocked_count() override;
  void pause_downloads() override;
  void stop_downloads() override;
  bool large_download_running() override;
  void start_downloads() override;
  void resume_downloads() override;

  // --- Upload dispatcher ---
  uint32_t upload_file_count() override;
  int64_t upload_bytes_left() override;
  int64_t upload_speed() override;
  uint32_t upload_count_in_state(uint32_t state) override;
  bool upload_capacity_exhausted() override;
  void add_upload_items(sync_file_map* out, uint32_t limit) override;
  void start_upload_timers() override;
  void pause_uploads() override;
  void check_waiting_uploads(const std::vector<server_path>& paths) override;
  bool hashing_holds_change(const server_path& path,
                            const std::string& action_id) override;
  bool upload_queue_holds(const server_path& path,
                          const std::string& content,
                          const std::string& action_id) override;
  void stop_uploads() override;
  void shut_down_uploads() override;
  bool large_upload_running() override;
  void start_uploads() override;
  void resume_uploads() override;
  void set_upload_free_space(uint64_t bytes) override;
  // --- Upload dispatcher (joined with the local changes) ---
  bool count_uploads_at_least(uint64_t size,
                              uint64_t* count,
                              uint64_t* total) override;
  // --- end of the upload dispatcher's joined members ---

  // --- Cloud to local: downloads and tree requests (joined) ---
  bool download_disk_full() override;
  void clean_download_cache() override;
  void clean_ended_downloads() override;
  // Hands the paths to the download queue, which learns the sync folder
  // here first (it is known once the sync starts).
  void hand_downloads(std::vector<std::u16string> paths,
                      std::vector<download_target> targets) override;
  void add_download_items(sync_file_map* out, uint32_t limit) override;
  void enqueue_tree_request(const std::string& session_token,
                            const std::u16string& path,
                            uint8_t depth_code,
                            int32_t kind,
                            uint8_t option_first,
                            uint8_t option_second) override;
  void enqueue_download_tree(const std::string& session_token,
                             const std::u16string& path,
                             uint8_t depth_code,
                             const std::u16string& target,
                             uint8_t open_after,
                             uint8_t is_dir) override;
  void cancel_tree_requests() override;

  // --- Preference store ---
  bool open_pref_db(const std::u16string& folder) override;
  void drop_damaged_pref_db() override;
  // Neutral on purpose: nothing in the engine reads a settings file at a set
  // place (framework::profile_file takes the file with each call).
  void set_settings_file(const std::u16string&) override {}
  bool read_sync_root(std::u16string* out) override;
  bool store_sync_root(const std::u16string& path) override;
  bool store_refresh_token(const std::string& token) override;
  bool store_login_values(const std::string& user_name,
                          const std::string& refresh_token,
                          int64_t account_id,
                          const std::string& session) override;
  void store_space(int64_t used, int64_t total) override;
  void store_login_time(int64_t seconds) override;

  // --- Network command object (messages) ---
  void post_login(login_request request,
                  std::unique_ptr<login_extra> extra) override;
  uint16_t lan_server_port() override;
  void stop_lan_server() override;
  void stop_network() override;
  void post_statistics_record(std::unique_ptr<ct_data> record) override;
  void post_account_details(int64_t user_id) override;
  void post_captcha_request(std::string address, int32_t code) override;
  void post_folder(uint8_t flag, std::u16string folder) override;
  void post_account_refresh() override;
  void post_first_sync_start() override;
  void send_ping() override;
  void clear_token_request_busy() override;
  bool post_token_applied() override;

  // --- Sync-server commands ---
  bool start_login_by_token(const std::string& access_token,
                            uint32_t login_value) override;
  bool start_active_site(uint64_t argument) override;
  void cancel_command_handlers() override;
  // --- Account merge and verification (engine_dispatcher_links_account.cpp)
  bool start_merge_account(uint64_t first_account,
                           uint64_t second_account) override;
  bool start_adjust_merge_account(uint64_t account_id,
                                  const std::string& access_token,
                                  const std::string& session_token,
                                  uint8_t flag) override;
  void post_verify_account(std::unique_ptr<verify_account_request> request,
                           std::unique_ptr<login_extra> device) override;
  void clear_verify_busy() override;
  void post_release_verify_handler() override;
  // Messages 123 (the verification's captcha), 116 and 117 (public links).
  void post_captcha_fetch(std::string address, int32_t error_code) override;
  void post_public_link(
      std::unique_ptr<public_link_open_request> request) override;
  void post_close_share_link(const std::string& session_token,
                             const std::string& link_id,
                             int32_t link_handle) override;

  // --- Overlay states: the pipe server (engine_dispatcher_links_icons.cpp)
  // The dispatcher's start makes the pipe server, its stop deletes it; the
  // states are queued from any thread, a state asked for while there is no
  // server is "untouched" (1).
  void create_icon_queue() override;
  void delete_icon_queue() override;
  bool update_icon_state(const std::u16string& path, uint32_t bits) override;
  void queue_icon_state(const server_path& path, uint8_t state) override;
  void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) override;
  void queue_path_removals(std::vector<std::u16string> paths) override;
  uint8_t path_state(const std::u16string& relative_path) override;
  // --- Selective sync (engine_selsync_joins.cpp)
  bool excluded_by_selective_sync(const server_path& path,
                                  bool is_dir) override;
  bool entry_ignored_by_selective_sync(
      const server_path& path,
      const std::vector<std::u16string>& ignore_list) override;
  void stop_selective_sync() override;

  // --- Cloud-file operations (engine_cloud_operations.cpp; the web
  // commands' replies neutral: no operation starts such a command) ---
  bool get_root(server_path* out) override;
  operation_item make_operation_item(const file_journal_entry& entry,
                                     const file_journal_entry& root) override;
  void start_cloud_operations() override;
  void resync_cloud_operations() override;
  void cloud_reply_first(int32_t code,
                         const cloud_reply& reply,
                         bool first_flag,
                         bool second_flag) override;
  void cloud_reply_second(int32_t code,
                          const cloud_reply& reply,
                          bool flag) override;
  int32_t cloud_reply_third(int32_t code,
                            const cloud_reply& reply,
                            bool flag) override;
  // --- Caches and thumbnails (engine_caches.cpp, engine_thumbnails.cpp) ---
  void stop_caches() override;
  void give_thumbnails_facade() override;

  // --- Start of the dispatcher (engine_dispatcher_links_account.cpp) ---
  // The file-name filter's ignored extensions take effect before the first
  // walk.
  void fill_ignored_extensions() override;
  // The facts every analytics record of this run carries: the system
  // version code, the first adapter address and a new login id
  // (init_statistics_identity).
  void record_start_facts() override;
  // The login counters ("login01") start again from nothing.
  void clear_login_statistics() override;
  // Neutral on purpose: the client hands the engine its proxy with
  // SetProxyInfo, which applies and saves it at once on the client's thread,
  // possibly before this start; a clear here would wipe the user's proxy,
  // saved copy included.
  void reset_proxy() override {}

  // --- LAN transfer (engine_lan_transfer) ---
  void start_lan_discovery(int64_t user_id, uint16_t port) override;
  void set_lan_port(uint16_t port) override;
  void stop_lan_manager() override;
  void set_lan_ready() override;
  // The dispatcher's stop ends the update agent's work: its timers, the
  // running update and the pass pruning deleted entries.
  void stop_update_agent() override;
  // --- USB import ---
  void stop_usb_import() override;

  // --- Stores, scan and hashing (joined; engine_local_sync.h) ---
  bool open_journal(const std::u16string& folder) override;
  void destroy_journal(const std::u16string& folder) override;
  bool open_sync_db(const std::u16string& folder) override;
  bool close_sync_db() override;
  bool open_history_db(const std::u16string& folder) override;
  bool close_history_db() override;
  bool count_history(int32_t* out) override;
  bool delete_oldest_history(int32_t count) override;
  bool load_recent_history(std::vector<recent_sync_file>* out,
                           uint32_t capacity) override;
  bool root_version(int32_t* out) override;
  bool store_root_version(int32_t version) override;
  bool clear_sync_data() override;
  void set_process_root(const std::u16string& path) override;
  // Neutral on purpose: its only caller, sync_dispatcher::namespace_changed,
  // is never called.
  bool namespace_id_of(const std::u16string&, int64_t*) override {
    return false;
  }
  void prepare_sync_root(const std::u16string& root) override;
  void share_sync_root(const std::u16string& root) override;
  void resume_hashing() override;
  void cancel_hashing() override;
  void stop_change_batching() override;
  uint32_t hash_queued_count() override;
  int64_t hash_bytes_left() override;
  uint32_t unsyncable_count() override;
  uint32_t unreadable_folder_count() override;
  bool walker_busy() override;
  bool server_to_local_path(const std::u16string& server_path,
                            std::u16string* out) override;
  engine_local_sync& local_sync() { return local_; }
  // --- end of stores, scan and hashing ---

  // --- Upload limit and statistics sources
  // (engine_dispatcher_links_transfers.cpp) ---
  // The engine-wide upload limit every request handler's meter is chained
  // to, made once through the frame with the user's stored limit.
  void create_speed_limit() override;
  bool fill_statistics(const std::string& source, ct_data* record) override;
  void reset_statistics(const std::string& source) override;
  void add_upload_speed_sample(int64_t bytes_per_second) override;
  void add_download_speed_sample(int64_t bytes_per_second) override;
  // --- end of upload limit and statistics sources ---

 private:
  engine_pref_store* pref_;
  engine_local_sync local_;
  // The storage token's keeper is started once, with the first start of
  // the uploads (sync thread).
  bool storage_token_started_ = false;
  local_path download_root_;  // the sync folder the queue was given
  // The pipe server and its links, made and deleted on the sync thread and
  // used from any thread under icon_lock_.
  std::mutex icon_lock_;
  std::unique_ptr<engine_file_icon_links> icon_links_;  // guarded
  std::unique_ptr<FileIcon> icons_;                     // guarded
};

}  // namespace engine
