// The network command object's journal lookups (the cloud-file requests
// name local paths): the engine's journal, which any thread may read.
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/sync_path.h"

namespace engine {

bool engine_io_thread_links::journal_entry(const std::u16string& path,
                                           file_journal_entry* out) {
  return out && comp_tree::GetInstance()->get_entry(local_path(path), out);
}

server_path engine_io_thread_links::local_to_server_path(
    const std::u16string& path) {
  server_path out;
  if (!engine::local_to_server_path(local_path(path), &out))
    return server_path();
  return out;
}

}  // namespace engine
