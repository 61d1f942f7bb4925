// neutral_journal_ops_links: the journal operations' links with nothing
// around them: every notice goes nowhere, the sync is not paused, nothing is
// kept off the computer, there is no sync folder. A test that only runs the
// journal's steps uses it as it is; a double derives from it and overrides
// what its test looks at.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/content_manager/journal_ops_links.h"

namespace engine {

namespace engine_test {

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

}  // namespace engine_test

}  // namespace engine
