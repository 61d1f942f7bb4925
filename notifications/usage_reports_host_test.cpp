// The usage reports through the real host: surfload.so and framework.so
// with the recording statistics plugin (tests/kit) as stat.so. The plugin
// entry runs on the host's frame thread; the dormant push and user-group
// exchanges are answered by the test through their reply hooks, as the
// network would. The records are made by the host, found through its
// service table and arrive, with every field, on the frame thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/com_utility/setter.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/host_test_util.h"
#include "notifications/CDownloadLibPlugin.h"
#include "notifications/CMessageDispatcher.h"
#include "notifications/exchange_handlers.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"

namespace notifications {

namespace {

namespace fs = std::filesystem;

// Runs the std::function<void()> whose address a frame message carries.
class message_runner : public platform::com_object_root<IAsynMessageEvents> {
 public:
  HRESULT OnMessage(uint32_t, uintptr_t first, uintptr_t) override {
    (*reinterpret_cast<std::function<void()>*>(first))();
    return S_OK;
  }
  HRESULT OnMessageDiscarded(uint32_t, uintptr_t, uintptr_t) override {
    return S_OK;
  }
};

void answer(plugin_client::cmd_http_data_handler* h, const std::string& body) {
  h->handle_response(reinterpret_cast<const uint8_t*>(body.data()),
                     static_cast<uint32_t>(body.size()));
}

TEST(NotificationsUsageReports, ArriveAtTheHostsStatisticsServiceOnTheFrame) {
  const fs::path dir = fresh_test_folder();
  fs::create_directories(dir / "base");
  fs::create_directories(dir / "cfg");
  const fs::path bin = std::getenv("ZEMBRA_BIN_DIR");
  for (const char* m : {"surfload.so", "framework.so"})
    fs::create_symlink(bin / m, dir / m);
  fs::create_symlink(
      bin.parent_path() / "tests" / "recording_modules" / "stat.so",
      dir / "stat.so");
  platform::module_handle module = nullptr;
  platform::com_ptr<IDownloadLib> host;
  ASSERT_NO_FATAL_FAILURE(dll_factory::start_host(dir, &module, &host));

  std::string records_dir;
  {
    platform::com_ptr<ISetting> setting;
    ASSERT_EQ(host->QueryService(SID_Setting, setting.put_void()), S_OK);
    CStringSetter setter(records_dir);
    setting_view::get_string(setting.get(), setting_name::kProfiles,
                             setting_name::kUserDataDir, &setter);
  }
  platform::com_ptr<IAsynFrame> frame;
  ASSERT_EQ(host->QueryService(SID_AsynFrame, frame.put_void()), S_OK);
  auto runner = platform::make_com_object<message_runner>();
  ASSERT_EQ(frame->AdviseMessage(runner.get()), S_OK);
  auto on_frame = [&](std::function<void()> fn) {
    EXPECT_EQ(frame->SendMessage(runner.get(), 1,
                                 reinterpret_cast<uintptr_t>(&fn), 0),
              S_OK);
  };

  auto plugin = platform::make_com_object<CDownloadLibPlugin>();
  on_frame([&] {
    ASSERT_EQ(plugin->Init(host.get()), S_OK);
    CMessageDispatcher* d = CMessageDispatcher::Peek();
    ASSERT_NE(d, nullptr);
    d->SetUserInfo("1234", "ab",
                   platform::utf8_to_utf16((dir / "cfg").string()));
    // A user-group reply starts a push cycle over one attribute; its push
    // reply ends the cycle with one message: the cycle report.
    answer(cmd_user_group_handler::GetInstance(),
           R"({"ERRNO":"0","ATTRIBUTE":["a"]})");
    answer(cmd_push_msg_handler::GetInstance(),
           R"({"platform":"windows","message":[{"msgid":21,"starttime":1,)"
           R"("endtime":4102444800}]})");
    // The user-group timer: the start report, the first time only.
    d->on_timer(CMessageDispatcher::kUserGroupTimer);
    d->on_timer(CMessageDispatcher::kUserGroupTimer);
  });
  on_frame([&] { EXPECT_EQ(plugin->Uninit(), S_OK); });
  EXPECT_EQ(frame->UnadviseMessage(runner.get()), S_OK);
  frame.reset();
  EXPECT_EQ(host->Uninit(), S_OK);
  host.reset();
  platform::free_module(module);

  std::string records, encoded;
  ASSERT_TRUE(platform::read_whole_file(records_dir + "stat_records.txt",
                                        &records));
  // Named records leave with their name as event and their members as
  // properties.
  EXPECT_EQ(records,
            "notifications|notifications_st_1|1234|frame\n"
            "notifications|notifications_st_1|1234|frame\n");
  ASSERT_TRUE(platform::read_whole_file(records_dir + "stat_encoded.txt",
                                        &encoded));
  EXPECT_EQ(encoded,
            "d5:34101i1e5:34104i1e5:event18:notifications_st_1"
            "4:name18:notifications_st_1"
            "10:properties54:{\n\t\"34101\" : \"1\",\n\t\"34104\" : \"1\",\n"
            "\t\"userid\" : \"1234\"\n}"
            "6:userid4:1234e\n"
            "d5:event18:notifications_st_14:name18:notifications_st_1"
            "26:notification_start_get_msg26:notification_start_get_msg"
            "10:properties84:{\n\t\"notification_start_get_msg\" : "
            "\"notification_start_get_msg\",\n\t\"userid\" : \"1234\"\n}"
            "6:userid4:1234e\n");
  EXPECT_TRUE(fs::exists(dir / "cfg" / "json.dat"));
}

}  // namespace

}  // namespace notifications
