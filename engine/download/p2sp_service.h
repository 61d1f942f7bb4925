// p2sp_service: the download manager plugin's service (IP2sp of
// interfaces/peerfetch.h, asked of the host) seen through the engine's view
// of it (engine/download/p2sp.h), which the download task and the engine's
// own small-file task share.
//
//   p2sp_service service(host_service);   // null: the service answers -1
//   io_dl_task_frame::GetInstance()->set_p2sp(&service);
//
// Each task the service makes is wrapped once; the wrapper is what the
// download task holds and compares in its events. A task's end (10, 11, 12)
// reaches the engine's sinks from a later turn of the frame, never inside
// the plugin's own event, so a sink may release the task and unadvise there.
// Stop does not wait (the frame thread would wait for itself): the end comes
// as an event, as for a task that stops late.
//
// Folders given to the service end in "/" (the plugin joins folder and name
// as they are).
//
// Thread-safety: frame thread only, like the download side that uses it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "engine/download/p2sp.h"
#include "platform/com/object.h"

struct IP2sp;
struct IP2spTask;

namespace engine {

class p2sp_task_view;

class p2sp_service final : public IP2sp,
                           public frame_client::asyn_message_handler {
 public:
  static constexpr uint32_t kEndedMessage = 1;

  // `service` is the plugin's object (any interface of it); one reference is
  // kept. Must be made on the frame thread.
  explicit p2sp_service(IUnknown* service);
  ~p2sp_service() override;

  bool loaded() const { return static_cast<bool>(service_); }

  int32_t Advise(IP2spEvents* sink) override;
  int32_t Unadvise(IP2spEvents* sink) override;
  int32_t CreateTask(const std::string& url,
                     const std::string& second_url,
                     const std::u16string& cookie,
                     const std::u16string& folder,
                     const std::u16string& name,
                     const std::string& gcid,
                     uint64_t size,
                     engine::IP2spTask** out) override;
  int32_t CreateTaskForFile(const std::string& url,
                            const std::string& second_url,
                            const std::u16string& cookie,
                            const std::u16string& folder,
                            const std::u16string& name,
                            const std::string& gcid,
                            uint64_t size,
                            engine::IP2spTask** out) override;
  int32_t DeleteDownloadFiles(const std::u16string& path) override;
  int32_t CheckResumeData(const std::u16string& path,
                          const std::string& gcid,
                          uint64_t size) override;

  void handle_message(uint32_t id, uintptr_t p1, uintptr_t p2) override;
  void discard_message(uint32_t id, uintptr_t p1, uintptr_t p2) override;

  // The plugin's task end, from its event sink.
  void on_task_ended(::IP2spTask* task, int32_t code);
  // A wrapper goes.
  void forget(::IP2spTask* task);

 private:
  class events;

  int32_t make(bool continued,
               const std::string& url,
               const std::string& second_url,
               const std::u16string& cookie,
               const std::u16string& folder,
               const std::u16string& name,
               const std::string& gcid,
               uint64_t size,
               engine::IP2spTask** out);

  platform::com_ptr<::IP2sp> service_;
  platform::com_ptr<events> events_;
  std::vector<IP2spEvents*> sinks_;
  std::map<::IP2spTask*, p2sp_task_view*> tasks_;
};

}  // namespace engine
