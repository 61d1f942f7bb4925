// engine_upload_links: the upload dispatcher joined to the running engine:
// its requests travel to the task managers on the frame thread as the
// network command object's messages (105 with a sub-code, 106, 125, 126),
// the speed it shows is the one the upload task manager last measured, its
// finished and space-short files reach the sync dispatcher, a file to
// examine again goes to the change intake (file_change_transaction), and the
// journal state marks it makes go to the file change links, which tell the
// dispatcher's overlay states.
//
// A stored file is what lets the dispatcher's commit scan put it into the
// cloud tree: a finished file (sent, or held by the cloud already) sets the
// dispatcher's `commit_retry`, so the queue poll runs the scan; the upload
// wrote the storage id the scan waits for into the journal before.
//
// Stored local paths (the source of a file uploaded from outside its place
// in the sync folder) come from the engine database, which keeps them under
// the file's server path (engine_stored_paths.cpp).
//
// Thread-safety: the sync thread, as upload_dispatcher_links.
#pragma once

#include "engine/upload/upload_dispatcher_links.h"

namespace engine {

class engine_upload_links : public upload_dispatcher_links {
 public:
  // `notices` hears the journal state marks; not owned.
  explicit engine_upload_links(file_change_links* notices)
      : notices_(notices) {}

  bool post_upload_message(uint32_t sub_code, uintptr_t payload) override;
  bool post_instant_upload(
      std::unique_ptr<std::vector<upload_in_sec>>& list) override;
  bool post_file_id(std::unique_ptr<file_id_request>& request) override;
  bool post_commit(std::unique_ptr<std::string>& file_id) override;

  uint64_t measured_upload_speed() override;

  void upload_space_short(const upload_item& item) override;
  void upload_finished(const upload_item& item) override;
  void uploads_finished(
      const std::vector<upload_item>& items,
      const std::vector<file_journal_entry>* records) override;
  void upload_space_restored() override;
  void upload_failed() override;

  void post_change_request(const file_request& request) override;
  void show_tip(const std::u16string& title,
                const std::u16string& text,
                uint32_t show_ms,
                uint32_t type) override;
  void note_instant_upload(instant_event event) override;
  file_change_links& journal_notices() override;
  // The engine database's stored upload source (engine_stored_paths.cpp).
  local_path stored_local_path(const server_path& path) override;

 private:
  file_change_links* notices_;
};

}  // namespace engine
