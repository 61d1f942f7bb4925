// The push-message request posters against a recording network command
// object on the tests' manual frame.
#include "engine/push/push_request_posters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "engine/network/io_thread.h"
#include "engine/test/frame_env.h"

namespace engine {

namespace {

// Takes the messages as the network command object would, keeping a copy
// of each payload text and freeing it.
class push_recorder : public frame_client::asyn_message_handler {
 public:
  ~push_recorder() override { unregister(); }
  struct message {
    uint32_t code;
    uintptr_t sub_type;
    bool has_payload;
    std::string text;
  };
  void handle_message(uint32_t code, uintptr_t sub, uintptr_t p2) override {
    std::unique_ptr<std::string> text;
    if (code == kPushAckMessage)
      text.reset(reinterpret_cast<std::string*>(p2));
    messages.push_back({code, sub, p2 != 0, text ? *text : std::string()});
  }
  void discard_message(uint32_t code, uintptr_t sub, uintptr_t p2) override {
    ++discarded;
    discard_push_message(code, sub, reinterpret_cast<void*>(p2));
  }
  std::vector<message> messages;
  int discarded = 0;
};

class PushRequestPosters : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder_ = std::make_unique<push_recorder>();
    io_thread::set_message_entry(recorder_.get());
  }
  void TearDown() override {
    io_thread::set_message_entry(nullptr);
    recorder_.reset();
  }
  std::vector<push_recorder::message> delivered() {
    env_.frame().run_until_idle();
    return recorder_->messages;
  }

  engine_test::frame_env env_;
  std::unique_ptr<push_recorder> recorder_;
};

TEST_F(PushRequestPosters, EachPostsItsCodeAndSubType) {
  const struct {
    const char* name;
    std::function<void()> post;
    uint32_t code;
    uintptr_t sub_type;
    const char* text;  // null: no payload
  } rows[] = {
      {"allot", post_push_allot_request, 128, 0, nullptr},
      {"reconnect", post_push_reconnect, 129, 2, nullptr},
      {"ack", [] { post_push_ack("msg-7f3a"); }, 134, 8, "msg-7f3a"},
      {"ack empty", [] { post_push_ack(""); }, 134, 8, ""},
      {"banner", post_banner_request, 132, 0, nullptr},
  };
  for (const auto& r : rows) {
    recorder_->messages.clear();
    r.post();
    const auto got = delivered();
    ASSERT_EQ(got.size(), 1u) << r.name;
    EXPECT_EQ(got[0].code, r.code) << r.name;
    EXPECT_EQ(got[0].sub_type, r.sub_type) << r.name;
    EXPECT_EQ(got[0].has_payload, r.text != nullptr) << r.name;
    if (r.text) {
      EXPECT_EQ(got[0].text, r.text) << r.name;
    }
  }
}

TEST_F(PushRequestPosters, FirstStartOfSyncOpensTheChannelOnce) {
  EXPECT_TRUE(post_first_push_allot());
  EXPECT_FALSE(post_first_push_allot());
  EXPECT_FALSE(post_first_push_allot());
  const auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, 128u);
  EXPECT_EQ(got[0].sub_type, 0u);
}

// The payload of a post that goes nowhere is freed (the leak checker of the
// sanitizer build sees any that is not).
TEST_F(PushRequestPosters, APayloadThatIsNotHandledIsFreed) {
  io_thread::set_message_entry(nullptr);
  post_push_ack("dropped");
  post_push_allot_request();
  io_thread::set_message_entry(recorder_.get());

  post_push_ack("queued");
  post_push_reconnect();
  // The receiver goes before the frame delivers: the frame discards.
  io_thread::set_message_entry(nullptr);
  recorder_->unregister();
  EXPECT_EQ(recorder_->discarded, 2);
  EXPECT_TRUE(delivered().empty());
}

TEST_F(PushRequestPosters, BannerRetriesStopAfterTen) {
  for (auto retry : {&retry_banner_request, &retry_banner_image_request}) {
    recorder_->messages.clear();
    uint32_t retries = 0;
    for (int i = 0; i < 10; ++i)
      retry(retries);
    EXPECT_EQ(delivered().size(), 10u);
    retry(retries);  // the eleventh
    retry(retries);
    const auto got = delivered();
    EXPECT_EQ(got.size(), 10u);
    EXPECT_EQ(retries, 12u);
    for (const auto& m : got) {
      EXPECT_EQ(m.code, kBannerMessage);
      EXPECT_EQ(m.sub_type, 0u);
    }
  }
  // Each counter is its own: a fresh one posts again.
  recorder_->messages.clear();
  uint32_t image_retries = 0;
  retry_banner_image_request(image_retries);
  EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(PushRequestPosters, TimeIsReachedOnlyAfterTheGivenSecond) {
  // 2024-01-01 00:00:00.5 UTC.
  env_.clock().set_wall_time_us(int64_t{1704067200} * 1000000 + 500000);
  EXPECT_FALSE(push_time_reached(1704067200));
  EXPECT_TRUE(push_time_reached(1704067199));
  EXPECT_FALSE(push_time_reached(1704067201));
  EXPECT_TRUE(push_time_reached(0));
}

}  // namespace

}  // namespace engine
