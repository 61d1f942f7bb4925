/*
 * Drives an update from request to unpacked package as a state machine on one thread. Timers,
 * posted messages, the check's answers and the download's callbacks each perform one step and
 * arrange for the next. info_ carries the chosen version from the check through download and
 * install, and download_ names the one download whose callbacks count. A counted global pointer
 * keeps the controller alive while the plugin or a service call on another thread uses it.
 */
#include "update/io_thread_handler.h"

#include <mutex>
#include <new>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/setting.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"
#include "update/InstallThread.h"
#include "update/package_install.h"
#include "update/progress_text.h"
#include "update/update_commit_handler.h"
#include "update/update_events.h"

namespace zembra_update {

namespace {

// OnComplete pairs.
constexpr int32_t kStageCheck = 1;
constexpr int32_t kStageUpdate = 2;
constexpr int32_t kNothingToApply = 5;
// A failed check is reported with kStageUpdate; kStageCheck goes only with kNothingToApply.
constexpr int32_t kCheckFailed = 4;
constexpr int32_t kDownloadFailed = 6;
constexpr int32_t kDigestMismatch = 8;
constexpr int32_t kUnpackFailed = 9;

std::unique_ptr<version_check> make_commit_handler(check_listener* listener) {
  return std::make_unique<update_commit_handler>(listener);
}

check_factory g_check_factory = make_commit_handler;

std::mutex g_controller_lock;
io_thread_handler* g_controller = nullptr;  // guarded by g_controller_lock
uint32_t g_controller_uses = 0;             // guarded by g_controller_lock

// Gives back one use; a call at zero does nothing. The last one clears the pointer under the lock
// but deletes after letting it go, because the destructor may join a thread and should not hold up
// others asking for a use.
void release_use() {
  io_thread_handler* gone = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_controller_lock);
    if (g_controller_uses == 0)
      return;
    if (--g_controller_uses == 0) {
      gone = g_controller;
      g_controller = nullptr;
    }
  }
  delete gone;
}

}  // namespace

// Matters only to a controller that has not made its check yet: begin_check makes it once and
// keeps it.
void set_check_factory_for_testing(check_factory factory) {
  g_check_factory = factory ? factory : make_commit_handler;
}

io_thread_handler* acquire_controller() {
  std::lock_guard<std::mutex> hold(g_controller_lock);
  if (!g_controller) {
    g_controller = new (std::nothrow) io_thread_handler();
    if (!g_controller)
      return nullptr;
  }
  // Counted only once a controller exists, so a null answer needs no release.
  ++g_controller_uses;
  return g_controller;
}

void release_controller() {
  release_use();
}

controller_use::controller_use() {
  std::lock_guard<std::mutex> hold(g_controller_lock);
  // Pointer and count are taken in one hold of the lock, so the controller cannot be deleted
  // between the two.
  controller_ = g_controller;
  if (controller_)
    ++g_controller_uses;
}

controller_use::~controller_use() {
  if (controller_)
    release_use();
}

io_thread_handler::io_thread_handler()
    : sender_(std::make_unique<plugin_client::asyn_message_sender>(this)) {}

io_thread_handler::~io_thread_handler() {
  // Unbinding hands the queued messages to OnDiscardMessage while this
  // object is still whole.
  sender_.reset();
  if (install_)
    install_->join();
  check_.reset();
}

// Base "/b" and name "2.1.9" give "/b/2.1.9", with or without a slash after the base. Meaningful
// once on_check_result has put the full version text into info_.name.
std::string io_thread_handler::package_folder() const {
  std::string base = platform::utf16_to_utf8(job_.base_folder);
  if (!base.empty() && base.back() != '/')
    base += '/';
  return base + info_.name;
}

std::string io_thread_handler::package_path() const {
  return package_folder() + "/" + platform::utf16_to_utf8(kPackageName);
}

void io_thread_handler::OnMessage(uint32_t id, uintptr_t param1, uintptr_t) {
  switch (id) {
    case kStartMessage:
      start_run(reinterpret_cast<update_job*>(param1));
      return;
    case kStopMessage:
      drop_download();
      return;
    case kRecheckMessage:
    case kProxyMessage:
      // A download that failed or completed still sits in download_ and can be begun again; after
      // kStopMessage there is none, so nothing happens.
      if (download_) {
        drop_download();
        begin_download();
      }
      return;
    case kPackageUnverified:
      end_install();
      update_events::complete(kStageUpdate, kDigestMismatch);
      return;
    case kPackageUnpackFailed:
      end_install();
      update_events::complete(kStageUpdate, kUnpackFailed);
      return;
    case kPackageReady: {
      // Owned before anything else, so the string is freed when the case is left.
      std::unique_ptr<std::u16string> path(
          reinterpret_cast<std::u16string*>(param1));
      end_install();
      update_events::package_info(info_.name, *path, info_.force,
                                  info_.package_url_copy);
      return;
    }
    default:
      return;
  }
}

// Frees what an undelivered message owns. Only these two messages carry a heap pointer that
// OnMessage would have taken over.
void io_thread_handler::OnDiscardMessage(uint32_t id,
                                         uintptr_t param1,
                                         uintptr_t) {
  if (id == kStartMessage)
    delete reinterpret_cast<update_job*>(param1);
  else if (id == kPackageReady)
    delete reinterpret_cast<std::u16string*>(param1);
}

// Owns the job even when the request is refused. The state stays idle until the timer fires, so
// another start within those 2 s passes this test, sets the timer anew and replaces the job.
void io_thread_handler::start_run(update_job* job) {
  std::unique_ptr<update_job> owned(job);
  if (state_ != state_idle || !owned)
    return;
  update_events::checking_for_update();
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kStepMs,
                                                       kCheckStepTimer, false);
  job_ = *owned;
}

HRESULT io_thread_handler::on_timer(uintptr_t timer_id) {
  switch (timer_id) {
    case kCheckStepTimer:
      begin_check();
      break;
    case kWaitStepTimer:
      update_events::waiting_to_download();
      // No later step of a run leads back to idle, which is why start_run refuses requests from
      // here on.
      state_ = state_downloading;
      frame_client::asyn_io_frame::GetInstance()->SetTimer(
          this, kStepMs, kDownloadStepTimer, false);
      break;
    case kDownloadStepTimer:
      update_events::downloading(u"...");
      if (!download_)
        begin_download();
      break;
    default:
      break;
  }
  return S_OK;
}

void io_thread_handler::begin_check() {
  // The state changes first: a check may answer before start returns.
  state_ = state_checking;
  // Made on the first run and reused by later ones.
  if (!check_)
    check_ = g_check_factory(this);
  check_->start(platform::utf16_to_utf8(job_.running_version));
}

void io_thread_handler::on_check_result(const update_info& info, int code) {
  info_ = info;
  if (code == kCheckNothing) {
    update_events::complete(kStageCheck, kNothingToApply);
    state_ = state_idle;
    return;
  }
  dll_factory::setting* settings = dll_factory::setting::GetInstance();
  const bool allow_plain_http =
      settings &&
      settings->GetNumber(kUpdateSection, kAllowPlainHttpKey, 0) == 1;
  // Comes before the name is used in a path: a name such as "../x" is refused here.
  if (!usable_update(info_, allow_plain_http)) {
    update_events::complete(kStageUpdate, kCheckFailed);
    state_ = state_idle;
    return;
  }
  // Name "2.1" with build 9 becomes "2.1.9", both the text shown to the client and the folder's
  // name.
  info_.name = version_text(info_);
  update_events::update_available(platform::utf8_to_utf16(info_.name),
                                  info_.force);
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kStepMs,
                                                       kWaitStepTimer, false);
  state_ = state_available;
}

void io_thread_handler::on_check_failure() {
  update_events::complete(kStageUpdate, kCheckFailed);
  state_ = state_idle;
}

void io_thread_handler::begin_download() {
  const std::string folder = package_folder();
  download_ = platform::make_com_object<download_task2>(p2sp_, this);
  if (!download_)
    return;
  // Made with every missing parent, each for the owner alone.
  const bool have_folder = platform::make_dir_chain(folder);
  // Without the folder, start is not called. On failure download_ keeps its object, so a later
  // recheck can try again.
  if (!have_folder || !download_->start({info_.package_url,
                                         platform::utf8_to_utf16(folder + "/"),
                                         kPackageName, info_.size})) {
    ZLOG_WARNING("zembra_update: the package download could not start" +
                 std::string(p2sp_ ? "" : " (no download service)"));
    update_events::complete(kStageUpdate, kDownloadFailed);
  }
}

// download_ is emptied before the task is asked to stop, so an end event raised during the stop no
// longer matches the current download and is ignored. While its task still runs, the old object is
// kept in deferred_ until reset.
void io_thread_handler::drop_download() {
  if (!download_)
    return;
  platform::com_ptr<download_task2> old = std::move(download_);
  old->stop_ticking();
  if (old->stop_if_running())
    old->release_task();
  else
    deferred_.push_back(old);
}

void io_thread_handler::on_download_end(download_task2* download, int32_t) {
  if (download != download_.get())
    return;
  update_events::complete(kStageUpdate, kDownloadFailed);
}

void io_thread_handler::on_download_complete(download_task2* download) {
  if (download != download_.get())
    return;
  start_install();
}

void io_thread_handler::on_download_progress(download_task2* download,
                                             uint64_t downloaded,
                                             uint32_t speed,
                                             int32_t remaining,
                                             int64_t expected) {
  if (download != download_.get())
    return;
  update_events::downloading(
      progress_text(downloaded, speed, remaining, expected));
}

void io_thread_handler::start_install() {
  // Joins the thread of an earlier completed download before it is replaced.
  end_install();
  dll_factory::setting* settings = dll_factory::setting::GetInstance();
  const uint64_t ceiling_mib =
      settings ? settings->GetNumber(kUpdateSection, kMaxUnpackKey,
                                     kDefaultUnpackCeilingMib)
               : kDefaultUnpackCeilingMib;
  // The shift turns MiB into bytes: 1 becomes 1,048,576.
  install_ = std::make_unique<InstallThread>(
      package_path(), info_.md5, static_cast<uint64_t>(info_.size),
      ceiling_mib << 20, sender_.get());
  install_->start();
  if (!install_->handle()) {
    // No thread could be made: nothing will report.
    install_.reset();
    update_events::complete(kStageUpdate, kUnpackFailed);
  }
}

void io_thread_handler::end_install() {
  if (!install_)
    return;
  // The thread may still be leaving run after its post, so its object must not go before the join.
  install_->join();
  install_.reset();
}

void io_thread_handler::shut_down() {
  end_install();
  // May add to deferred_, so reset has to come after it.
  drop_download();
  reset();
}

void io_thread_handler::reset() {
  for (auto& d : deferred_) {
    d->stop_ticking();
    d->release_task();
  }
  deferred_.clear();
}

}  // namespace zembra_update
