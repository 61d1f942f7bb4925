// neutral_upload_dispatcher_links: the upload dispatcher with no engine
// around it (before the sync thread's start hook, after its end hook, in a
// test of the dispatcher alone): no stored local paths, no message is
// delivered (the dispatcher keeps and frees its payload), every notice goes
// nowhere, and the journal state marks go to the standalone file-change
// links (standalone_file_change_links.h).
//
// The one body of these answers: the dispatcher keeps one as its standalone
// links (upload_dispatcher.cpp), and the engine's test kit hands the class
// to tests (engine/test/neutral_upload_dispatcher_links.h), whose doubles
// derive from it. The engine's links derive from the pure
// upload_dispatcher_links, never from this class
// (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/content_manager/standalone_file_change_links.h"
#include "engine/upload/upload_dispatcher_links.h"

namespace engine {

class neutral_upload_dispatcher_links : public upload_dispatcher_links {
 public:
  local_path stored_local_path(const server_path&) override {
    return local_path();
  }
  bool post_upload_message(uint32_t, uintptr_t) override { return false; }
  bool post_instant_upload(
      std::unique_ptr<std::vector<upload_in_sec>>&) override {
    return false;
  }
  bool post_file_id(std::unique_ptr<file_id_request>&) override {
    return false;
  }
  bool post_commit(std::unique_ptr<std::string>&) override { return false; }
  uint64_t measured_upload_speed() override { return 0; }
  void upload_space_short(const upload_item&) override {}
  void upload_finished(const upload_item&) override {}
  void uploads_finished(const std::vector<upload_item>&,
                        const std::vector<file_journal_entry>*) override {}
  void upload_space_restored() override {}
  void upload_failed() override {}
  void post_change_request(const file_request&) override {}
  void show_tip(const std::u16string&,
                const std::u16string&,
                uint32_t,
                uint32_t) override {}
  void note_instant_upload(instant_event) override {}
  file_change_links& journal_notices() override {
    return standalone_file_change_links();
  }
};

}  // namespace engine
