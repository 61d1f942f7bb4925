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
// thread (on_request_message / on_feed_message), and the handlers report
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
// the handler pointers, the feed's frame side and start/stop/on_*_message/
// on_allot_success; sync: counters, timers and the feed's steps). Work crosses
// threads only as posted messages and tasks whose payload passes to the
// receiver. The one cross-thread read is whether an acknowledgement handler
// exists (an atomic set once on the frame thread before the first delivery).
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

class push_feed_links;
class push_feed_steps;
class push_feed_io;

// The two one-shot timers of the channel.
enum class push_timer { connect_timer, allot_timer };

// What the manager reaches outside itself. Every member is pure. The
// manager made without links uses the engine's own (mpp_connect_mgr.cpp):
// they post to the real io_thread and sync thread, run the timers on the
// sync thread's loop, read the process-wide account record and ask the sync
// dispatcher for its ping. Tests install a recording object.
class push_links {
 public:
  virtual ~push_links();
  // io_thread::PostMessage; false when nothing was posted (a payload then
  // stays the caller's).
  virtual bool post_message(uint32_t code, uintptr_t first, void* payload) = 0;
  // sync_thread::PostTask; false when the task was not taken.
  virtual bool post_task(platform::closure task) = 0;
  // Sync thread: starts `which` with `delay_ms` unless it runs; `fire` runs
  // on the sync thread when it falls due.
  virtual void start_timer(push_timer which,
                           uint32_t delay_ms,
                           platform::closure fire) = 0;
  virtual bool timer_running(push_timer which) = 0;
  // Sync thread, when it stops: stops and frees both timers (a later start
  // makes them anew).
  virtual void release_timers() = 0;
  // The account's user id (0 until an account is known) and the session of
  // the current sync-server log-in (raw bytes).
  virtual uint64_t user_id() = 0;
  virtual std::string session() = 0;
  // The dispatcher sends its sync-server ping at once (sync thread).
  virtual void ping_now() = 0;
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
  // Deletes the allot, connect and acknowledgement handlers and the feed's
  // frame side (later feed messages only free their payloads until the next
  // start).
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
  // Frame thread: io_thread's messages 130 to 133; true when taken (the
  // payload is then freed here). The frame side is made on the first of
  // them with the signed-in user's id, and anew when that id changes.
  bool on_feed_message(uint32_t code, uintptr_t kind, void* payload);
  // Sync thread: the push channel opened after sign-in (the store has its
  // folder by then); starts or refreshes the feed.
  void load_activities();
  // Any thread: the client asks for the banners; the step runs on the sync
  // thread.
  void request_banner_info();
  // The feed's steps (sync thread), for diagnostics and tests.
  push_feed_steps& feed_steps() { return *feed_steps_; }

 private:
  push_links* links_;
  std::unique_ptr<push_msg_mpp_allot_handler> allot_handler_;
  std::unique_ptr<push_msg_mpp_connect_handler> connect_handler_;
  std::unique_ptr<push_msg_mpp_ack_handler> ack_handler_;
  // Set on the frame thread with ack_handler_, read by the sync thread.
  std::atomic<bool> has_ack_handler_{false};

  // The feed: its links (the neutral ones post to io_thread), its steps
  // (sync thread) and its frame side with the user id it was made for.
  std::unique_ptr<push_feed_links> feed_links_;
  std::unique_ptr<push_feed_steps> feed_steps_;
  std::unique_ptr<push_feed_io> feed_io_;
  uint64_t feed_uid_ = 0;
  bool feed_stopped_ = false;

  // Sync thread.
  int32_t connect_failures_ = 0;
  int32_t allot_backoff_ = kInitialAllotBackoff;
  std::minstd_rand random_;
};

}  // namespace engine
