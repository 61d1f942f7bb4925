/*
 * Wraps one task of the download service and passes its end and its progress on to a listener.
 * start advises the object as a sink before it creates the task, so the sink is in place by the
 * time the task can raise anything; OnTaskEnded and the repeating timer then feed the listener.
 * release_task drops the task, the sink and the listener together, after which neither path
 * reports anything.
 */
#include "update/download_task2.h"

#include <filesystem>
#include <system_error>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "platform/text/utf.h"
#include "update/progress_text.h"

namespace zembra_update {

namespace {

// The task property the update service sets before it starts a task.
constexpr int32_t kFileNameMode = 2;

// COM compares objects by their IUnknown pointer, since two interface pointers to one object may
// differ. Null gives null.
platform::com_ptr<IUnknown> identity(IUnknown* object) {
  platform::com_ptr<IUnknown> unknown;
  if (object)
    object->QueryInterface(IUnknown::iid, unknown.put_void());
  return unknown;
}

}  // namespace

download_task2::download_task2(IP2sp* service, download_listener* listener)
    : service_(service), listener_(listener) {}

download_task2::~download_task2() = default;

bool download_task2::start(const download_params& params) {
  frame_client::asyn_io_frame* frame =
      frame_client::asyn_io_frame::GetInstance();
  // Ends a tick left by an earlier start before the parameters change.
  frame->KillTimers(this);
  params_ = params;
  if (!service_)
    return false;
  frame->SetTimer(this, kProgressMs, kProgressTimer, true);
  if (SUCCEEDED(service_->Advise(this)))
    advised_ = true;
  const std::u16string path = params.folder + params.file_name;
  service_->DeleteDownloadFiles(static_cast<uint32_t>(path.size()),
                                path.data());
  // The service takes the size as two 32-bit halves, low first: 5 GiB (0x140000000) goes as
  // 0x40000000 and 1.
  const uint64_t size = static_cast<uint64_t>(params.size);
  IP2spTask* created = nullptr;
  const HRESULT hr = service_->CreateTask(
      static_cast<uint32_t>(params.url.size()), params.url.data(), 0, "", 0,
      u"", static_cast<uint32_t>(params.folder.size()), params.folder.data(),
      static_cast<uint32_t>(params.file_name.size()), params.file_name.data(),
      0, "", static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32),
      &created);
  // Adopting takes over the reference CreateTask returned, so every return below releases it.
  platform::com_ptr<IP2spTask> task =
      platform::com_ptr<IP2spTask>::adopt(created);
  if (FAILED(hr) || !task) {
    stop_ticking();
    leave_service();
    return false;
  }
  task_ = task;
  task_->SetFileNameMode(kFileNameMode);
  if (FAILED(task_->Start())) {
    // Also takes the object off the service's sinks and forgets the listener.
    release_task();
    stop_ticking();
    return false;
  }
  return true;
}

bool download_task2::stop_if_running() {
  if (!task_ || task_->IsActive() == 0)
    return true;
  task_->StopAsync();
  return task_->IsActive() == 0;
}

bool download_task2::release_task() {
  task_.reset();
  leave_service();
  listener_ = nullptr;
  return true;
}

void download_task2::stop_ticking() {
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
}

void download_task2::leave_service() {
  if (advised_ && service_) {
    // Cleared before the call, so a nested or later leave_service does not unadvise twice.
    advised_ = false;
    // The service may hold the last other reference: stay alive until the
    // call has returned.
    platform::com_ptr<download_task2> self(this);
    service_->Unadvise(this);
  }
}

bool download_task2::is_own_task(IP2spTask* task) const {
  return task_ && task && identity(task).get() == identity(task_.get()).get();
}

HRESULT download_task2::OnTaskStarted(IP2spTask*) {
  return S_OK;
}

HRESULT download_task2::OnTaskEnded(IP2spTask* task, int32_t code) {
  if (!is_own_task(task))
    return S_OK;
  // The tick ends before the listener hears of the end, so no progress follows the final event.
  stop_ticking();
  if (!listener_)
    return S_OK;
  if (code == kP2spTaskCompleted) {
    // The block signatures the download service kept beside the package
    // ("<file>.sig") serve nobody once it is whole; a stopped or failed
    // download keeps them with its state file for the next start, which
    // removes them.
    std::error_code ec;
    // Errors go to ec instead of being thrown, and an absent file is not an error.
    std::filesystem::remove_all(
        platform::utf16_to_utf8(params_.folder + params_.file_name) + ".sig",
        ec);
    listener_->on_download_complete(this);
  }
  else if (code == kP2spTaskStopped || code == kP2spTaskFailed)
    listener_->on_download_end(this, code);
  return S_OK;
}

HRESULT download_task2::on_timer(uintptr_t timer_id) {
  if (timer_id != kProgressTimer || !listener_)
    return S_OK;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  int32_t speed = 0;
  if (task_) {
    p2sp_task_info_record info = {};
    task_->GetInfo(&info);
    downloaded = info.present_bytes;
    total = info.file_size;
    int32_t second = 0;
    task_->GetSpeed(&speed, &second);
  }
  // A negative speed counts as zero, so the cast cannot turn it into a huge rate.
  const uint32_t rate = speed > 0 ? static_cast<uint32_t>(speed) : 0;
  const int32_t remaining =
      task_ ? remaining_seconds(total, downloaded, rate) : 0;
  listener_->on_download_progress(this, downloaded, rate, remaining,
                                  params_.size);
  return S_OK;
}

}  // namespace zembra_update
