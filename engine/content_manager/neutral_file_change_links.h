// neutral_file_change_links: the hashing pool's, the file change manager's
// and the upload dispatcher's journal notices while no links are set (see
// standalone_file_change_links.h): no stored local paths, no download task
// to settle (every change is uploaded), every notice goes nowhere,
// signatures are taken as stored.
//
// The one body of these answers: standalone_file_change_links() is one of
// them, and the engine's test kit hands the class to tests
// (engine/test/neutral_file_change_links.h), whose doubles derive from it.
// The engine's links derive from the pure file_change_links, never from this
// class (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/content_manager/file_change_links.h"

namespace engine {

class neutral_file_change_links : public file_change_links {
 public:
  local_path stored_local_path(const server_path&) override {
    return local_path();
  }
  void remove_stored_local_path(const server_path&) override {}
  void note_free_space() override {}
  void take_local_change(const local_change_record&) override {}
  void build_status_json() override {}
  void update_icon_state(const file_journal_entry&, uint32_t) override {}
  void local_changes_settled(const std::vector<file_journal_entry>&,
                             const std::vector<server_path>&) override {}
  void show_tip(const std::u16string&,
                const std::u16string&,
                uint32_t,
                uint32_t) override {}
  void take_changed_paths(const std::vector<server_path>&) override {}
  void release_download(const server_path&) override {}
  bool settle_with_local(const server_path&) override { return true; }
  void take_download_check(const HashInfo&) override {}
  bool store_signatures(const std::string&,
                        const file_signature_record&,
                        bool) override {
    return true;
  }
  void report_unreadable(const server_path&, const local_path&) override {}
  void add_removal_request(const server_path&) override {}
};

}  // namespace engine
