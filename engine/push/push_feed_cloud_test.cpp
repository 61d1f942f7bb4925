// The notice feed and the banners end to end on the real frame against the
// test cloud: notices put in through the control API reach the store, the
// client's event and the picture folder; a banner arrives with its picture.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/asyn_io_frame/frame_client_test_util.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/core/worker_threads.h"
#include "engine/push/activities_store.h"
#include "engine/push/feed_requests.h"
#include "engine/push/push_feed_steps.h"
#include "platform/fs/whole_file.h"
#include "platform/text/utf.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/kit/eventually.h"

namespace engine {
namespace {

// The frame thread's end of the feed: io_thread's share for messages
// 130-133, as the push-message manager hands them on.
class feed_frame : public frame_client::asyn_message_handler {
 public:
  feed_frame(push_feed_results* results, uint64_t uid) : io(results, uid) {}
  // Unregistering comes before io is destroyed, since a message delivered later would reach a
  // member that is gone.
  ~feed_frame() override { unregister(); }
  // The frame carries the payload as an integer; it becomes a pointer again here, and io picks its
  // type by the code.
  void handle_message(uint32_t code, uintptr_t first, uintptr_t p) override {
    io.handle_message(code, first, reinterpret_cast<void*>(p));
  }
  // A message that is dropped undelivered still owns its heap copy, which is freed here by code.
  void discard_message(uint32_t code, uintptr_t first, uintptr_t p) override {
    discard_feed_payload(code, first, reinterpret_cast<void*>(p));
  }
  push_feed_io io;
};

// The manager's links: messages to the frame, events counted.
class cloud_links : public push_feed_links {
 public:
  // When posting fails no receiver will take the payload over, so it is freed here instead of
  // leaking.
  void post_io_message(uint32_t code, uintptr_t first, void* p) override {
    if (FAILED(
            frame->post_message(code, first, reinterpret_cast<uintptr_t>(p))))
      discard_feed_payload(code, first, p);
  }
  // The test thread polls this count while the feed's steps raise it on another thread, hence the
  // lock.
  void notify_activities_update() override {
    std::lock_guard<std::mutex> g(lock);
    ++updates;
  }
  void notify_banner_info(std::unique_ptr<banner_set> b) override {
    std::lock_guard<std::mutex> g(lock);
    banners = std::move(b);
  }
  // The set is freed on return; these tests look into the store directly.
  void notify_stored_activities(std::unique_ptr<activity_record_set>) override {
  }
  activities_store* store() override { return store_ptr; }

  int update_count() {
    std::lock_guard<std::mutex> g(lock);
    return updates;
  }

  // Not owned. It is set once the handler exists and has to stay valid until the engine threads
  // have stopped.
  feed_frame* frame = nullptr;
  activities_store* store_ptr = nullptr;
  std::mutex lock;
  int updates = 0;                       // guarded
  std::unique_ptr<banner_set> banners;  // guarded
};

class PushFeedCloudTest : public frame_client::frame_client_test::hosted_frame {
 protected:
  // The settings are written before the engine threads and the feed handler exist, so the first
  // request already goes to the local test cloud.
  void SetUp() override {
    hosted_frame::SetUp();
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ISetting* s = dll_factory::BaseComFactory::GetInstance()->GetSetting();
    setting_view::set_string(s, "ssl", "ca_file", cloud_.ca_file());
    setting_view::set_int64(s, setting_name::kPlexa, "https_port",
                            cloud_.https_port());
    setting_view::set_string(s, setting_name::kPlexa, kNoticesServerKey,
                             "127.0.0.1");
    setting_view::set_int64(s, setting_name::kPlexa, kNoticesPortKey,
                            cloud_.http_port());
    // An empty proxy setting keeps the machine's own proxy out of the requests to 127.0.0.1.
    frame_client::set_proxy_info_for_testing(frame_client::proxy_info());
    ASSERT_TRUE(start_engine_threads());
    store_.set_folder(platform::utf8_to_utf16((dir_ / "db").string()));
    store_.set_picture_folder_for_testing((dir_ / "imgs").string());
    // The handler is created on the frame thread, where TearDown also destroys it. This call has
    // to be complete before frame_.get() is read below. Store and handler are given the same
    // picture folder.
    on_frame([this] {
      frame_ = std::make_unique<feed_frame>(&steps_, kUser);
      frame_->io.set_picture_folder_for_testing((dir_ / "imgs").string());
    });
    links_.frame = frame_.get();
    links_.store_ptr = &store_;
  }
  // The order matters. The handler stops first, then the sync tasks already queued run out while
  // the store and the handler still exist, then the threads end. Only after that is the handler
  // destroyed, because links_ points to it.
  void TearDown() override {
    on_frame([this] { frame_->io.stop(); });
    flush_sync();
    stop_engine_threads();
    on_frame([this] { frame_.reset(); });
    hosted_frame::TearDown();
  }
  // Returns before fn has run, so the tests wait for its effects by polling.
  void on_sync(std::function<void()> fn) {
    ASSERT_TRUE(sync_thread::PostTask(FROM_HERE, std::move(fn)));
  }
  // Runs fn on the sync thread and waits until it returned.
  void run_on_sync(std::function<void()> fn) {
    // Wraps a function as a waitable task. As the caller blocks until it has run, fn may capture
    // the caller's locals by reference, which stored() does.
    struct task : WaitableTask {
      explicit task(std::function<void()> f) : fn(std::move(f)) {}
      void Run() override { fn(); }
      std::function<void()> fn;
    };
    sync_thread::RunWaitableTask(FROM_HERE,
                                 std::make_unique<task>(std::move(fn)));
  }
  // An empty task that is waited for: sync tasks queued earlier have run by the time it returns,
  // but not replies still on their way.
  void flush_sync() {
    run_on_sync([] {});
  }
  void control(const std::string& target, const nlohmann::json& body) {
    cloud_testing::http_reply r = cloud_.control("POST", target, body.dump());
    ASSERT_EQ(r.status, 200) << target << " " << r.body;
  }
  std::string img_url(const std::string& name) {
    return "http://127.0.0.1:" + std::to_string(cloud_.http_port()) + "/img/" +
           name;
  }
  // Reads the store on the sync thread, where the feed's steps use it too. The key has two
  // underscores, as in news__1, while the picture file news_1.png has one.
  bool stored(const std::string& key) {
    bool found = false;
    activity_paging_map paging;
    std::vector<notification_image_req> images;
    std::vector<stored_notice> notices;
    run_on_sync([&] { store_.load_all(paging, images, &notices, true); });
    for (const stored_notice& n : notices)
      found |= activities_store::notice_key(n.notice.type, n.id) == key;
    return found;
  }

  static constexpr uint64_t kUser = 4242;
  cloud_testing::test_cloud cloud_;
  activities_store store_;
  cloud_links links_;
  // Declared after links_ and so destroyed before it, which keeps the pointer it holds valid
  // throughout its life.
  push_feed_steps steps_{&links_};
  std::unique_ptr<feed_frame> frame_;
};

TEST_F(PushFeedCloudTest, ANewNoticeAppearsInTheFeed) {
  ASSERT_TRUE(cloud_.put_content("img/n1.png", "PNG-ONE"));
  // The user must be the one the handler asks for, and the expiry in 2099 keeps the notice
  // current.
  control("/ctl/notices", {{"user_id", kUser},
                           {"notices",
                            {{{"id", 1},
                              {"type", "news"},
                              {"title", "hello"},
                              {"expired_at", "2099-01-01 00:00:00"},
                              {"img_url", img_url("n1.png")}}}}});
  on_sync([this] { steps_.load_activities(); });
  ASSERT_TRUE(test_kit::eventually([&] { return links_.update_count() == 1; }));
  // The picture is fetched by a request of its own, so its arrival is waited for separately from
  // the update event.
  const std::filesystem::path picture = dir_ / "imgs" / "news_1.png";
  ASSERT_TRUE(
      test_kit::eventually([&] { return std::filesystem::exists(picture); }));
  std::string bytes;
  ASSERT_TRUE(platform::read_whole_file(picture.string(), &bytes));
  EXPECT_EQ(bytes, "PNG-ONE");

  // A notice added later arrives with the next look for newer ones.
  control("/ctl/notices", {{"user_id", kUser},
                           {"notices",
                            {{{"id", 2},
                              {"type", "news"},
                              {"title", "second"},
                              {"expired_at", "2099-01-01 00:00:00"},
                              {"img_url", img_url("missing.png")}}}}});
  // No older page is left for this type, so the request has to be forced; it then asks for notices
  // newer than id 1.
  on_sync([this] { steps_.request_activities(true); });
  ASSERT_TRUE(test_kit::eventually([&] { return links_.update_count() == 2; }));
  EXPECT_TRUE(stored("news__1"));
  // The picture of this notice was never put on the cloud, which shows that a picture that cannot
  // be fetched does not keep its notice out of the store.
  EXPECT_TRUE(stored("news__2"));

  // The feed rests once nothing is left to page: the requests the cloud
  // saw are the two pages, no more.
  flush_sync();
  const nlohmann::json log =
      nlohmann::json::parse(cloud_.control("GET", "/ctl/log").body);
  std::vector<std::string> pages;
  for (const auto& e : log["entries"]) {
    const std::string target = e["target"];
    // Matching at position 0 only leaves the picture and control requests out of the list.
    if (target.rfind("/notifications.json", 0) == 0)
      pages.push_back(target);
  }
  // The first request has no type, as no notice is known yet. The second continues from the
  // largest id seen, 1.
  EXPECT_EQ(pages, (std::vector<std::string>{
                       "/notifications.json?uid=4242",
                       "/notifications.json?uid=4242&id=1&type=news"
                       "&fetch_more=new"}));
}

TEST_F(PushFeedCloudTest, BannerArrivesWithItsPicture) {
  ASSERT_TRUE(cloud_.put_content("img/b.png", "BANNER"));
  // The end time 4102444800 is the start of 2100 in UTC, so the banner is still running.
  control("/ctl/banners", {{"banners",
                            {{{"id", 3},
                              {"name", "spring"},
                              {"stoped_at", 4102444800LL},
                              {"images", {{{"url", img_url("b.png")}}}}}}}});
  on_sync([this] { steps_.request_banner_info(); });
  // The lock is taken anew for each poll and released in between, or the notification could never
  // store its banners.
  ASSERT_TRUE(test_kit::eventually([&] {
    std::lock_guard<std::mutex> g(links_.lock);
    return links_.banners != nullptr;
  }));
  std::lock_guard<std::mutex> g(links_.lock);
  ASSERT_EQ(links_.banners->items.size(), 1u);
  EXPECT_EQ(links_.banners->items[0].name, "spring");
  // The bytes are already there when the event arrives, so the banner is announced only after its
  // download.
  EXPECT_EQ(links_.banners->items[0].image_data, "BANNER");
  // The default is jpg, and the bytes are no real picture, so png cannot have been recognised from
  // their content.
  EXPECT_EQ(links_.banners->items[0].image_format, "png");
}

}  // namespace
}  // namespace engine
