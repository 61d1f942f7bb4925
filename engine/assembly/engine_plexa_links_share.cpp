// The engine object's links to the public link of one synced file: the
// client's request to make one and to close one, which reach the
// dispatcher from the frame thread (the facade's message handler).
#include "engine/assembly/engine_plexa_links.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/plexa_messages.h"
#include "platform/base/location.h"

namespace engine {

void engine_plexa_links::create_share_single_file_external(
    const std::u16string& path,
    int32_t value) {
  // The client names the file by its place in the sync folder; the journal
  // and the link service know it by its cloud path. A path outside the
  // folder is taken as a cloud path and answered by the journal.
  const server_path cloud = facade::server_path_of(path);
  sync_dispatcher::GetInstance()->create_share_single_file_external(
      cloud.empty() ? path : cloud.str(), static_cast<uint32_t>(value));
}

void engine_plexa_links::close_share_single_file_external(
    const std::string& link_id,
    int32_t link_handle,
    bool flag) {
  // The dispatcher reads its own session for the request: on its thread.
  sync_thread::PostTask(FROM_HERE, [link_id, link_handle, flag] {
    sync_dispatcher::GetInstance()->close_share_single_file_external(
        link_id, link_handle, flag);
  });
}

}  // namespace engine
