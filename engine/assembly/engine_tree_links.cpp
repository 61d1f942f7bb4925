#include "engine/assembly/engine_tree_links.h"

#include "engine/protocol/cmd_plexa_commit.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/update/update_agent.h"
// --- Upload dispatcher (joined with the local changes) ---
#include "engine/facade/CPlexa.h"
#include "engine/upload/upload_dispatcher.h"
// --- end ---

namespace engine {

bool engine_tree_links::send_ping(
    const std::string& session,
    const std::vector<std::pair<int64_t, int32_t>>& items) {
  std::vector<ping_entry> entries;
  entries.reserve(items.size());
  for (const auto& [id, version] : items) {
    ping_entry e;
    e.first = static_cast<uint64_t>(id);
    e.second = static_cast<uint32_t>(version);
    entries.push_back(e);
  }
  return cmd_plexa_ping_handler::GetInstance()->start(session, entries);
}

void engine_tree_links::start_update(
    const std::string& session,
    const std::vector<update_request_item>& items) {
  update_agent::GetInstance()->Start(session, items);
}

bool engine_tree_links::send_commit(const std::string& session,
                                    const std::vector<commit_item>& items) {
  return cmd_plexa_commit_handler::GetInstance()->start(session, std::string(),
                                                        items);
}

// --- Upload dispatcher (joined with the local changes) ---

bool engine_tree_links::release_committed(const server_path& path,
                                          const file_journal_entry* record,
                                          transfer_result* out) {
  upload_dispatcher::released_file released;
  if (!upload_dispatcher::GetInstance()->release_committed(path, &released))
    return false;
  out->path = std::move(released.local_path);
  out->value = released.bytes_sent;
  record_upload(path, record);
  return true;
}

bool engine_tree_links::content_stored(const server_path& path) {
  // Only the queue's record confirms the content: a storage id in the
  // journal comes with the file id, before any byte is sent, and a restart
  // forgets the queue (such a file is asked for by hash again).
  const upload_file_record* r = upload_dispatcher::GetInstance()->find(path);
  return r && r->state == upload_file_record::UP_STORED;
}

// --- end of the upload dispatcher's joined members ---

}  // namespace engine
