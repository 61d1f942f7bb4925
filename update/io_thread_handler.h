// io_thread_handler: the update controller. It runs an update on the frame
// thread, driven by frame messages (from the service object and the install
// thread), its own one-shot timers, the answer of the version check and the
// end of the package download, and raises every IZembraUpdateEvents event
// (update_events.h). A run goes:
//
//   start (200)  -> OnCheckingForUpdate, 2 s, check
//   check        -> nothing to apply: OnComplete(1, 5), idle
//                -> failed, or unusable entry: OnComplete(2, 4), idle
//                -> usable: OnUpdateAvailable, 2 s, OnWaitingToDownload,
//                   2 s, OnDownloading("..."), the package download
//   download     -> stopped or failed: OnComplete(2, 6)
//                -> complete: the install thread verifies and unpacks
//   install      -> 204: OnComplete(2, 8); 205: OnComplete(2, 9);
//                   206: OnPackageInfo
//
// A start request is taken only while idle; once downloading the controller
// stays there for the plugin's life, and only messages 202 and 203 begin the
// download again. Events of a download that is no longer the current one are
// ignored (a restart's old task ends in silence).
//
// States: 0 idle, 1 checking, 2 update available, 3 downloading.
//
// One controller per process (acquire_controller / release_controller).
//
// Thread-safety: everything runs on the frame thread, except the install
// thread, which shares only its constructor arguments and reports through
// the controller's message sender. The use count of the singleton is guarded
// by its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_io_handler.h"
#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "interfaces/peerfetch.h"
#include "update/download_task2.h"
#include "update/update_commit_handler.h"
#include "update/version_list.h"

namespace zembra_update {

class InstallThread;

// The controller's messages; 204-206 come from the install thread.
constexpr uint32_t kStartMessage = 200;    // an update_job*, owned here
constexpr uint32_t kStopMessage = 201;     // sent: stop the download
constexpr uint32_t kRecheckMessage = 202;  // restart the download
constexpr uint32_t kProxyMessage = 203;    // restart it with a new proxy

// The one-shot 2 s steps of a run.
constexpr uintptr_t kCheckStepTimer = 5;
constexpr uintptr_t kWaitStepTimer = 6;
constexpr uintptr_t kDownloadStepTimer = 7;
constexpr uint32_t kStepMs = 2000;

enum controller_state : int32_t {
  state_idle = 0,
  state_checking = 1,
  state_available = 2,
  state_downloading = 3,
};

// The package's file name in its version's folder.
inline constexpr char16_t kPackageName[] = u"zembra_upgrade.zip";

// A start request (IZembraUpdate::StartUpdate).
struct update_job {
  std::u16string program;
  std::u16string running_version;
  uint8_t flag = 0;
  std::u16string channel;
  std::u16string base_folder;
};

// Makes the controller's version check; tests replace it.
typedef std::unique_ptr<version_check> (*check_factory)(check_listener*);
// Null restores update_commit_handler.
void set_check_factory_for_testing(check_factory factory);

class io_thread_handler : public frame_client::asyn_io_handler,
                          public plugin_client::asyn_message_events,
                          public check_listener,
                          public download_listener {
 public:
  io_thread_handler();
  ~io_thread_handler() override;

  // The download service (not owned; outlives the controller's downloads).
  void set_download_service(IP2sp* service) { p2sp_ = service; }
  plugin_client::asyn_message_sender* sender() { return sender_.get(); }
  int32_t state() const { return state_; }
  void set_idle() { state_ = state_idle; }
  const update_info& info() const { return info_; }
  const update_job& job() const { return job_; }
  // The package folder and file of the chosen version (UTF-8).
  std::string package_folder() const;
  std::string package_path() const;

  // At the plugin's Uninit: waits for the install thread, lets the current
  // download go (stopping its task when it runs) and releases the deferred
  // ones.
  void shut_down();

  // asyn_message_events
  void OnMessage(uint32_t id, uintptr_t param1, uintptr_t param2) override;
  void OnDiscardMessage(uint32_t id,
                        uintptr_t param1,
                        uintptr_t param2) override;
  // timeout_handler
  HRESULT on_timer(uintptr_t timer_id) override;
  // asyn_io_handler: releases the deferred downloads.
  void reset() override;

  // check_listener
  void on_check_result(const update_info& info, int code) override;
  void on_check_failure() override;
  // download_listener
  void on_download_end(download_task2* download, int32_t code) override;
  void on_download_complete(download_task2* download) override;
  void on_download_progress(download_task2* download,
                            uint64_t downloaded,
                            uint32_t speed,
                            int32_t remaining,
                            int64_t expected) override;

 private:
  void start_run(update_job* job);
  void begin_check();
  void begin_download();
  // Message 201's work: the current download stops (now or later) and is
  // no longer current.
  void drop_download();
  void start_install();
  void end_install();

  std::unique_ptr<plugin_client::asyn_message_sender> sender_;
  update_info info_;
  update_job job_;
  platform::com_ptr<download_task2> download_;
  std::unique_ptr<InstallThread> install_;
  int32_t state_ = state_idle;
  std::vector<platform::com_ptr<download_task2>> deferred_;
  std::unique_ptr<version_check> check_;
  IP2sp* p2sp_ = nullptr;
};

// The process's controller: the first acquire makes it, each further one
// counts; the last release deletes it. Frame thread (the plugin's Init and
// Uninit).
io_thread_handler* acquire_controller();
void release_controller();

// A use of the controller while one exists, for the service's methods on
// any thread; empty when there is none.
class controller_use {
 public:
  controller_use();
  ~controller_use();
  controller_use(const controller_use&) = delete;
  controller_use& operator=(const controller_use&) = delete;
  io_thread_handler* get() const { return controller_; }
  explicit operator bool() const { return controller_ != nullptr; }
  io_thread_handler* operator->() const { return controller_; }

 private:
  io_thread_handler* controller_;
};

}  // namespace zembra_update
