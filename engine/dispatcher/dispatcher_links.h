// dispatcher_links: what the sync dispatcher asks of, and tells, the engine
// parts it conducts: the download manager and the upload queue, the hashing
// pool, the change manager and the directory walker, the journal, the
// engine databases, the network command object (io_thread), the update
// agent and its statistics, LAN sync, USB import, selective sync, the caches
// and the overlay-state queue of the pipe server.
//
// The dispatcher holds one pointer to a links object (set_links). Every
// member is pure: the running engine's object (engine/assembly/
// engine_dispatcher_links.h) answers each. Until one is set the dispatcher
// stands alone (sync_dispatcher.cpp): nothing is queued, transferred or
// hashed, nothing is busy, every store and the journal open, the network
// command object answers port 0, and every request and notice goes
// nowhere.
//
// Thread-safety: called on the sync thread (the dispatcher's thread), except
// close_history_db, which runs on the history thread (the dispatcher posts
// it there), and post_statistics_record, which runs on whichever thread
// reports the event.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/ct_data.h"
#include "engine/database/sync_path.h"
#include "engine/dispatcher/operation_item.h"
#include "interfaces/plexa.h"

namespace engine {

// The transfer panel's items, keyed by what the pipelines choose (their
// path key); the pipelines fill the records.
using sync_file_map = std::map<std::u16string, SyncFileDetails>;

// What a queued download carries beside its path (the folder it lands in
// and two flags of the tree result that queued it).
struct download_target {
  std::u16string text;
  uint8_t first = 0;
  uint8_t second = 0;
  bool operator==(const download_target&) const = default;
};

struct verify_account_request;
struct file_journal_entry;
struct public_link_open_request;

// A reply of a cloud-file command as the dispatcher passes it on: `kind` is
// the sub-kind byte the request carried, copied back by the reply.
struct cloud_reply {
  uint8_t kind = 0;
};

// A sign-in handed to the network command object. A password sign-in fills
// user_name, password and extra_text; a refresh-token sign-in user_name and
// refresh_token.
struct login_request {
  std::string user_name;
  std::string password;
  std::string refresh_token;
  std::string extra_text;
};

// The client's four texts that come with a password sign-in, passed on
// unchanged.
struct login_extra {
  std::string first;
  std::string second;
  std::string third;
  std::string fourth;
};

class dispatcher_links {
 public:
  virtual ~dispatcher_links();

  // --- Download manager ---

  virtual uint32_t download_file_count() = 0;
  virtual int64_t download_bytes_left() = 0;
  virtual int64_t download_speed() = 0;
  // Download tasks held back by a filter (state 1).
  virtual uint32_t download_blocked_count() = 0;
  // A download write failed because the local disk is full.
  virtual bool download_disk_full() = 0;
  // Hands a batch of queued paths and their targets over (flag 1).
  virtual void hand_downloads(std::vector<std::u16string> paths,
                              std::vector<download_target> targets) = 0;
  // Adds at most `limit` of its items to `out`.
  virtual void add_download_items(sync_file_map* out, uint32_t limit) = 0;
  virtual void pause_downloads() = 0;
  virtual void stop_downloads() = 0;
  // A download of at least 1 MiB is running; then its speed is a sample.
  virtual bool large_download_running() = 0;
  // The sync came to rest with no download queued: what downloads left in
  // the block cache to continue from (a stopped or cancelled one's partial
  // and state files) serves nothing any more.
  virtual void clean_download_cache() = 0;
  // The start's first cloud listing is in the journal: the block cache
  // keeps the side files of the downloads that continue and loses the rest
  // (also while other downloads stay queued).
  virtual void clean_ended_downloads() = 0;

  // --- Upload queue ---

  virtual uint32_t upload_file_count() = 0;
  virtual int64_t upload_bytes_left() = 0;
  virtual int64_t upload_speed() = 0;
  virtual uint32_t upload_count_in_state(uint32_t state) = 0;
  // Uploads are held because the cloud space is used up.
  virtual bool upload_capacity_exhausted() = 0;
  virtual void add_upload_items(sync_file_map* out, uint32_t limit) = 0;
  virtual void start_upload_timers() = 0;
  virtual void pause_uploads() = 0;
  // The halt's stop: no upload runs any more.
  virtual void stop_uploads() = 0;
  // The engine's stop: timers stopped and queues freed.
  virtual void shut_down_uploads() = 0;
  virtual bool large_upload_running() = 0;
  // Changed files whose content is not stored yet go through the change
  // check again without being recorded anew: hashed ones to the upload
  // queue (if it lacks them), the others to the hashing. The hashing and the
  // upload queue live in memory only, so this takes up what the last run
  // left waiting in the journal.
  virtual void check_waiting_uploads(const std::vector<server_path>& paths) = 0;
  // Whether the hashing reads the change `action_id` of `path` already: the
  // change check passes such a file over, so it need not be handed to it.
  virtual bool hashing_holds_change(const server_path& path,
                                    const std::string& action_id) = 0;
  // Whether the upload queue holds `path` with the content `content` of the
  // change `action_id` already: the change check leaves such a file as it
  // is, so it need not be handed to it.
  virtual bool upload_queue_holds(const server_path& path,
                                  const std::string& content,
                                  const std::string& action_id) = 0;

  // --- Hashing, change manager, directory walker ---

  virtual uint32_t hash_queued_count() = 0;
  virtual int64_t hash_bytes_left() = 0;
  // Cancels every queued hashing job and marks the pool stopped.
  virtual void cancel_hashing() = 0;
  virtual uint32_t unsyncable_count() = 0;
  // Folders of the sync folder that could not be listed and are tried
  // again (the folder watcher): the sync is not up to date while one waits.
  virtual uint32_t unreadable_folder_count() { return 0; }
  virtual bool walker_busy() = 0;
  virtual void stop_change_batching() = 0;

  // --- Journal ---

  // When the journal holds `path`, sets its overlay state with the extra
  // bits `bits`. False when there is no such entry.
  virtual bool update_icon_state(const std::u16string& path, uint32_t bits) = 0;
  // Opens the leveldb journal "file_journal" in `folder`.
  virtual bool open_journal(const std::u16string& folder) = 0;
  // Closes the journal and destroys its database in `folder`.
  virtual void destroy_journal(const std::u16string& folder) = 0;

  // --- Overlay states (any thread: the journal, transfer and selective-sync
  // code compute them where they run) ---

  // Selective sync is in force and keeps `path` off the disk (for a file:
  // its folder).
  virtual bool excluded_by_selective_sync(const server_path& path, bool is_dir) = 0;
  // Hands the state to the pipe server's queue (FileIcon::QueuePathState).
  virtual void queue_icon_state(const server_path& path, uint8_t state) = 0;
  // A batch of states, taken by the queue in one hold of its lock
  // (FileIcon::QueuePathStates).
  virtual void queue_icon_states(
      const std::vector<std::pair<server_path, uint8_t>>& states) = 0;

  // --- Client notices: cloud-file operations, share links, cloud space ---

  // cloud_oper::get_root: the folder the client listed last.
  virtual bool get_root(server_path* out) = 0;
  // cloud_oper::make_operation_item: the client's row of `entry` against the
  // record `root` of that folder (empty when it has none).
  virtual operation_item make_operation_item(const file_journal_entry& entry,
                                             const file_journal_entry& root) = 0;
  // cloud_oper::entry_ignored_by_selective_sync: the record of `path` lies
  // in a folder of `ignore_list`.
  virtual bool entry_ignored_by_selective_sync(
      const server_path& path,
      const std::vector<std::u16string>& ignore_list) = 0;
  // Message 116: a public link of one file, handed over.
  virtual void post_public_link(
      std::unique_ptr<public_link_open_request> request) = 0;
  // Message 123: io_thread fetches the captcha at `address` (the part after
  // the captcha service's base address) for the reply's error code.
  virtual void post_captcha_fetch(std::string address, int32_t error_code) = 0;
  // The preference store's "used_space" and "max_space".
  virtual void store_space(int64_t used, int64_t total) = 0;
  // The upload queue: the cloud space it may fill, and how many of its
  // queued uploads (and how many bytes) are at least `size` bytes large.
  virtual void set_upload_free_space(uint64_t bytes) = 0;
  virtual bool count_uploads_at_least(uint64_t size,
                                      uint64_t* count,
                                      uint64_t* total) = 0;

  // --- Engine databases (DatabaseSync, DatabasePref) ---

  virtual bool open_sync_db(const std::u16string& folder) = 0;
  virtual bool close_sync_db() = 0;
  // History thread.
  virtual bool open_history_db(const std::u16string& folder) = 0;
  virtual bool close_history_db() = 0;
  virtual bool count_history(int32_t* out) = 0;
  virtual bool delete_oldest_history(int32_t count) = 0;
  // The newest history rows (the history store's records), at most
  // `capacity` of them, newest first.
  virtual bool load_recent_history(std::vector<recent_sync_file>* out,
                                   uint32_t capacity) = 0;
  virtual bool root_version(int32_t* out) = 0;
  virtual bool open_pref_db(const std::u16string& folder) = 0;
  // The preference store found its file damaged since it opened: closes it
  // and deletes the file (the next start makes a new one); nothing else.
  virtual void drop_damaged_pref_db() {}
  // The settings file "info.dat" of the configuration folder, section
  // "config".
  virtual void set_settings_file(const std::u16string& file) = 0;
  virtual void start_cloud_operations() = 0;

  // --- io_thread ---

  virtual void post_login(login_request request,
                          std::unique_ptr<login_extra> extra) = 0;
  // Message 107, waited for: the LAN block server's port, 0 while it does
  // not listen.
  virtual uint16_t lan_server_port() = 0;
  // Message 108, waited for.
  virtual void stop_lan_server() = 0;
  // Message 113, waited for: all network work stops.
  virtual void stop_network() = 0;
  // Message 103: the record goes to the statistics service.
  virtual void post_statistics_record(std::unique_ptr<ct_data> record) = 0;
  // The ping, commit, update, get-tree, USB-import and set-config handlers
  // cancel their outstanding requests.
  virtual void cancel_command_handlers() = 0;

  // --- Start and stop of the other parts ---

  virtual void record_start_facts() = 0;
  virtual void fill_ignored_extensions() = 0;
  virtual void clear_login_statistics() = 0;
  virtual void reset_proxy() = 0;
  virtual void create_speed_limit() = 0;
  virtual void create_icon_queue() = 0;
  virtual void delete_icon_queue() = 0;
  virtual void give_thumbnails_facade() = 0;
  virtual void stop_usb_import() = 0;
  virtual void start_lan_discovery(int64_t user_id, uint16_t port) = 0;
  virtual void set_lan_port(uint16_t port) = 0;
  virtual void stop_lan_manager() = 0;
  virtual void stop_update_agent() = 0;
  virtual void stop_selective_sync() = 0;
  virtual void stop_caches() = 0;
  // The machine's DNS host name, UTF-8.
  virtual std::string host_name() = 0;

  // --- Statistics sources (the update agent, the counters, USB import) ---

  // Fills `record` from the source; true when it has something to report.
  // The sources: "login01", "update01", "commit01", "upinsec01",
  // "download01", "uprate01", "dlrate01", "statistic_usbadd".
  virtual bool fill_statistics(const std::string& source, ct_data* record) = 0;
  virtual void reset_statistics(const std::string& source) = 0;
  virtual void add_upload_speed_sample(int64_t bytes_per_second) = 0;
  virtual void add_download_speed_sample(int64_t bytes_per_second) = 0;

  // --- Notices and request starters ---

  // The local path under the sync root for a server path; false when there
  // is none.
  virtual bool server_to_local_path(const std::u16string& server_path,
                                    std::u16string* out) = 0;
  // The pipe server's overlay queue drops these paths' states.
  virtual void queue_path_removals(std::vector<std::u16string> paths) = 0;
  // Message 117: closes a public link.
  virtual void post_close_share_link(const std::string& session_token,
                                     const std::string& link_id,
                                     int32_t link_handle) = 0;
  // The command handlers' starts; false when the handler refused.
  virtual bool start_login_by_token(const std::string& access_token,
                                    uint32_t login_value) = 0;
  virtual bool start_active_site(uint64_t argument) = 0;
  virtual bool start_merge_account(uint64_t first_account,
                                   uint64_t second_account) = 0;
  virtual bool start_adjust_merge_account(uint64_t account_id,
                                          const std::string& access_token,
                                          const std::string& session_token,
                                          uint8_t flag) = 0;
  // Message 122: the account details of the user.
  virtual void post_account_details(int64_t user_id) = 0;

  // --- Account verification (io_thread) ---

  // Message 135: the verification and the machine facts, both handed over.
  virtual void post_verify_account(
      std::unique_ptr<verify_account_request> request,
      std::unique_ptr<login_extra> device) = 0;
  // Clears io_thread's verify-account busy flag.
  virtual void clear_verify_busy() = 0;
  // Message 138: io_thread lets its verification handler go.
  virtual void post_release_verify_handler() = 0;

  // --- Reply handlers of the cloud-file operations ---

  virtual void cloud_reply_first(int32_t code,
                                 const cloud_reply& reply,
                                 bool first_flag,
                                 bool second_flag) = 0;
  virtual void cloud_reply_second(int32_t code,
                                  const cloud_reply& reply,
                                  bool flag) = 0;
  virtual int32_t cloud_reply_third(int32_t code,
                                    const cloud_reply& reply,
                                    bool flag) = 0;

  // --- Overlay-state tree of the pipe server ---

  // The state of a path relative to the sync root (1: untouched).
  virtual uint8_t path_state(const std::u16string& relative_path) = 0;

  // --- Sync root and namespaces ---

  // The preference store's "zembra_path"; false when it has none.
  virtual bool read_sync_root(std::u16string* out) = 0;
  virtual bool store_sync_root(const std::u16string& path) = 0;
  // The engine's process-wide root path.
  virtual void set_process_root(const std::u16string& path) = 0;
  // The id of the namespace rooted at `folder`; false when none is known.
  virtual bool namespace_id_of(const std::u16string& folder, int64_t* out) = 0;

  // --- Tokens and the file cache ---

  // Clears io_thread's token-request busy flag.
  virtual void clear_token_request_busy() = 0;
  // The preference store keeps the refresh token in its protected form.
  virtual bool store_refresh_token(const std::string& token) = 0;
  // Message 137 after a new access token; false when it was not posted.
  virtual bool post_token_applied() = 0;
  // DatabaseSync: "root_version_ldb" and the file-cache store.
  virtual bool store_root_version(int32_t version) = 0;
  virtual bool clear_sync_data() = 0;

  // --- Get-tree requests ---

  virtual void enqueue_tree_request(const std::string& session_token,
                                    const std::u16string& path,
                                    uint8_t depth_code,
                                    int32_t kind,
                                    uint8_t option_first,
                                    uint8_t option_second) = 0;
  // A tree request (tag 1) whose reply's content is downloaded to `target`
  // with the two flags (open after, keep the structure).
  virtual void enqueue_download_tree(const std::string& session_token,
                                     const std::u16string& path,
                                     uint8_t depth_code,
                                     const std::u16string& target,
                                     uint8_t open_after,
                                     uint8_t is_dir) = 0;
  virtual void cancel_tree_requests() = 0;

  // --- Sign-in and the start of the sync ---

  // The dispatcher's ping step (its in-flight guards included).
  virtual void send_ping() = 0;
  // Message 123: io_thread fetches the captcha at `address` (the service
  // prefix removed) for the error `code`.
  virtual void post_captcha_request(std::string address, int32_t code) = 0;
  // Message 112: io_thread's copy of a folder; flag 0 the configuration
  // folder, 1 the sync root.
  virtual void post_folder(uint8_t flag, std::u16string folder) = 0;
  // Message 111: io_thread refreshes its copy of the account record.
  virtual void post_account_refresh() = 0;
  // Message 128: the sync started for the first time in this process.
  virtual void post_first_sync_start() = 0;
  // The host's statistics data: "LoginTest" / "last_time", then saved.
  virtual void store_login_time(int64_t seconds) = 0;
  // pref.db: the user name, the refresh token (sealed for the user), the
  // login account number and the session text (sealed too).
  virtual bool store_login_values(const std::string& user_name,
                                  const std::string& refresh_token,
                                  int64_t account_id,
                                  const std::string& session) = 0;
  // Each only when it is stopped.
  virtual void start_downloads() = 0;
  virtual void start_uploads() = 0;
  virtual void resume_hashing() = 0;
  virtual void resume_uploads() = 0;
  virtual void resume_downloads() = 0;
  // Before the sync starts: the storage tokens' endpoint settings, the
  // photo-import managers and the hashing pool's root.
  virtual void prepare_sync_root(const std::u16string& root) = 0;
  // The two caches, the download manager and the change batcher take the
  // root.
  virtual void share_sync_root(const std::u16string& root) = 0;
  // The first walk ended: LAN transfers may serve, the cloud operations
  // re-sync their pending folders.
  virtual void set_lan_ready() = 0;
  virtual void resync_cloud_operations() = 0;
};

}  // namespace engine
