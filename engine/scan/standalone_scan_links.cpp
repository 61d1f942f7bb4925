/*
 * Implements the scan links without any state: lists come back emptied, lookups fail, and records
 * are dropped. The exception is posting, which hands the task on to the real sync thread. A tree
 * comparison built with null links takes its answers from the one object returned at the end.
 */
#include "engine/scan/standalone_scan_links.h"

#include <utility>

#include "engine/core/worker_threads.h"
#include "engine/scan/scan_links.h"

namespace engine {

namespace {

// Has no fields, so calls from several threads share nothing here and need no lock.
class standalone_links final : public scan_links {
 public:
  bool is_open() override { return true; }
  bool finish_journal_migration() override { return true; }
  void list_namespace_paths(std::vector<server_path>* out) override {
    // Emptied rather than left alone, so a reused vector keeps no old paths. With no namespaces
    // listed, the comparison counts any folder where it meets a share marker as stray.
    out->clear();
  }
  void copy_to_update_list(std::vector<server_path>* out) override {
    out->clear();
  }
  void copy_namespaces(std::map<int64_t, namespace_row>* out) override {
    out->clear();
  }
  bool find_namespace(int64_t, namespace_row*) override { return false; }
  void get_selective_sync_ignore_list(std::vector<server_path>* out) override {
    out->clear();
  }
  // The path is reset even though the answer is false, so a caller that ignores the result reads
  // an empty path, not an old one.
  bool get_cloud_info_field(const server_path&, local_path* out) override {
    *out = local_path();
    return false;
  }
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    // As nothing is ignored, the comparison's double-click pass lists a copy as stale whenever its
    // cloud path has a journal record.
    return false;
  }
  bool entry_ignored_by_selective_sync(
      const server_path&,
      const std::vector<server_path>&) override {
    return false;
  }
  bool folder_excluded(const server_path&) override { return false; }
  void notify_observers() override {}
  local_path make_cache_path(const server_path&) override {
    return local_path();
  }
  void apply_local_adds(std::vector<local_add_item>&) override {}
  void apply_local_deletes(std::vector<local_delete_item>&) override {}
  void forget_paths(const std::vector<server_path>&) override {}
  void remove_share_by_path(const server_path&) override {}
  void check_share_marker(const local_path&,
                          const file_journal_entry&) override {}
  void adopt_cloud_version(const file_journal_entry&) override {}
  void update_icon_state(const file_journal_entry&, uint32_t) override {}
  void queue_cloud_paths(const std::vector<server_path>&) override {}
  void queue_downloads(const std::vector<server_path>&,
                       const std::vector<CacheDLInfo>&) override {}
  void show_tip(uint32_t,
                const std::u16string&,
                const std::u16string&) override {}
  void folder_watch_trouble(uint32_t, const local_path&) override {}
  void notify_rebuild_sharing_icon(const local_path&) override {}
  void notify_is_sel_sync() override {}
  void report_not_synced(int32_t, const local_path&) override {}
  void notify_upload_cloud_files(const std::vector<server_path>&) override {}
  void report_e1123_daily() override {}
  void report_e1125_daily() override {}
  bool is_downloading(const std::string&) override { return false; }
  void remove_path(const server_path&, bool) override {}
  void check_paths(const std::vector<server_path>&, bool) override {}
  void cancel_path(const server_path&) override {}
  std::u16string load_string(uint32_t) override { return std::u16string(); }
  std::u16string computer_name() override { return std::u16string(); }
  bool post_to_sync_thread(const platform::location& from,
                           platform::closure task) override {
    // The task is moved away whatever the result, so a caller cannot post it again after a false.
    return sync_thread::PostTask(from, std::move(task));
  }
};

}  // namespace

scan_links& standalone_scan_links() {
  // Built on the first call, which the language makes once only even when threads race. Callers
  // may keep the address but must not delete it.
  static standalone_links links;
  return links;
}

}  // namespace engine
