// The client's cloud-file operations that wait on the cloud tree: a rename,
// move, deletion, copy or new folder the server accepted is reported to the
// client once the dispatcher has applied the change list that holds it. The
// network object keeps them pending; the dispatcher's ping and tree
// handling move them on (tree links), and the network object asks the
// dispatcher for the tree (io_thread links). A renamed folder kept off this
// computer stays kept off under its new name (the web requests' rename
// bookkeeping).
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_tree_links.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CDownloadLibPlugin.h"
#include "engine/network/io_thread.h"
#include "engine/selsync/cloud_oper.h"

namespace engine {

namespace {

// The web thread reports a rename of an excluded folder; cloud_oper's
// pending renames and ignore list belong to the sync thread, so both steps
// run there, in the order the web thread reports them (the pending mark
// before any tree update that could hold the new name).
class rename_receiver final : public rename_bookkeeping {
 public:
  void set_rename_pending(const std::u16string& path, bool done) override {
    sync_thread::PostTask(
        FROM_HERE_NAMED("cloud_oper::set_rename_pending"), [path, done] {
          cloud_oper::GetInstance()->track_excluded_rename(server_path(path),
                                                           done);
        });
  }
};

}  // namespace

rename_bookkeeping& cloud_rename_bookkeeping() {
  static rename_receiver receiver;
  return receiver;
}

// --- Tree links (sync thread) ---

bool engine_tree_links::is_rename_target(const server_path& path) {
  return cloud_oper::GetInstance()->is_pending_rename(path);
}

void engine_tree_links::complete_cloud_operations(int32_t outcome) {
  // 2: the server holds a newer tree, which the coming update brings; 1:
  // nothing newer yet, so the dispatcher is asked for the tree again.
  if (io_thread* io = held_io_thread())
    io->advance_pending_cloud_operations(outcome == 2 ? 1 : 0);
}

void engine_tree_links::tree_update_applied() {
  if (io_thread* io = held_io_thread())
    io->complete_pending_cloud_operations();
}

// --- The network object's follow-ups (posted to the sync thread) ---

void engine_io_thread_links::refresh_cloud_tree() {
  sync_dispatcher::GetInstance()->refresh_cloud_tree();
}

void engine_io_thread_links::on_session_lost() {
  // The session is gone for good: the dispatcher stops its transfers and
  // its server commands and tells the client, once.
  sync_dispatcher::GetInstance()->halt();
}

}  // namespace engine
