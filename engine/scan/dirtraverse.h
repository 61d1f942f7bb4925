// dirtraverse: the scan thread that brings the journal in line with the
// sync folder each time syncing starts. One run, on its own thread
// ("dirtraverse"), does in this order:
//   1. renames aside the local folders of the folders selective sync keeps
//      off the disk (a tip tells the user each new name);
//   2. when the engine database is open, moves the rows of the older SQLite
//      journal table into the journal (once; its progress reaches the
//      client), then compares the sync folder with the journal
//      (tree_comparison.h); otherwise, or while that move fails, the run
//      ends here and reports nothing, so the change intake keeps queueing
//      until a later run;
//   3. hands the records with a cloud version to the downloads: those under
//      folders kept off the disk to the cache downloads (or adopts the cloud
//      version when no target is stored), the rest to the dispatcher;
//   4. rewrites the marker file of every share folder present on disk and
//      reports the shares whose folder is gone;
//   5. hands the share markers found outside namespace roots to the intake;
//   6. reports completion (with the journal paths the name filters now
//      reject) to the change intake, and tells the dispatcher.
// Every result goes to the sync thread as a posted task owning its list;
// the thread itself writes only the journal's placeholder records, the
// marker files and the renamed folders.
//
// Every local path comes from a checked server path (journal_paths.h), so
// the run renames and writes only inside the sync folder.
//
// Stopping. stop() clears `keep_going` and joins. The run looks at the flag
// between its steps, at every item of the comparison and at every share;
// once it reads false the run ends, writing and posting nothing more (no
// completion either: the intake keeps queueing until the next run, which a
// new start() begins on a new thread).
//
// Thread-safety: start() and stop() are called on the sync thread; the run
// owns the member lists while it runs (start() fills `to_update_` before the
// thread starts, and the lists are touched again only after the join).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/scan/file_request.h"
#include "engine/scan/scan_links.h"

namespace engine {

class CloudDbclickInfo;
class comp_tree;
class file_change_transaction;

class dirtraverse {
 public:
  // The tip of a folder renamed aside, and the name label.
  static constexpr uint32_t kTipKind = 17;
  static constexpr uint32_t kTipTitleId = 15803;
  static constexpr uint32_t kTipTextId = 15804;
  static constexpr uint32_t kTipRenamedId = 15805;
  static constexpr uint32_t kTipFailedId = 15806;
  static constexpr uint32_t kRenameLabelId = 10092;

  // The engine's scan thread, made on first use (engine_singleton).
  static dirtraverse* GetInstance();

  // Over the given parts (null: the engine's singletons). Not owned.
  explicit dirtraverse(comp_tree* tree = nullptr,
                       file_change_transaction* intake = nullptr,
                       CloudDbclickInfo* dbclick = nullptr);
  // Stops a running scan first.
  ~dirtraverse();
  dirtraverse(const dirtraverse&) = delete;
  dirtraverse& operator=(const dirtraverse&) = delete;

  // The neighbours; null restores the neutral links. Not owned; set while
  // no run is under way.
  void set_links(scan_links* links);

  // Starts one run over `root` (a trailing "/" dropped). Ignored while a
  // thread is started (until stop()) and for an empty root. A root that does
  // not exist runs no thread: completion is reported at once.
  // `before_listing`, when set, runs on the scan's thread before each
  // folder's listing is read (the folder watcher's set-up beside the scan).
  void start(const local_path& root,
             std::function<void(const server_path&)> before_listing = {});
  // Makes a running scan stop at its next check and waits for it.
  void stop();
  bool started() const { return thread_.joinable(); }
  // The last run started has returned (or none was started); a stop()
  // after it only joins.
  bool run_ended() const { return run_ended_.load(); }
  // stop() has been asked for since the last start().
  bool stopping() const { return !going(); }

 private:
  void Run();
  void scan_cloud_and_rename();
  void process_download_file();
  void scan_delete_share_dir();
  void scan_add_share_dir();
  void dispose_complete();
  bool going() const { return keep_going_.load(std::memory_order_relaxed); }
  // Renames `path` to its timestamped name; true with the new path in *out.
  bool rename_aside(const local_path& path, local_path* out);

  comp_tree& tree() const;
  file_change_transaction* intake() const;

  comp_tree* tree_;
  file_change_transaction* intake_;
  CloudDbclickInfo* dbclick_;
  scan_links* links_;

  std::atomic<bool> keep_going_{true};
  std::function<void(const server_path&)> before_listing_;
  std::atomic<bool> run_ended_{true};
  local_path root_;
  std::vector<local_path> stray_folders_;
  std::vector<server_path> to_update_;
  std::map<int64_t, scan_links::namespace_row> namespaces_;
  std::vector<server_path> filtered_paths_;
  std::vector<server_path> cloud_paths_;
  std::thread thread_;
};

// The path beside `path` named like every conflict copy, with the
// computer's name `host`, `label` and the local time `when`:
// "name(" + host + label + "YYYY-MM-DD-hh-mm-ss)" + extension; a folder or a
// name without an extension gets the parentheses at its end.
local_path make_timestamped_name(const local_path& path,
                                 const std::u16string& host,
                                 const std::u16string& label,
                                 const std::tm& when,
                                 bool is_dir);

}  // namespace engine
