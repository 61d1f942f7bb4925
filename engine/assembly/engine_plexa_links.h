// engine_plexa_links: the engine object's links as the running engine
// installs them: the dispatcher's share (dispatcher_plexa_links) plus the
// sign-in completion, resuming, the start of the sync, the sync root and
// the preference reads the client asks for at once.
//
// The sync thread's start hook joins the sync-thread parts (the dispatcher's
// links, the download queue's and handler's) before the dispatcher starts;
// its end hook lets them go after the dispatcher stops.
//
// Thread-safety: as plexa_links says for each member.
#pragma once

#include <memory>

#include "engine/dispatcher/dispatcher_plexa_links.h"

namespace engine {

class dispatcher_links;
class download_engine_links;
class engine_local_sync;
class engine_pref_store;
class engine_selsync_links;
class engine_selsync_db_links;
class engine_tree_links;
class engine_update_links;
class engine_file_change_links;
class engine_upload_links;

class engine_plexa_links : public dispatcher_plexa_links {
 public:
  engine_plexa_links(engine_pref_store* pref, dispatcher_links* dispatcher);
  ~engine_plexa_links() override;

  void dispatcher_start() override;
  void dispatcher_stop() override;

  void wake_login() override;
  void resume_sync() override;
  void start_sync() override;
  void set_sync_root(const std::u16string& root) override;
  void close_pref_db() override;
  bool get_upsec(std::string* out) override;
  bool get_ua(std::string* out) override;
  // The client's unlink: the stored refresh token is emptied, so the next
  // start cannot sign in with it.
  void clear_upsec() override;
  // Whether a selective-sync ignore list is stored.
  bool has_selective_sync_ignore_list() override;
  bool get_zembra_path(std::u16string* out) override;
  void post_banner_request() override;
  // The photo-import service, also the import manager's event raiser
  // (engine_usb_import.cpp).
  IUnknown* create_usb_import() override;
  // The notifications service reaches the network command object's links
  // (engine_io_thread_links_notifications.cpp).
  void set_io_thread_services(io_thread* network,
                              IUnknown* notifications,
                              IUnknown* cloud_stat) override;

  // --- Stores (joined; engine_local_sync.h): the opened-copies store the
  // scan reads, and the client's CloseDB(1) ---
  void dbclick_set_folder(const std::u16string& folder) override;
  void close_sync_db() override;
  void close_history_db() override;
  // History thread: empties the operation history.
  void clear_history() override;
  // --- end of stores ---

  // --- Selective sync (engine_selsync_joins.cpp), the cloud-file
  // operations (engine_cloud_operations.cpp), the caches
  // (engine_caches.cpp), the thumbnails (engine_thumbnails.cpp)
  bool is_ignored_by_selective_sync(const server_path& path,
                                    bool is_dir) override;
  bool contains_excluded_folder(const server_path& path) override;
  void reload_sel_sync_config(const std::u16string& path) override;
  void get_sel_sync_list(uint32_t mode) override;
  void get_sel_sync_path_list(const std::u16string& folder,
                              uint32_t mode) override;
  void set_sel_sync(int32_t value,
                    std::vector<std::u16string> folders) override;
  bool is_cloud_item(const server_path& path) override;
  bool cloud_listing_ready() override;
  void build_cloud_listing(const file_journal_entry& folder,
                           std::vector<cloud_item>* out) override;
  void convert_to_cloud_file(int32_t value,
                             std::vector<std::u16string> paths) override;
  void convert_to_sync_file(int32_t value,
                            std::vector<std::u16string> paths) override;
  void delete_cloud_files(std::vector<std::u16string> paths) override;
  void cache_cloud_files(std::vector<std::u16string> paths,
                         const std::u16string& folder) override;
  void check_conflict(std::vector<std::u16string> paths,
                      const std::u16string& destination) override;
  void add_cloud_file(const server_path& path, int32_t value) override;
  std::vector<std::u16string> pending_delete_list() override;
  std::set<server_path>* pending_delete_set() override;
  bool deleted_cache_clearing() override;
  int64_t deleted_cache_size() override;
  int64_t cloud_cache_size() override;
  void clear_deleted_cache() override;
  void clear_cloud_cache() override;
  void thumbnail_set_config_path(const std::u16string& folder) override;
  void request_thumbnail(const std::u16string& path, int32_t type) override;
  void get_stored_thumbnail(const server_path& path, int32_t type) override;

  // --- Transfer queues (engine_plexa_links_transfers.cpp): the client's
  // cancels and upload question; what comes from the client's threads is
  // posted to the sync thread ---
  void reset_file_info() override;
  void check_upload_queue() override;
  bool upload_pending() override;
  void remove_upload_path(const server_path& path, bool restart) override;
  void refresh_path_icon(const server_path& path) override;
  void cancel_download(const server_path& path) override;
  void clear_pending_download(const server_path& path) override;
  // --- end of transfer queues ---

  // Neutral on purpose: the hashing pool stops in engine_local_sync::leave,
  // after the dispatcher's stop has cancelled the uploads through live links.
  void hash_pool_stop() override;
  // Neutral on purpose: the command handlers are engine singletons, deleted
  // by the engine's at-exit list.
  void destroy_command_handlers() override;
  // The client's paths split by split_by_cloud_items over is_cloud_item.
  void split_cloud_and_local(const std::vector<std::u16string>& paths,
                             std::vector<std::u16string>* cloud,
                             std::vector<std::u16string>* local) override;

  // --- The network command object (engine_plexa_links_network.cpp):
  // io_thread::start, and the client's requests handed to the plugin's
  // io_thread (held_io_thread) on the frame thread; none while it is gone ---
  void start_io_thread(io_thread* network, CPlexa* engine) override;
  void do_get_web_login_url() override;
  void stop_tasks_for_quit() override;
  void set_https_enabled(bool flag) override;
  void do_get_shared_list() override;
  void do_share_accept(uint64_t namespace_id, int32_t action) override;
  void do_share_invite(const std::u16string& folder,
                       const std::u16string& text,
                       const std::vector<std::u16string>& users) override;
  void do_send_phone_code(const std::string& phone) override;
  void do_register_phone(const std::string& phone,
                         const std::string& password_digest,
                         const std::string& code) override;
  void do_account_details(uint64_t user_id) override;
  void reconnect_transfers() override;
  void do_send_phone_sms(const std::string& phone,
                         int32_t business_type,
                         const std::string& text) override;
  void do_share_folder_link(const std::u16string& path) override;
  void do_move_node(const std::vector<std::u16string>& paths,
                    const std::u16string& destination) override;
  void do_copy_node(const std::vector<std::u16string>& paths,
                    const std::u16string& destination) override;
  void do_delete_node(const std::vector<std::u16string>& paths) override;
  void do_rename_node(const std::u16string& path,
                      const std::u16string& new_name) override;
  void do_add_cloud_dir(const std::string& server_path_utf8) override;
  void do_search_node(const std::vector<std::string>& keywords,
                      const std::string& folder) override;
  void do_get_login_captcha(const std::string& address,
                            int32_t number) override;
  // --- end of the network command object ---

  // --- Public links of one file (engine_plexa_links_share.cpp; frame
  // thread) ---
  void create_share_single_file_external(const std::u16string& path,
                                         int32_t value) override;
  void close_share_single_file_external(const std::string& link_id,
                                        int32_t link_handle,
                                        bool flag) override;

 private:
  engine_pref_store* pref_;
  std::unique_ptr<engine_tree_links> tree_;
  std::unique_ptr<engine_update_links> updates_;
  dispatcher_links* dispatcher_;
  // Made on the sync thread when it starts: the download queue and handler
  // are that thread's singletons, torn down with the engine's other ones.
  std::unique_ptr<download_engine_links> downloads_;
  // The local side of the dispatcher's links (null when they are not the
  // engine's own).
  engine_local_sync* local_ = nullptr;
  // --- Local changes into the upload dispatcher (joined): made and let go
  // with the sync thread, as the download links ---
  std::unique_ptr<engine_file_change_links> file_changes_;
  std::unique_ptr<engine_upload_links> uploads_;
  // --- end of local changes into the upload dispatcher ---
  // Selective sync's links, made and let go with the sync thread.
  std::unique_ptr<engine_selsync_links> selsync_;
  std::unique_ptr<engine_selsync_db_links> selsync_db_;
};

}  // namespace engine
