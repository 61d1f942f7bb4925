/*
 * Hands push and banner work to the network command object as messages, so a caller returns
 * without waiting for it. Only the acknowledgement carries a heap payload, and its ownership
 * passes with a successful post.
 */
#include "engine/push/push_request_posters.h"

#include <atomic>

#include "engine/network/io_thread.h"
#include "platform/base/clock.h"

namespace engine {

namespace {

constexpr uintptr_t kAllotSubType = 0;
constexpr uintptr_t kReconnectSubType = 2;
constexpr uintptr_t kAckSubType = 8;
constexpr uintptr_t kBannerListSubType = 0;

// The count stops at UINT32_MAX, since wrapping to 0 would start the posts again. A count of 9
// becomes 10 and posts; 10 becomes 11 and does not.
void retry_banner(uint32_t& retries) {
  if (retries < UINT32_MAX)
    ++retries;
  if (retries <= kBannerRetryLimit)
    post_banner_request();
}

}  // namespace

void post_push_allot_request() {
  io_thread::PostMessage(kPushAllotMessage, kAllotSubType, nullptr);
}

bool post_first_push_allot() {
  static std::atomic<bool> posted{false};
  // The exchange tests and claims in one step, so two threads racing here cannot both post.
  if (posted.exchange(true))
    return false;
  post_push_allot_request();
  return true;
}

void post_push_reconnect() {
  io_thread::PostMessage(kPushReconnectMessage, kReconnectSubType, nullptr);
}

void post_push_ack(const std::string& message_id) {
  auto* text = new std::string(message_id);
  // After a successful post the receiver may already have freed the text, so it is touched only on
  // failure.
  if (FAILED(io_thread::PostMessage(kPushAckMessage, kAckSubType, text)))
    delete text;
}

void post_banner_request() {
  io_thread::PostMessage(kBannerMessage, kBannerListSubType, nullptr);
}

void retry_banner_request(uint32_t& retries) {
  retry_banner(retries);
}

void retry_banner_image_request(uint32_t& retries) {
  retry_banner(retries);
}

void discard_push_message(uint32_t code, uintptr_t sub_type, void* payload) {
  if (code == kPushAckMessage && sub_type == kAckSubType)
    delete static_cast<std::string*>(payload);
}

bool push_time_reached(int64_t time) {
  const int64_t now_s = platform::current_clock().wall_time_us() / 1000000;
  return now_s > time;
}

}  // namespace engine
