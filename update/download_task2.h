// download_task2: the update service's handle on one package download
// through the download service (IP2sp). It creates and starts the task,
// listens to the download service's events for the end of its own task,
// and every second reads the task's progress for the controller.
//
// The object is the sink it advises on the download service (IP2spEvents),
// so the service holds a reference to it while it is advised; release_task
// (or a failed start) takes it off again. Events of other tasks are ignored.
//
//   auto d = platform::make_com_object<download_task2>(p2sp, controller);
//   if (!d->start({url, u"/base/2.1.9/", u"zembra_upgrade.zip", size}))
//     ... report the failure ...
//
// Thread-safety: frame thread only (the download service raises its events
// there, the timer fires there, the controller calls there).
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/event_adapters.h"
#include "interfaces/peerfetch.h"
#include "platform/com/object.h"

namespace zembra_update {

class download_task2;

// What a download tells its owner (the controller), on the frame thread.
class download_listener {
 public:
  // The task stopped (kP2spTaskStopped) or failed (kP2spTaskFailed).
  virtual void on_download_end(download_task2* download, int32_t code) = 0;
  // The task completed its file.
  virtual void on_download_complete(download_task2* download) = 0;
  // The progress tick: bytes present, bytes per second, remaining seconds
  // (-1 unknown) and the expected size of the parameters.
  virtual void on_download_progress(download_task2* download,
                                    uint64_t downloaded,
                                    uint32_t speed,
                                    int32_t remaining,
                                    int64_t expected) = 0;

 protected:
  ~download_listener() = default;
};

struct download_params {
  std::string url;        // the package URL
  std::u16string folder;  // ends in "/"
  std::u16string file_name;
  int64_t size = 0;  // the size the version list gave
};

// The progress tick's timer and its period.
constexpr uintptr_t kProgressTimer = 4;
constexpr uint32_t kProgressMs = 1000;

class download_task2 : public platform::com_object_root<IP2spEvents>,
                       public frame_client::timeout_handler {
 public:
  // `service` may be null (then start fails); both outlive the object's
  // advice, which release_task ends.
  download_task2(IP2sp* service, download_listener* listener);
  ~download_task2() override;

  // Removes what an earlier download of the same file left, creates the task
  // and starts it, ticking every second. False when the task cannot be
  // created or started; the object then ticks no more and is no sink.
  bool start(const download_params& params);
  // True when there is no task or it is not running; otherwise asks it to
  // stop and answers whether it no longer runs right after.
  bool stop_if_running();
  // Drops the task and leaves the download service's sinks; the listener
  // hears nothing more.
  bool release_task();
  // Ends the progress tick.
  void stop_ticking();

  const download_params& params() const { return params_; }
  bool has_task() const { return task_.get() != nullptr; }

  // IP2spEvents
  HRESULT OnTaskStarted(IP2spTask* task) override;
  HRESULT OnTaskEnded(IP2spTask* task, int32_t code) override;

  // timeout_handler
  HRESULT on_timer(uintptr_t timer_id) override;

 private:
  bool is_own_task(IP2spTask* task) const;
  void leave_service();

  IP2sp* const service_;
  download_listener* listener_;
  platform::com_ptr<IP2spTask> task_;
  download_params params_;
  bool advised_ = false;
};

}  // namespace zembra_update
