// upload_message_router: hands the upload pipeline's io-thread messages to
// their task managers on the frame thread, for the network command object's
// message handler:
//
//   105  first: sub-code, second: its payload  -> io_up_task_mgr
//   106  second: heap std::vector<upload_in_sec> -> io_up_sec_task_mgr
//   125  second: heap std::string (file id)      -> commit_django_task_mgr
//   126  second: heap file_id_request            -> get_djangoid_task_mgr
//
// A message the frame discards (its receiver went away first) frees its heap
// payload in discard(); the tasks of 105/8 and the tasks listed in 105/11
// belong to the upload dispatcher and are never freed here.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>

namespace engine {

class io_up_task_mgr;
class io_up_sec_task_mgr;
class commit_django_task_mgr;
class get_djangoid_task_mgr;

class upload_message_router {
 public:
  static constexpr uint32_t kUploadTask = 105;
  static constexpr uint32_t kInstantUpload = 106;
  static constexpr uint32_t kCommit = 125;
  static constexpr uint32_t kFileId = 126;

  // Null managers: the engine's singletons.
  upload_message_router(io_up_task_mgr* uploads = nullptr,
                        io_up_sec_task_mgr* instant = nullptr,
                        commit_django_task_mgr* commits = nullptr,
                        get_djangoid_task_mgr* file_ids = nullptr);

  // False for a code that is not the upload pipeline's (nothing taken over).
  bool handle(uint32_t code, uintptr_t first, uintptr_t second);
  bool discard(uint32_t code, uintptr_t first, uintptr_t second);

 private:
  io_up_task_mgr* uploads_;
  io_up_sec_task_mgr* instant_;
  commit_django_task_mgr* commits_;
  get_djangoid_task_mgr* file_ids_;
};

}  // namespace engine
