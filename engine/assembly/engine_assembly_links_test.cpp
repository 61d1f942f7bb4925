// The running engine talks through the assembly's own links only: once the
// plug-in has installed the assembly and the sync thread has started (its
// start hook joins the sync-thread parts, as CPlexa's hook does), no part
// holds a neutral object or a test's double, and removing the assembly
// gives every seam back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/assembly/engine_assembly.h"
#include "engine/assembly/engine_command_results.h"
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_download_links.h"
#include "engine/assembly/engine_io_thread_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/engine_selsync_links.h"
#include "engine/assembly/engine_usb_import.h"
#include "engine/core/worker_threads.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/download/download_task_manager.h"
#include "engine/facade/plexa_links.h"
#include "engine/network/io_thread_links.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/selsync/cloud_oper.h"
#include "engine/test/frame_env.h"
#include "engine/test/sync_thread_call.h"
#include "engine/update/update_agent.h"
#include "engine/usb_import/usb_import_links.h"
#include "interfaces/notifications.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/text/utf.h"
#include "platform/base/at_exit.h"
#include "platform/fs/test_folder_test_util.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// What CPlexa's hooks do at the sync thread's start and end.
class plexa_hooks : public sync_thread_hooks {
 public:
  void on_start() override { get_plexa_links().dispatcher_start(); }
  void on_stop() override {
    get_plexa_links().hash_pool_stop();
    get_plexa_links().dispatcher_stop();
  }
};

// The dynamic type of `object` is exactly T (not a neutral base, not a
// double derived from it).
template <class T, class U>
::testing::AssertionResult is_exactly(U* object, const char* seam) {
  if (!object)
    return ::testing::AssertionFailure() << seam << ": none installed";
  if (typeid(*object) != typeid(T))
    return ::testing::AssertionFailure()
           << seam << ": " << typeid(*object).name() << ", not "
           << typeid(T).name();
  return ::testing::AssertionSuccess();
}

class EngineAssemblyLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pipe server starts with the dispatcher: its socket goes in a
    // runtime folder of this test's own.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_runtime_ = old != nullptr;
    old_runtime_ = old ? old : "";
    const fs::path run = fresh_test_folder() / "run";
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  }
  void TearDown() override {
    if (had_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

 private:
  bool had_runtime_ = false;
  std::string old_runtime_;

 protected:
  // The plug-in's factory and frame, as the host gives them: the
  // dispatcher's start makes the engine-wide upload limit through the
  // frame.
  engine_test::frame_env env_;
};

TEST_F(EngineAssemblyLinks, EveryJoinedSeamHoldsTheEnginesOwnLinks) {
  platform::at_exit_list exits;  // the engine object's, for the singletons
  engine_assembly::install();
  ASSERT_TRUE(engine_assembly::installed());
  EXPECT_TRUE(is_exactly<engine_plexa_links>(&get_plexa_links(), "plexa"));
  EXPECT_TRUE(
      is_exactly<engine_io_thread_links>(&get_io_thread_links(), "io_thread"));
  EXPECT_TRUE(is_exactly<engine_command_results>(
      get_sync_command_links().dispatcher, "sync commands"));
  EXPECT_TRUE(is_exactly<engine_usb_import_links>(&get_usb_import_links(),
                                                  "photo import"));
  engine_assembly::join_engine();
  EXPECT_EQ(get_sync_command_links().updates, update_agent::GetInstance());

  plexa_hooks hooks;
  set_sync_thread_hooks(&hooks);
  ASSERT_TRUE(start_engine_threads());
  dispatcher_links* dispatcher = nullptr;
  const bool ran = engine_test::run_on_sync_thread([&dispatcher] {
    dispatcher = &sync_dispatcher::GetInstance()->links();
    EXPECT_TRUE(is_exactly<engine_dispatcher_links>(dispatcher, "dispatcher"));
    EXPECT_TRUE(is_exactly<engine_download_links>(
        &download_task_manager::GetInstance()->links(), "download queue"));
    EXPECT_TRUE(is_exactly<engine_selsync_links>(
        &cloud_oper::GetInstance()->links(), "selective sync"));
  });
  ASSERT_TRUE(ran);
  // The overlay states reach the pipe server the dispatcher's start made
  // (the neutral links answer "untouched" for every path).
  dispatcher->queue_icon_state(server_path(u"/a.txt"), 0x02);
  EXPECT_TRUE(test_kit::eventually(
      [&] { return dispatcher->path_state(u"/a.txt") == 0x02; }, 60000));
  EXPECT_EQ(dispatcher->path_state(u"/b.txt"), 1);
  stop_engine_threads();
  set_sync_thread_hooks(nullptr);

  engine_assembly::remove();
  EXPECT_FALSE(engine_assembly::installed());
  EXPECT_EQ(dynamic_cast<engine_plexa_links*>(&get_plexa_links()), nullptr);
  EXPECT_EQ(dynamic_cast<engine_usb_import_links*>(&get_usb_import_links()),
            nullptr);
  // The sync thread's end hook gave selective sync its standalone links.
  EXPECT_EQ(
      dynamic_cast<engine_selsync_links*>(&cloud_oper::GetInstance()->links()),
      nullptr);
  EXPECT_EQ(get_sync_command_links().dispatcher, nullptr);
}

// The service as the host hands it over: every call as a line.
class recording_notifications
    : public platform::com_object_root<INotifications> {
 public:
  HRESULT Advise(INotificationsEvents*) override { return E_NOTIMPL; }
  HRESULT Unadvise(INotificationsEvents*) override { return E_NOTIMPL; }
  HRESULT SetUserInfo(int32_t, const char* user, int32_t, const char* second,
                      BSTR folder) override {
    calls.push_back(std::string("user ") + user + " " + second + " " +
                    platform::utf16_to_utf8(
                        std::u16string(folder, SysStringLen(folder))));
    return S_OK;
  }
  HRESULT Reserved() override { return S_OK; }
  HRESULT Start() override { return S_OK; }
  HRESULT FetchNotification(int32_t, const char* type, uint32_t low,
                            uint32_t high) override {
    calls.push_back(std::string("fetch ") + type + " " + std::to_string(low) +
                    " " + std::to_string(high));
    return S_OK;
  }
  HRESULT SetServer(int32_t, const char* host, int32_t port) override {
    calls.push_back(std::string("server ") + host + " " +
                    std::to_string(port));
    return S_OK;
  }
  std::vector<std::string> calls;
};

TEST_F(EngineAssemblyLinks, NoticeRequestsReachTheNotificationsService) {
  engine_assembly::install();
  io_thread_links& io = get_io_thread_links();
  EXPECT_FALSE(io.has_notifications());
  io.notifications_fetch("activity", 3, false);  // nowhere to go: dropped

  auto service = platform::make_com_object<recording_notifications>();
  get_plexa_links().set_io_thread_services(nullptr, service.get(), nullptr);
  ASSERT_TRUE(io.has_notifications());
  io.notifications_set_user_info("77", "0a0b", u"/cfg/dir");
  io.notifications_set_server("127.0.0.1", 80);
  // The engine's HTTPS switch is not an id: the high half stays 0.
  io.notifications_fetch("activity", -2, true);
  EXPECT_EQ(service->calls,
            (std::vector<std::string>{"user 77 0a0b /cfg/dir",
                                      "server 127.0.0.1 80",
                                      "fetch activity 4294967294 0"}));

  // The links hold one reference until the assembly goes.
  EXPECT_EQ(service->AddRef(), 3u);
  service->Release();
  engine_assembly::remove();
  EXPECT_EQ(service->AddRef(), 2u);
  service->Release();
}

}  // namespace

}  // namespace engine
