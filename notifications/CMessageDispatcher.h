// CMessageDispatcher: the core of the notifications service. It keeps what
// the engine tells it of the signed-in user (user id, config folder), the
// message document the exchange handlers fill, and the timers of the
// service's cycles; it owns the four exchange handlers and decides when
// "json.dat" is written and announced.
//
// Timers (one-shot; arming one again replaces it):
//   10006  100 ms after StartIncremental: the incremental-data request
//   10005  after a user-group reply (86399990 ms) or failure (300000 ms):
//          the start report (the first time only), then the user-group
//          request
//   10002  1000 ms after a user-group reply, 300000 ms after a push failure,
//          900000 ms after a finished push cycle: the push request for the
//          attribute at the push index
//
// Usage reports (usage_reports.h), on the frame thread: ReportStartGetMsg
// the first time timer 10005 runs, ReportCycleStatistics at the end of a
// push cycle that left messages to announce.
//
// Announcing: the history prune (message_files.h) takes out what the pop-up
// program has shown; when messages remain, "json.dat" is written to a
// temporary file and renamed into place, and only once it is there are the
// sinks told, with "|config_path = <folder>". Before the engine has named
// the user and the folder nothing is written or announced.
//
// A process-wide object, counted: the message manager acquires it when it
// is made and releases it when it goes; the last release deletes it with its
// handlers.
//
// Thread-safety: Acquire and Release may be called from any thread;
// everything else runs on the frame thread (SetUserInfo, SetServer and
// FetchNotification on the service caller's thread, which is the frame
// thread in this system).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/asyn_io_frame/event_adapters.h"
#include "notifications/message_document.h"

namespace notifications {

// The raiser of the service's events (the message manager).
class dispatcher_events {
 public:
  virtual void RaiseNotificationsReady(const std::u16string& text) = 0;
  virtual void RaiseIncrementalData(int32_t code,
                                    int32_t up,
                                    int32_t down) = 0;

 protected:
  ~dispatcher_events() = default;
};

class CMessageDispatcher {
 public:
  static constexpr uintptr_t kPushTimer = 10002;
  static constexpr uintptr_t kUserGroupTimer = 10005;
  static constexpr uintptr_t kIncrementalTimer = 10006;
  static constexpr uint32_t kIncrementalDelayMs = 100;
  static constexpr uint32_t kUserGroupPeriodMs = 86399990;
  static constexpr uint32_t kFirstPushDelayMs = 1000;
  static constexpr uint32_t kRetryDelayMs = 300000;
  static constexpr uint32_t kPushCyclePeriodMs = 900000;

  // The counted singleton (made by the first Acquire, deleted by the last
  // Release).
  static CMessageDispatcher* Acquire();
  static void Release(CMessageDispatcher* dispatcher);
  // The running instance, or null; no count taken.
  static CMessageDispatcher* Peek();

  ~CMessageDispatcher();

  // The plugin's Uninit, while the frame client still exists: the handlers
  // and timers go. A service object that a holder keeps beyond it answers
  // every later call doing nothing.
  void shut_down();
  bool closed() const { return closed_; }

  // The raiser of the events (not owned); null stops the events.
  void set_events(dispatcher_events* events) { events_ = events; }

  // --- From the service ---
  void SetUserInfo(const std::string& user_id,
                   const std::string& second,
                   const std::u16string& folder);
  void SetServer(const std::string& host, int32_t port);
  void FetchNotification(const std::string& type, uint64_t id);
  void StartIncremental();

  // --- From the handlers ---
  void AnnounceMessages();
  void ReplaceDocument(const document& doc);
  document& MessageArray();
  document& Document() { return document_; }
  void SetPushAttributes(const std::vector<std::string>& attributes);
  void NextPushAttribute();
  void RearmPushPoll();
  void RearmUserGroup();
  void OnIncrementalData(int32_t up, int32_t down);
  void OnIncrementalDataFailed(int32_t code);
  void FinishPushCycle();

  // The usage reports: "notifications_st_1" with the user id and the text
  // "notification_start_get_msg"; and, when result_code_counters() holds
  // anything, with the user id and each count in key order, after which
  // the counters are emptied.
  void ReportStartGetMsg();
  void ReportCycleStatistics();

  // The timer entry (called through the timer part).
  void on_timer(uintptr_t timer_id);

  const std::string& user_id() const { return user_id_; }
  const std::u16string& folder() const { return folder_; }
  size_t push_index() const { return push_index_; }
  const std::vector<std::string>& push_attributes() const {
    return push_attributes_;
  }

 private:
  CMessageDispatcher();

  // The frame's timer receiver of the dispatcher, made with it and let go
  // by shut_down.
  class timers : public frame_client::timeout_handler {
   public:
    explicit timers(CMessageDispatcher* owner) : owner_(owner) {}
    HRESULT on_timer(uintptr_t timer_id) override {
      owner_->on_timer(timer_id);
      return S_OK;
    }

   private:
    CMessageDispatcher* const owner_;
  };

  // Writes "json.dat" from the document and tells the sinks once it is
  // written.
  void write_and_announce();
  // "json.dat" of the config folder: the user id, "|", `json_text`; false
  // when nothing was written.
  bool WriteNotifyConfig(const std::string& json_text);
  void arm(uintptr_t timer, uint32_t ms);

  std::vector<std::string> push_attributes_;
  std::u16string folder_;
  document document_ = document::object();
  size_t push_index_ = 0;
  bool start_report_pending_ = true;
  bool user_info_set_ = false;
  std::string user_id_;
  std::string second_;
  dispatcher_events* events_ = nullptr;
  std::unique_ptr<timers> timers_;
  bool closed_ = false;
  uint32_t count_ = 0;  // guarded by the singleton's lock
};

}  // namespace notifications
