// The notifications service end to end: plexa.so and notifications.so
// loaded by the real host against the test cloud. After the sign-in an
// activity message on the push channel makes the engine ask the service
// for its item; the service fetches it over verified TLS, writes
// "json.dat" in the engine's configuration folder and tells the advised
// sink where it is.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/notifications.h"
#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

class ready_texts : public platform::com_object_root<INotificationsEvents> {
 public:
  HRESULT OnNotificationsReady(BSTR text) override {
    std::lock_guard<std::mutex> hold(lock_);
    texts_.push_back(platform::utf16_to_utf8(
        std::u16string(text, text ? SysStringLen(text) : 0)));
    changed_.notify_all();
    return S_OK;
  }
  HRESULT OnGetIncrementalData(int32_t, int32_t, int32_t) override {
    return S_OK;
  }
  // The first text, waiting up to `ms` for one; empty when none came.
  std::string wait_first(int ms) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::milliseconds(ms),
                      [&] { return !texts_.empty(); });
    return texts_.empty() ? std::string() : texts_.front();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;
};

class NotificationsE2e : public plexa_fixture {
 protected:
  void TearDown() override {
    if (service_) {
      service_->Unadvise(sink_.get());
      service_.reset();
    }
    plexa_fixture::TearDown();
  }

  platform::com_ptr<INotifications> service_;
  platform::com_ptr<ready_texts> sink_ =
      platform::make_com_object<ready_texts>();
};

TEST_F(NotificationsE2e, ActivityPushFetchesTheItemAndAnnouncesJsonDat) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const auto items = cloud_.control(
      "POST", "/ctl/items",
      R"({"items":[{"type":"activity","id":4321,"title":"Hello \"you\"",)"
      R"("body":"line1\nline2","created_at":)" +
          std::to_string(now - 100) + R"(,"sended_at":)" +
          std::to_string(now - 60) + R"(,"expired_at":)" +
          std::to_string(now + 86400) +
          R"(,"h5_url":"http://127.0.0.1/a","img_url":""}]})");
  ASSERT_EQ(items.status, 200) << items.body;

  ASSERT_NO_FATAL_FAILURE(start_engine());
  // The engine loaded the service when it started; the client's side
  // advises its sink the same way.
  ASSERT_EQ(host_->host()->QueryService(SID_Notifications,
                                        service_.put_void()),
            S_OK);
  ASSERT_EQ(service_->Advise(sink_.get()), S_OK);
  ASSERT_NO_FATAL_FAILURE(start_sync());

  const std::string uid = std::to_string(cloud_ctl_.user_id());
  const auto pushed = cloud_.control(
      "POST", "/ctl/push",
      R"({"user_id":)" + uid +
          R"(,"type":30001,"m_title":"t","m_url":"zembra://activity?id=4321&from=push"})");
  ASSERT_EQ(pushed.status, 200) << pushed.body;

  const std::string text = sink_->wait_first(kWaitMs);
  EXPECT_EQ(text, "|config_path = " + config_dir().string())
      << request_dump();
  ASSERT_TRUE(cloud_.wait_for_log("/notifications/item.json?uid=" + uid +
                                  "&type=activity&id=4321"))
      << request_dump();

  std::string file;
  ASSERT_TRUE(
      platform::read_whole_file((config_dir() / "json.dat").string(), &file));
  EXPECT_EQ(file.rfind(uid + "|{\n\t\"platform\" : \"windows\",", 0), 0u)
      << file;
  EXPECT_NE(file.find("\t\t\t\"msgid\" : 4321,\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\"title\" : \"Hello \\\"you\\\"\""), std::string::npos)
      << file;
  EXPECT_NE(file.find("\"content\" : \"line1\\nline2\""), std::string::npos)
      << file;
  // The history the pop-up program shares was created, compacted, and is
  // the owner's alone.
  EXPECT_TRUE(fs::exists(config_dir() / "pmsg.dat"));
  EXPECT_EQ(fs::status(config_dir() / "json.dat").permissions() &
                fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace

}  // namespace e2e
