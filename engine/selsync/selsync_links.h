// selsync_links: what selective sync (sel_sync, cloud_oper) asks of the
// engine parts around it: the database access object and the journal, the
// preference store's lists of earlier generations, the dispatcher's tree
// requests and notices, and the client's selective-sync event.
//
// sel_sync holds one pointer to a links object; until one is set it uses an
// object of this class itself, whose answers are the neutral ones written
// below. The engine's assembly derives from it (engine_selsync_links).
//
// Thread-safety: db() and journal() may be called from any thread; the
// rest on the sync thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

class DatabaseSync;
class comp_tree;
struct sel_sync_item;
struct file_journal_entry;
struct file_request;
struct download_op;

class selsync_links {
 public:
  virtual ~selsync_links();

  // The engine's singletons.
  virtual DatabaseSync* db();
  virtual comp_tree* journal();

  // The sync folder (the engine's process-wide one).
  virtual local_path sync_root();

  // The lists "pref.db" of an earlier generation still holds; neutral:
  // none. Then their emptying; neutral: nothing.
  virtual void take_legacy_lists(std::vector<std::u16string>* ignore_list,
                                 std::vector<std::u16string>* to_update_list);
  virtual void clear_legacy_lists();

  // Asks the server for the cloud tree of `folder` (tag 0: the re-download
  // queue; 1: the selection window's list). False when nothing was sent
  // (one request at a time). Neutral: false.
  virtual bool request_redownload_tree(const server_path& folder, uint8_t tag);
  virtual void cancel_redownload_tree();
  // Removes the journal records of `paths` and refreshes their overlays.
  // Neutral: the journal's records are deleted, nothing else.
  virtual void forget_journal_paths(const std::vector<server_path>& paths);
  // Recomputes the overlay state of the entry's path with `bits` added for
  // selective sync. Neutral: nothing.
  virtual void update_icon_state(const file_journal_entry& entry, uint8_t bits);
  // Analytics event "E1133". Neutral: nothing.
  virtual void report_sel_sync_used();
  // IPlexaEvents::OnGetSelSyncList. Neutral: nothing.
  virtual void fire_sel_sync_list(const std::vector<sel_sync_item>& items);
  // The locale text of `id`; neutral: empty.
  virtual std::u16string locale_text(int32_t id);

  // --- The cloud-file operations' reach (neutral: nothing happens) ---

  // IPlexaEvents::OnTips with the two texts (5000, 17, 0).
  virtual void show_tip(const std::u16string& first,
                        const std::u16string& second);
  // IPlexaEvents::OnSetSelSync.
  virtual void fire_set_sel_sync(int32_t result);
  // The event that ends a conversion back to local (OnConvertToSyncDone).
  virtual void fire_converted_to_local();
  // IPlexaEvents::OnCacheCloudFiles with the client's paths and 0.
  virtual void fire_cache_cloud_files(const std::vector<std::u16string>& paths);
  // Runs `task` later on the sync thread. Neutral: at once.
  virtual void post_task(std::function<void()> task);
  // The change intake takes the batch (not checked for staleness).
  virtual void add_change_requests(std::vector<file_request> batch);
  virtual void cancel_download(const server_path& path);
  // The cloud tree of `path` for a download to `op`'s target (request byte
  // 0 folder, 2 file); its outcome comes back through
  // cloud_oper::on_download_tree_result.
  virtual void request_download_tree(const server_path& path,
                                     uint8_t request_byte,
                                     const download_op& op);
  // Opens a local file with its program: 0, kOpenNoAssociation when no
  // program takes its type, another value for another failure. Neutral: 1.
  virtual int32_t open_file(const local_path& file);
  // Lets the user pick the program for the file. Neutral: nothing.
  virtual void open_file_with(const local_path& file);
  // The folder of the cloud-only copies of files in `folder`; false when
  // there is none.
  virtual bool cloud_cache_path(const server_path& folder, std::u16string* out);
  // The cache of cloud-only copies counts the file (today's folder, space).
  virtual void count_in_cloud_cache(const local_path& file);
  // The opened-copies store records the pair (CloudDbclickInfo).
  virtual void record_opened_file(const local_path& copy,
                                  const server_path& path);
  // The facade sends the remote-delete list or reports the deletion done.
  virtual void hand_over_remote_deletes();
  // OnUploadCloudFiles for the paths.
  virtual void notify_upload_cloud_files(const std::vector<server_path>& paths);
  // The client's rows of the entries (OnOperationItems with `kind`).
  virtual void notify_operation_items(
      const std::vector<file_journal_entry>& entries,
      uint8_t kind);
  // The journal: a new local file (record_local_files) with the block list
  // and hashes of `blocks`; then the upload of the one path starts.
  virtual bool record_cloud_file(const server_path& path,
                                 int64_t size,
                                 const std::string& block_hash,
                                 const std::string& md5);
  // The upload queue forgets `path` and restarts (upload_dispatcher).
  virtual void remove_upload_path(const server_path& path);
  // The change manager drops the pending change of `path`.
  virtual void forget_pending_change(const server_path& path);
  // Namespace links of an uploaded folder: the known namespace folders
  // (DatabaseSync), and the link of `path` to `ns` (its journal entries
  // with it). Neutral: none, false.
  virtual bool known_namespace(int64_t ns);
  virtual bool link_folder_namespace(const server_path& path, int64_t ns);
};

}  // namespace engine
