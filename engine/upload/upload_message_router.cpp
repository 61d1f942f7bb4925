/*
 * Matches a message code to one of four task managers and either passes the payload on or frees
 * it. Both methods cast `second` back to the heap type that the code carries, so a changed payload
 * type must be changed in both. Each takes the payload over, so a message may go through only one
 * of them, once. For any other code both return false and leave the payload with the caller.
 */
#include "engine/upload/upload_message_router.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/storage/storage_task_managers.h"
#include "engine/upload/io_up_task_mgr.h"

namespace engine {

upload_message_router::upload_message_router(io_up_task_mgr* uploads,
                                             io_up_sec_task_mgr* instant,
                                             commit_django_task_mgr* commits,
                                             get_djangoid_task_mgr* file_ids)
    : uploads_(uploads ? uploads : io_up_task_mgr::GetInstance()),
      instant_(instant ? instant : io_up_sec_task_mgr::GetInstance()),
      commits_(commits ? commits : commit_django_task_mgr::GetInstance()),
      file_ids_(file_ids ? file_ids : get_djangoid_task_mgr::GetInstance()) {}

bool upload_message_router::handle(uint32_t code,
                                   uintptr_t first,
                                   uintptr_t second) {
  switch (code) {
    case kUploadTask:
      // Goes on as a raw number, because the payload's type depends on the sub-code in `first`.
      uploads_->OnIoMessage(static_cast<uint32_t>(first), second);
      return true;
    case kInstantUpload:
      instant_->handle_message(std::unique_ptr<std::vector<upload_in_sec>>(
          reinterpret_cast<std::vector<upload_in_sec>*>(second)));
      return true;
    case kCommit:
      commits_->handle_message(
          std::unique_ptr<std::string>(reinterpret_cast<std::string*>(second)));
      return true;
    case kFileId:
      file_ids_->handle_message(std::unique_ptr<file_id_request>(
          reinterpret_cast<file_id_request*>(second)));
      return true;
    default:
      return false;
  }
}

bool upload_message_router::discard(uint32_t code,
                                    uintptr_t first,
                                    uintptr_t second) {
  switch (code) {
    case kUploadTask:
      // A kAddBatch list holds plain pointers, so deleting it frees the list and leaves its tasks
      // alone. Sub-codes without a branch free nothing but still count as handled.
      if (first == io_up_task_mgr::kCancel)
        delete reinterpret_cast<std::string*>(second);
      else if (first == io_up_task_mgr::kAddBatch)
        delete reinterpret_cast<std::vector<uploading_file_state*>*>(second);
      else if (first == io_up_task_mgr::kReadAhead)
        delete reinterpret_cast<std::vector<io_up_task_mgr::read_ahead_file>*>(
            second);
      return true;
    case kInstantUpload:
      delete reinterpret_cast<std::vector<upload_in_sec>*>(second);
      return true;
    case kCommit:
      delete reinterpret_cast<std::string*>(second);
      return true;
    case kFileId:
      delete reinterpret_cast<file_id_request*>(second);
      return true;
    default:
      return false;
  }
}

}  // namespace engine
