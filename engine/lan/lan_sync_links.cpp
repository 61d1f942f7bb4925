/*
 * Connects the LAN manager to the engine's threads and its file journal. Results and search hits
 * cross to the network thread as raw pointers inside numbered messages: the posting side gives up
 * ownership only when the post succeeds, and on that thread either on_network_message() or
 * discard_network_message() takes the payload over. File lookups run directly on the caller's
 * thread.
 */
#include "engine/lan/lan_sync_links.h"

#include <map>

#include "common/utils/hex_convert.h"
#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_paths.h"
#include "engine/core/worker_threads.h"
#include "engine/database/database_sync.h"
#include "engine/lan/lan_sync_search_cache.h"
#include "engine/network/io_thread.h"

namespace engine {

lan_sync_links::~lan_sync_links() = default;

bool lan_sync_engine_links::post_to_sync(std::function<void()> task) {
  return sync_thread::PostTask(FROM_HERE_NAMED("lan_sync_manager::on_recv"),
                               std::move(task));
}

bool lan_sync_engine_links::post_results(
    const lan_search_done& callback,
    std::unique_ptr<lan_search_results> results) {
  // The message carries only an integer and a pointer, so the callback travels as a heap copy
  // whose address fills the integer.
  auto* held = new lan_search_done(callback);
  // On failure both payloads are freed here, the list by its unique_ptr. On success the network
  // thread may already have consumed the list; release() merely forgets the pointer and does not
  // touch it.
  if (FAILED(io_thread::post_invoke(held, results.get()))) {
    delete held;
    return false;
  }
  results.release();  // the network thread's now
  return true;
}

void lan_sync_engine_links::post_search_hit(
    std::unique_ptr<lan_search_hit> hit) {
  // When the post fails the hit stays owned here and is freed on return.
  if (SUCCEEDED(io_thread::PostMessage(110, 0, hit.get())))
    hit.release();
}

void lan_sync_engine_links::post_bind_port(uint16_t port) {
  io_thread::PostMessage(115, port, nullptr);
}

bool lan_sync_engine_links::find_file(const std::string& content_id,
                                      uint64_t nsid,
                                      std::u16string* file_path,
                                      uint64_t* size) {
  // Namespace 0 is the account's own root: held by every machine of the
  // account and in no namespace map. The searcher is not known, so only
  // the namespace the search names is looked in.
  std::map<uint64_t, namespace_record> namespaces;
  DatabaseSync* db = DatabaseSync::GetInstance();
  if (nsid != 0 &&
      (!db || !db->copy_namespaces(&namespaces) || !namespaces.count(nsid)))
    return false;
  uint8_t raw[20];
  // The journal is searched by the raw hash, so the 40 digits become 20 bytes first; a text of
  // another length or with a character that is no hex digit finds nothing.
  if (content_id.size() != 40 || !hex_to_bytes_checked(raw, 20, content_id))
    return false;
  comp_tree* journal = comp_tree::GetInstance();
  server_path path;
  int64_t found_size = 0;
  std::string blocks;
  if (!journal ||
      !journal->find_local_by_hash(
          std::string(reinterpret_cast<const char*>(raw), sizeof(raw)),
          static_cast<int64_t>(nsid), &path, &found_size, &blocks)) {
    return false;
  }
  local_path local;
  // The outputs are written only after this last step has succeeded, so a false return leaves the
  // caller's path and size untouched.
  if (!server_to_local_path(path, &local))
    return false;
  *file_path = local.str();
  *size = static_cast<uint64_t>(found_size);
  return true;
}

void lan_sync_engine_links::on_network_message(uint32_t code,
                                               uintptr_t first,
                                               void* second) {
  switch (code) {
    case 109: {
      // Both payloads are owned before anything is tested, so they are freed even when the
      // callback is empty or the list is null.
      std::unique_ptr<lan_search_done> callback(
          reinterpret_cast<lan_search_done*>(first));
      std::unique_ptr<lan_search_results> results(
          static_cast<lan_search_results*>(second));
      if (callback && *callback && results)
        (*callback)(std::move(results));
      return;
    }
    case 110:
      lan_sync_search_cache::GetInstance()->add(
          static_cast<lan_search_hit*>(second));
      return;
    default:
      return;
  }
}

// Used instead of on_network_message(), never after it for the same message, or the payloads would
// be freed twice. Message 115 carries a plain number and needs nothing here.
void lan_sync_engine_links::discard_network_message(uint32_t code,
                                                    uintptr_t first,
                                                    void* second) {
  if (code == 109) {
    delete reinterpret_cast<lan_search_done*>(first);
    delete static_cast<lan_search_results*>(second);
  } else if (code == 110) {
    delete static_cast<lan_search_hit*>(second);
  }
}

}  // namespace engine
