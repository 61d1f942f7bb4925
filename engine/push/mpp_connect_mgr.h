// mpp_connect_mgr: the engine's push channel, and the owner of the requests
// of the notice feed, its pictures and the banners.
//
// The channel is a chain of plain requests (push_msg_mpp_handlers.h): an
// allot request names a push server and hands out a token, a long-polling
// connect request to that server returns when messages wait, and each
// delivered message is acknowledged before the next connect request goes
// out. A type-1 message from another session makes the dispatcher ping the
// sync server at once; a message carrying an activity link makes the
// notifications service fetch that notice (io_thread message 136).
//
// The manager never touches the network itself: it posts numbered messages
// to io_thread (128 allot, 129 connect, 134 acknowledge, and 130 to 133 for
// the feed, pictures and banners), io_thread hands them back on the frame
// thread (on_request_message / on_banner_message), and the handlers report
// their outcomes as tasks posted to the sync thread, where the counters and
// the two timers live.
//
//   auto& mgr = mpp_connect_mgr::GetInstance();
//   mgr.start();                     // frame thread, at engine start
//   post_push_allot_request();       // first start of synchronisation
//
// Retries: an allot failure waits allot_backoff seconds, doubled before each
// wait and wrapped to 2 past 20 (4, 8, 16, 2, ...); a connect failure waits
// 4 to 13 seconds (pseudo-random) and every third one since the last
// re-allot asks for a new allot instead of reconnecting.
//
// Thread-safety: nothing is locked; each field belongs to one thread (frame:
// the handler pointers and start/stop/on_*_message/on_allot_success; sync:
// counters, timers and the feed state). Work crosses threads only as posted
// messages and tasks whose payload passes to the receiver. The one
// cross-thread read is whether an acknowledgement handler exists (an atomic
// set once on the frame thread before the first delivery).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base/task.h"

namespace engine {

class push_msg_mpp_allot_handler;
class push_msg_mpp_connect_handler;
class push_msg_mpp_ack_handler;
struct mpp_connect_resp;

// Feed, picture and banner handlers and records (their own sources).
class push_msg_activities_handler;
class get_notification_image_handler;
class get_banner_info_handler;
class get_banner_image_handler;
struct activities_resp_info;
struct activities_req_params;
struct notification_image_req;
struct get_banner_resp;

// The two one-shot timers of the channel.
enum class push_timer { connect_timer, allot_timer };

// What the manager reaches outside itself. The neutral object posts to the
// real io_thread and sync thread, runs its timers on the sync thread's
// loop and reads the process-wide account record; it pings nothing (the
// dispatcher installs that). Tests install a recording object.
class push_links {
 public:
  virtual ~push_links();
  // io_thread::PostMessage; false when nothing was posted (a payload then
  // stays the caller's).
  virtual bool post_message(uint32_t code, uintptr_t first, void* payload);
  // sync_thread::PostTask; false when the task was not taken.
  virtual bool post_task(platform::closure task);
  // Sync thread: starts `which` with `delay_ms` unless it runs; `fire` runs
  // on the sync thread when it falls due.
  virtual void start_timer(push_timer which,
                           uint32_t delay_ms,
                           platform::closure fire);
  virtual bool timer_running(push_timer which);
  // The account's user id (0 until an account is known) and the session of
  // the current sync-server log-in (raw bytes).
  virtual uint64_t user_id();
  virtual std::string session();
  // The dispatcher sends its sync-server ping at once (sync thread).
  virtual void ping_now();
};

// Payload of io_thread message 136 is io_thread's notification_request;
// the activity link a message must carry to be acted on starts with this.
inline constexpr char kActivityLinkPrefix[] = "zembra://activity?";

class mpp_connect_mgr {
 public:
  // Message codes and first parameters exchanged with io_thread.
  enum : uint32_t {
    kAllotCode = 128,
    kConnectCode = 129,
    kActivitiesCode = 130,
    kImageCode = 131,
    kBannerListCode = 132,
    kBannerImageCode = 133,
    kAckCode = 134,
    kNotificationCode = 136,
  };
  enum : uintptr_t {
    kAllotKind = 0,
    kConnectKind = 2,
    kActivitiesKind = 4,
    kImageKind = 6,
    kAckKind = 8,
  };
  static constexpr int32_t kInitialAllotBackoff = 2;
  static constexpr int32_t kMaxAllotBackoff = 20;
  static constexpr int32_t kConnectFailuresBeforeAllot = 3;

  // `links` null: the neutral links. Not owned; outlives the manager.
  explicit mpp_connect_mgr(push_links* links = nullptr);
  ~mpp_connect_mgr();
  mpp_connect_mgr(const mpp_connect_mgr&) = delete;
  mpp_connect_mgr& operator=(const mpp_connect_mgr&) = delete;

  // The process-wide manager, made on first use (any thread), deleted at
  // process exit.
  static mpp_connect_mgr& GetInstance();

  push_links& links() { return *links_; }

  // --- Frame thread ---

  // Makes the allot handler unless there is one; seeds the delay draws.
  void start();
  // Deletes the allot, connect and acknowledgement handlers. The feed,
  // picture and banner handlers go with stop_feed_handlers (below).
  void stop();
  // Messages 128, 129 and 134 (first parameter 0, 2, 8): true when the
  // message was one of them (its payload is then freed here); false leaves
  // the payload to the caller (the feed's messages, unknown pairs).
  bool on_request_message(uint32_t code, uintptr_t kind, void* payload);
  // The allot handler, on a good allot reply.
  void on_allot_success(const std::string& host, const std::string& token);

  // --- Sync thread ---

  void retry_allot();
  // `code` is the failure's code or reply type (not used).
  void retry_connect(int32_t code);
  // Acts on each delivered message and acknowledges it (takes the list).
  void notify_mpp_connect_success(std::vector<mpp_connect_resp> messages);
  void request_allot();
  // Any thread: posts message 129.
  void request_connect();
  void post_ack(const std::string& key);

  // Read by tests and the handlers.
  int32_t connect_failures() const { return connect_failures_; }
  int32_t allot_backoff() const { return allot_backoff_; }
  push_msg_mpp_allot_handler* allot_handler() const {
    return allot_handler_.get();
  }
  push_msg_mpp_connect_handler* connect_handler() const {
    return connect_handler_.get();
  }
  push_msg_mpp_ack_handler* ack_handler() const { return ack_handler_.get(); }

  // ---- Notice feed, notice pictures and banners -------------------------
  // Declared here and defined with the feed's own sources. Frame thread:
  // on_feed_message (130 with kind 4, 131 with kind 6), on_banner_message
  // (132, 133) and stop_feed_handlers; every other step runs on the sync
  // thread. Each takes the payload it is given.
  void on_feed_message(uint32_t code, uintptr_t kind, void* payload);
  void on_banner_message(uintptr_t kind, void* payload);
  void stop_feed_handlers();
  void request_activities(bool force);
  void retry_activities();
  void on_activities(activities_resp_info* page, activities_req_params* asked);
  void load_activities();
  void queue_images(std::vector<notification_image_req>* list);
  void request_next_image();
  void on_image_done();
  void on_image_failed();
  void remove_image_requests(const notification_image_req& request);
  void request_banner_info();
  void retry_banner_info();
  void on_banner_info(get_banner_resp* list);
  void retry_banner_image();
  void on_banner_images(get_banner_resp* list);

  // Frame-thread handlers of the feed side (owned; made on first use).
  push_msg_activities_handler* activities_handler = nullptr;
  get_notification_image_handler* image_handler = nullptr;
  get_banner_info_handler* banner_info_handler = nullptr;
  get_banner_image_handler* banner_image_handler = nullptr;
  // Sync-thread state of the feed side (paging, picture queue and failure
  // counts, retry counters, loaded flag), made by the feed's sources on
  // first use; the deleter comes with it, so this header needs its type
  // only by name.
  struct feed_state;
  std::unique_ptr<feed_state, void (*)(feed_state*)> feed{nullptr, nullptr};
  // ---- end of the feed side ---------------------------------------------

 private:
  push_links* links_;
  std::unique_ptr<push_msg_mpp_allot_handler> allot_handler_;
  std::unique_ptr<push_msg_mpp_connect_handler> connect_handler_;
  std::unique_ptr<push_msg_mpp_ack_handler> ack_handler_;
  // Set on the frame thread with ack_handler_, read by the sync thread.
  std::atomic<bool> has_ack_handler_{false};

  // Sync thread.
  int32_t connect_failures_ = 0;
  int32_t allot_backoff_ = kInitialAllotBackoff;
  std::minstd_rand random_;
};

}  // namespace engine
