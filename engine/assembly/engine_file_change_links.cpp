#include "engine/assembly/engine_file_change_links.h"

#include <memory>

#include "engine/assembly/assembly_dispatcher.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/scan/file_change_transaction.h"
#include "engine/upload/upload_dispatcher.h"
#include "interfaces/plexa.h"

namespace engine {

void engine_file_change_links::note_free_space() {
  // Only the figure: the commit retry mark stays as it is, or a commit that
  // failed just before would wait for the next change to be sent again.
  dispatcher()->compute_free_space();
}

void engine_file_change_links::take_local_change(const local_change_record&) {
  // The journal holds the change already (the intake recorded it, a folder
  // or an empty file with its content id): the commit scan reads it there.
  dispatcher()->commit_retry = true;
}

void engine_file_change_links::build_status_json() {
  dispatcher()->BuildStatusJson();
}

void engine_file_change_links::update_icon_state(
    const file_journal_entry& entry,
    uint32_t bits) {
  dispatcher()->update_icon_state(entry, static_cast<uint8_t>(bits));
}

void engine_file_change_links::local_changes_settled(
    const std::vector<file_journal_entry>& saved,
    const std::vector<server_path>& removed) {
  if (!saved.empty())
    dispatcher()->refresh_entry_icons(saved);
  std::vector<std::u16string> gone;
  for (const server_path& p : removed) {
    local_path local;
    if (server_to_local_path(p, &local))
      gone.push_back(local.str());
  }
  if (!gone.empty())
    dispatcher()->update_icon_states(std::move(gone));
}

void engine_file_change_links::show_tip(const std::u16string& title,
                                        const std::u16string& text,
                                        uint32_t show_ms,
                                        uint32_t type) {
  dispatcher()->PostATip(static_cast<int32_t>(type), title, text,
                         static_cast<int32_t>(show_ms));
}

void engine_file_change_links::take_changed_paths(
    const std::vector<server_path>& paths) {
  // Records whose content changed since they were queued go, so that the
  // new content is queued in their place; the rest are queued already.
  std::vector<server_path> queue = paths;
  std::vector<std::string> keys;
  upload_dispatcher* uploads = upload_dispatcher::GetInstance();
  uploads->drop_changed_files(&queue, nullptr, &keys);
  uploads->add_files(&queue, nullptr, &keys);
}

void engine_file_change_links::take_hashed_paths(
    std::vector<server_path> paths,
    std::vector<const file_journal_entry*> records,
    std::vector<uint64_t> generations) {
  upload_dispatcher* uploads = upload_dispatcher::GetInstance();
  std::vector<std::string> keys;
  uploads->drop_changed_files(&paths, &records, &keys, &generations);
  uploads->add_files(&paths, &records, &keys, &generations);
}

void engine_file_change_links::take_written_changes(
    const std::vector<file_journal_entry>& records,
    const std::vector<uint64_t>& generations) {
  dispatcher()->take_in_written(records, generations);
}

void engine_file_change_links::release_download(const server_path& path) {
  download_task_manager::GetInstance()->recheck_path(path);
}

bool engine_file_change_links::settle_with_local(const server_path& path) {
  return download_task_manager::GetInstance()->on_local_hash_ready(path);
}

bool engine_file_change_links::settle_with_written(
    const server_path& path,
    const file_journal_entry& record) {
  return download_task_manager::GetInstance()->on_local_hash_ready(path,
                                                                   &record);
}

void engine_file_change_links::add_removal_request(const server_path& path) {
  local_path local;
  if (!server_to_local_path(path, &local))
    return;
  auto batch = std::make_unique<std::vector<file_request>>();
  file_request r;
  r.kind = kRequestRemoved;
  r.path = local.str();
  batch->push_back(std::move(r));
  file_change_transaction::GetInstance()->add_requests(std::move(batch), false);
}

void engine_file_change_links::report_unreadable(const server_path&,
                                                 const local_path& file) {
  // Its own cause, not a name problem: the name is fine, the file is not
  // readable to this user.
  dispatcher()->notify_not_synced(kNotSyncedUnreadableFile, file.str());
  dispatcher()->BuildStatusJson();
}

}  // namespace engine
