// neutral_selsync_links: selective sync's links while none are set: the
// process-wide database access object, journal and sync folder; a forgotten
// path loses its journal records and nothing else; posted work runs at once;
// nothing is asked of the server, the client or the transfer queues.
//
// The one body of these answers: selective sync keeps one as its standalone
// links (sel_sync.cpp), and the engine's test kit hands the class to tests
// (engine/test/neutral_selsync_links.h), whose doubles derive from it. The
// engine's links derive from the pure selsync_links, never from this class
// (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/database/database_sync.h"
#include "engine/database/engine_constants.h"
#include "engine/scan/file_request.h"
#include "engine/selsync/selsync_links.h"

namespace engine {

class neutral_selsync_links : public selsync_links {
 public:
  using texts = std::vector<std::u16string>;

  DatabaseSync* db() override { return DatabaseSync::GetInstance(); }
  comp_tree* journal() override { return comp_tree::GetInstance(); }
  local_path sync_root() override { return sync_root_path(); }
  void take_legacy_lists(texts*, texts*) override {}
  void clear_legacy_lists() override {}
  bool request_redownload_tree(const server_path&, uint8_t) override {
    return false;
  }
  void cancel_redownload_tree() override {}
  void forget_journal_paths(const std::vector<server_path>& paths) override {
    if (comp_tree* tree = journal()) {
      for (const server_path& p : paths)
        tree->delete_subtree(p);
    }
  }
  void update_icon_state(const file_journal_entry&, uint8_t) override {}
  void report_sel_sync_used() override {}
  void fire_sel_sync_list(const std::vector<sel_sync_item>&) override {}
  std::u16string locale_text(int32_t) override { return {}; }
  void show_tip(const std::u16string&, const std::u16string&) override {}
  void fire_set_sel_sync(int32_t) override {}
  void fire_converted_to_local() override {}
  void fire_cache_cloud_files(const texts&) override {}
  void post_task(std::function<void()> task) override { task(); }
  void add_change_requests(std::vector<file_request>) override {}
  void cancel_download(const server_path&) override {}
  void request_download_tree(const server_path&,
                             uint8_t,
                             const download_op&) override {}
  int32_t open_file(const local_path&) override { return 1; }
  void open_file_with(const local_path&) override {}
  bool cloud_cache_path(const server_path&, std::u16string*) override {
    return false;
  }
  void count_in_cloud_cache(const local_path&) override {}
  void record_opened_file(const local_path&, const server_path&) override {}
  void notify_upload_cloud_files(const std::vector<server_path>&) override {}
  bool record_cloud_file(const server_path&,
                         int64_t,
                         const std::string&,
                         const std::string&) override {
    return false;
  }
  void remove_upload_path(const server_path&) override {}
  void forget_pending_change(const server_path&) override {}
  bool known_namespace(int64_t) override { return false; }
  bool link_folder_namespace(const server_path&, int64_t) override {
    return false;
  }
};

}  // namespace engine
