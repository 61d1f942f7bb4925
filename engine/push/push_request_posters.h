// The small routines through which the engine asks the push-message manager
// for its network work: each posts one message to the network command
// object (io_thread::PostMessage), which hands messages 128 to 131 and 134
// to the manager's request handler and 132 and 133 to its banner handler,
// with the sub-type as the first parameter and the payload as the second.
//
//   routine                      code  sub-type  payload
//   post_push_allot_request      128   0         none
//   post_push_reconnect          129   2         none
//   post_push_ack(id)            134   8         new std::string(id)
//   post_banner_request          132   0         none
//   retry_banner_request         132   0         none, while retries <= 10
//   retry_banner_image_request   132   0         none, while retries <= 10
//
// A post while the network command object takes no messages (the sync
// thread is not running) is dropped; a payload it carried is freed here.
// A payload the receiver gets is the receiver's to free; one the frame
// discards goes to discard_push_message.
//
// The retry routines count first and post while the new count is at most
// 10: ten re-posts over the life of the counter, which the banner handler
// that owns it never resets.
//
// Thread-safety: the posting routines may be called from any engine thread;
// a retry counter belongs to the handler that passes it (the frame thread).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

inline constexpr uint32_t kPushAllotMessage = 128;
inline constexpr uint32_t kPushReconnectMessage = 129;
inline constexpr uint32_t kBannerMessage = 132;
inline constexpr uint32_t kPushAckMessage = 134;

inline constexpr uint32_t kBannerRetryLimit = 10;

void post_push_allot_request();
// The start of synchronisation opens the push channel: posts the allot
// request the first time it is called in the process and returns true;
// every later call posts nothing (a post that found io_thread closed still
// counts: the channel is opened once per process or not at all).
bool post_first_push_allot();
void post_push_reconnect();
// `message_id` is the id of the received push message to acknowledge.
void post_push_ack(const std::string& message_id);
void post_banner_request();
void retry_banner_request(uint32_t& retries);
void retry_banner_image_request(uint32_t& retries);

// Frees the payload of a push or banner message that was not handled (the
// acknowledgement's id text); messages without a payload need nothing.
void discard_push_message(uint32_t code, uintptr_t sub_type, void* payload);

// True when the current time, in seconds since 1970, is later than `time`.
bool push_time_reached(int64_t time);

}  // namespace engine
