// neutral_journal_ops_links: the journal's record-keeping steps with nothing
// around them (the scan's and the change intake's until the sync thread's
// start gives them the engine's own, engine_local_sync::join): they tell
// nobody. Their overlays, operation items, sharing icons, download cancels
// and delayed deletions go nowhere, the sync counts as running, nothing is
// kept off the computer and there is no sync folder.
//
// The one body of these answers: the scan's links keep one as their quiet
// record-keeping links (engine/assembly/engine_scan_links.cpp), and the
// engine's test kit hands the class to tests
// (engine/test/neutral_journal_ops_links.h), which use it as it is or derive
// doubles from it. The engine's links derive from the pure journal_ops_links,
// never from this class (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/content_manager/journal_ops_links.h"

namespace engine {

class neutral_journal_ops_links : public journal_ops_links {
 public:
  void update_icon_state(const file_journal_entry&, uint32_t) override {}
  void update_icon_states(const std::vector<server_path>&) override {}
  void refresh_entry_icons(const std::vector<file_journal_entry>&) override {}
  void notify_operation_items(const std::vector<file_journal_entry>&,
                              uint32_t) override {}
  void notify_rebuild_sharing_icon(const local_path&) override {}
  bool paused() override { return false; }
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  local_path get_root() override { return local_path(); }
  void reupload_file(const server_path&) override {}
  void update_list_item(const server_path&) override {}
  void cancel_path(const server_path&) override {}
  void delete_later(const local_path&) override {}
};

}  // namespace engine
