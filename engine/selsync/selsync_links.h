// selsync_links: what selective sync (sel_sync, cloud_oper) asks of the
// engine parts around it: the database access object and the journal, the
// preference store's lists of earlier generations, the dispatcher's tree
// requests and notices, and the client's selective-sync event.
//
// Every member is pure: the engine's assembly gives each one
// (engine_selsync_links). sel_sync holds one pointer to a links object;
// until one is set it uses a standalone object of its own (sel_sync.cpp),
// whose answers are the neutral ones written below. Tests take the neutral
// answers from engine/test/neutral_selsync_links.h.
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

  // The database access object and the journal; neutral: the process-wide
  // ones.
  virtual DatabaseSync* db() = 0;
  virtual comp_tree* journal() = 0;

  // The sync folder; neutral: the process-wide one (sync_root_path).
  virtual local_path sync_root() = 0;

  // The lists "pref.db" of an earlier generation still holds; neutral:
  // none. Then their emptying; neutral: nothing.
  virtual void take_legacy_lists(
      std::vector<std::u16string>* ignore_list,
      std::vector<std::u16string>* to_update_list) = 0;
  virtual void clear_legacy_lists() = 0;

  // Asks the server for the cloud tree of `folder` (tag 0: the re-download
  // queue; 1: the selection window's list). False when nothing was sent
  // (one request at a time). Neutral: false.
  virtual bool request_redownload_tree(const server_path& folder,
                                       uint8_t tag) = 0;
  virtual void cancel_redownload_tree() = 0;
  // Removes the journal records of `paths` and refreshes their overlays.
  // Neutral: the journal's records are deleted, nothing else.
  virtual void forget_journal_paths(const std::vector<server_path>& paths) = 0;
  // Recomputes the overlay state of the entry's path with `bits` added for
  // selective sync. Neutral: nothing.
  virtual void update_icon_state(const file_journal_entry& entry,
                                 uint8_t bits) = 0;
  // Analytics event "E1133". Neutral: nothing.
  virtual void report_sel_sync_used() = 0;
  // IPlexaEvents::OnGetSelSyncList. Neutral: nothing.
  virtual void fire_sel_sync_list(const std::vector<sel_sync_item>& items) = 0;
  // The locale text of `id`; neutral: empty.
  virtual std::u16string locale_text(int32_t id) = 0;

  // --- The cloud-file operations' reach (neutral: nothing happens) ---

  // IPlexaEvents::OnTips with the two texts (5000, 17, 0).
  virtual void show_tip(const std::u16string& first,
                        const std::u16string& second) = 0;
  // IPlexaEvents::OnSetSelSync.
  virtual void fire_set_sel_sync(int32_t result) = 0;
  // The event that ends a conversion back to local (OnConvertToSyncDone).
  virtual void fire_converted_to_local() = 0;
  // IPlexaEvents::OnCacheCloudFiles with the client's paths and 0.
  virtual void fire_cache_cloud_files(
      const std::vector<std::u16string>& paths) = 0;
  // Runs `task` later on the sync thread. Neutral: at once.
  virtual void post_task(std::function<void()> task) = 0;
  // The change intake takes the batch (not checked for staleness).
  virtual void add_change_requests(std::vector<file_request> batch) = 0;
  virtual void cancel_download(const server_path& path) = 0;
  // The cloud tree of `path` for a download to `op`'s target (request byte
  // 0 folder, 2 file); its outcome comes back through
  // cloud_oper::on_download_tree_result.
  virtual void request_download_tree(const server_path& path,
                                     uint8_t request_byte,
                                     const download_op& op) = 0;
  // Opens a local file with its program: 0, kOpenNoAssociation when no
  // program takes its type, another value for another failure. Neutral: 1.
  virtual int32_t open_file(const local_path& file) = 0;
  // Lets the user pick the program for the file. Neutral: nothing.
  virtual void open_file_with(const local_path& file) = 0;
  // The folder of the cloud-only copies of files in `folder`; false when
  // there is none.
  virtual bool cloud_cache_path(const server_path& folder,
                                std::u16string* out) = 0;
  // The cache of cloud-only copies counts the file (today's folder, space).
  virtual void count_in_cloud_cache(const local_path& file) = 0;
  // The opened-copies store records the pair (CloudDbclickInfo).
  virtual void record_opened_file(const local_path& copy,
                                  const server_path& path) = 0;
  // OnUploadCloudFiles for the paths. Neutral: nothing, as for the three
  // below; record_cloud_file answers false.
  virtual void notify_upload_cloud_files(
      const std::vector<server_path>& paths) = 0;
  // The journal: a new local file (record_local_files) with the block list
  // and hashes of `blocks`; then the upload of the one path starts.
  virtual bool record_cloud_file(const server_path& path,
                                 int64_t size,
                                 const std::string& block_hash,
                                 const std::string& md5) = 0;
  // The upload queue forgets `path` and restarts (upload_dispatcher).
  virtual void remove_upload_path(const server_path& path) = 0;
  // The change manager drops the pending change of `path`.
  virtual void forget_pending_change(const server_path& path) = 0;
  // Namespace links of an uploaded folder: the known namespace folders
  // (DatabaseSync), and the link of `path` to `ns` (its journal entries
  // with it). Neutral: none, false.
  virtual bool known_namespace(int64_t ns) = 0;
  virtual bool link_folder_namespace(const server_path& path, int64_t ns) = 0;
};

}  // namespace engine
