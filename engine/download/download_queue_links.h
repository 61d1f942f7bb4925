// download_queue_links: what the download queue (download_task_manager) asks
// of, and tells, the engine parts around it: the sync dispatcher (events,
// tips, fresh trees of a path, overlay icons, status), the download handler
// that carries transfers to the network thread, the storage-service download
// manager's message entry, and the local source checker.
//
// The queue holds one pointer to a links object (set_links). Every member is
// pure: the engine's links (download_engine_links, completed by the
// assembly's engine_download_links) answer all of them. Until links are set
// the queue uses its standalone object (download_task_manager.cpp): every
// notice goes nowhere, the handler refuses every file and reports no
// progress, no block-cache search takes an item.
//
// Thread-safety: called on the sync thread only (the queue's thread).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/download/dl_file_item.h"

namespace engine {

struct batch_tiny_dl_item;
struct file_journal_entry;

// A file that arrived by a transfer, for the download-completed event.
struct dl_completion_record {
  static constexpr size_t kMaxPath = 298;  // UTF-16 units kept of the path
  std::u16string local_path;
  uint32_t first = 0;
  uint32_t second = 0;
};

// A local file the hash pool is asked to verify for a queued download.
struct local_check_job {
  local_path candidate;
  uint64_t size = 0;
  server_path path;
  std::string path_hash;
  bool download_check = true;
};

class download_queue_links {
 public:
  virtual ~download_queue_links();

  // --- Sync dispatcher ---

  // The download analytics event, once per hand-over of paths.
  virtual void report_download_event() = 0;
  // Asks the sync server for a fresh tree of `path`.
  virtual void request_path_tree(const server_path&) = 0;
  // A tip for the user (10003: the disk is full), naming `path`.
  virtual void show_tip(uint32_t, const server_path&) = 0;
  // The disk-full tip is over (locale string 10075).
  virtual void notify_upload_space_restored() = 0;
  // The file of `path` (`size` bytes) does not fit on its disk, which has
  // `free` bytes free where `needed` are asked (the file, the files started
  // beside it and the margin kept free): told once per file while it waits
  // for room. `free` is UINT64_MAX when the disk cannot say.
  virtual void report_no_room(const server_path& path,
                              uint64_t size,
                              uint64_t free,
                              uint64_t needed) = 0;
  // The status JSON changed.
  virtual void rebuild_status() = 0;
  // Refreshes the overlay icon of `path` with `bits`.
  virtual void update_icon_state(const server_path&, uint32_t) = 0;
  // A history event of operation `op` for `path`; `external` marks a
  // download to a destination outside the sync folder, `alt`.
  virtual void record_history(const server_path&,
                              uint32_t,
                              bool,
                              const local_path&) = 0;
  // A round of downloads ended: the last finished path, the number of files
  // finished, mode 2 with the destination of a file that had one, else
  // mode 0 with an empty path.
  virtual void notify_downloads_finished(const server_path&,
                                         uint32_t,
                                         uint32_t,
                                         const local_path&) = 0;

  // --- Download handler (sync side of the network transfers) ---

  // Hands one file to the network side; false when the handler already
  // carries the path.
  virtual bool add_file(const dl_file_item&, uint8_t, const server_path&) = 0;
  // Hands a batch of small files to the network side (always taken).
  virtual void add_batch(batch_tiny_dl_item*) = 0;
  // Cancels the transfer of `path`; `quiet` keeps the statistics as they
  // are.
  virtual void cancel_file(const server_path&, bool) = 0;
  // Drops every file the handler carries.
  virtual void clear_handler() = 0;
  // The bytes received and the speed of the transfer of the item with this
  // path key; false when no transfer of it runs.
  virtual bool get_progress(const std::string&, uint64_t*, int64_t*) = 0;
  // The total speed the storage-service downloads publish.
  virtual uint64_t total_download_speed() = 0;

  // --- Storage-service download manager (network thread) ---

  // Posts message 104 with `kind` and no payload (2 suspend, 3 end of the
  // suspension, 4 pause, 5 resume).
  virtual void post_download_message(int) = 0;

  // --- Disk space ---

  // The bytes this user may still write on the volume that holds `folder`
  // (the nearest folder of it that exists); UINT64_MAX when that cannot be
  // told, so that nothing is held back on a guess.
  virtual uint64_t free_space(const local_path&) = 0;

  // --- Block cache folder ---

  // Empties the block cache folder at the end of a round.
  virtual void clean_cache_folder() = 0;
  // At the sync's start: removes from the block cache folder of
  // `sync_root` the side files of every content id but those of
  // `content_ids` (lower-case hexadecimal; the downloads that continue).
  virtual void clean_cache_folder_keeping(
      const local_path& sync_root,
      const std::set<std::string>& content_ids) = 0;
  // Whether the block cache folder of `sync_root` holds anything that
  // clean_cache_folder_keeping may remove: when it holds nothing, the
  // journal is not walked for what to keep.
  virtual bool cache_folder_holds_leftovers(const local_path& sync_root) = 0;

  // --- Placing finished files ---

  // A locale text (10092: the label of a name given to a file renamed
  // aside).
  virtual std::u16string load_string(uint32_t) = 0;
  // This computer's name, which a conflict name carries.
  virtual std::u16string computer_name() = 0;
  // History events of operation `op` for journal entries placed by the
  // local checks, with the folders that were created for them.
  virtual void record_history_entries(const std::vector<file_journal_entry>&,
                                      uint32_t,
                                      const std::vector<local_path>&) = 0;
  // The download-completed event for files that arrived by a transfer.
  virtual void notify_file_transfer_completed(
      const std::vector<dl_completion_record>&) = 0;
  // The tip that files came from machines on the local network.
  virtual void show_lan_tip() = 0;
  // The deleted-files cache: takes `file` in under its content id (false
  // when it could not), and the file it holds for a content id (empty when
  // none).
  virtual bool move_to_cache(const local_path&, const std::string&) = 0;
  virtual local_path find_deleted_cached_file(const std::string&) = 0;
  // The cloud-file cache: whether `file` lies in it (its files are copied,
  // never moved), and its file of a path (its folder's path key and its
  // name; empty when none).
  virtual bool in_cloud_cache(const local_path&) = 0;
  virtual local_path find_cloud_cached_file(const std::string&,
                                            const std::u16string&) = 0;
  // A file placed at a caller's destination: opened for the user when
  // `open_with` is set (`moved`: the data was moved there).
  virtual void open_downloaded_file(const server_path&,
                                    const local_path&,
                                    uint8_t,
                                    bool) = 0;
  // The path's pending local work (an upload, a hashing) is withdrawn: its
  // old file was renamed aside.
  virtual void drop_pending_path(const server_path&) = 0;
  // The file at the path holds the cloud's version `content` and was taken
  // as synced: an upload of that same content is withdrawn.
  virtual void drop_adopted_upload(const server_path&,
                                   const std::string& /*content*/) = 0;
  // A local version of the user's was moved aside from `from` to `to` for
  // a cloud version: nothing watches the folder, so the engine must be told
  // of the new name or that version would stay on this computer only.
  virtual void renamed_aside(const local_path& /*from*/,
                             const local_path& /*to*/) = 0;
  // Stores the content id and blocks of `file` in the signature store.
  virtual bool store_block_signatures(const local_path&,
                                      const dl_file_item::hash_info&) = 0;
  // Drops the cloud-info row of a path key.
  virtual void delete_cloud_info(const std::string&) = 0;
  // Asks the hash pool to verify a candidate; false when it does not take
  // the job (results come back through local_source_checker).
  virtual bool add_check_job(const local_check_job&) = 0;
};

}  // namespace engine
