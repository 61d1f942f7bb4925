/*
 * Runs the notification cycles by timer and turns the collected messages into json.dat and an
 * event. A push cycle walks push_attributes_ by push_index_: the timer requests one attribute,
 * NextPushAttribute moves to the next, and FinishPushCycle rearms the timer, prunes and announces.
 * The incremental and user-group requests have timers of their own. The mutex covers only the
 * instance pointer and its count, not the document, the index or the user data.
 */
#include "notifications/CMessageDispatcher.h"

#include <map>
#include <mutex>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "notifications/exchange_handlers.h"
#include "notifications/get_notifications_msg_handler.h"
#include "notifications/message_files.h"
#include "notifications/usage_reports.h"
#include "platform/log/log.h"
#include "platform/text/utf.h"

namespace notifications {

namespace {

constexpr char16_t kAnnouncePrefix[] = u"|config_path = ";

// A plain static: it goes with the module, which outlives every dispatcher.
std::mutex g_singleton_lock;
std::mutex& singleton_lock() {
  return g_singleton_lock;
}
CMessageDispatcher* g_dispatcher = nullptr;  // guarded by singleton_lock()

}  // namespace

CMessageDispatcher* CMessageDispatcher::Acquire() {
  std::lock_guard<std::mutex> hold(singleton_lock());
  if (!g_dispatcher)
    g_dispatcher = new CMessageDispatcher();
  // Counting under the same lock as the lookup keeps a parallel Release from deleting the object
  // in between.
  ++g_dispatcher->count_;
  return g_dispatcher;
}

// Drops one count; null is accepted. With two holders the first call takes the count from 2 to 1
// and returns, the second reaches 0 and deletes. The global pointer is cleared only if it still
// names this object, since after shut_down a newer dispatcher may have taken its place.
void CMessageDispatcher::Release(CMessageDispatcher* dispatcher) {
  {
    std::lock_guard<std::mutex> hold(singleton_lock());
    if (!dispatcher || --dispatcher->count_ > 0)
      return;
    if (g_dispatcher == dispatcher)
      g_dispatcher = nullptr;
  }
  // Done outside the lock: the destructor runs shut_down, which takes the same non-recursive mutex
  // if the dispatcher is not closed yet.
  delete dispatcher;
}

// The pointer is good only as long as some holder keeps its count.
CMessageDispatcher* CMessageDispatcher::Peek() {
  std::lock_guard<std::mutex> hold(singleton_lock());
  return g_dispatcher;
}

CMessageDispatcher::CMessageDispatcher()
    : timers_(std::make_unique<timers>(this)) {
  result_code_counters().clear();
  frame_client::asyn_io_frame::GetInstance();
}

CMessageDispatcher::~CMessageDispatcher() {
  shut_down();
}

void CMessageDispatcher::shut_down() {
  if (closed_)
    return;
  // Set before the handlers go, so a guarded call made during their teardown returns at once.
  closed_ = true;
  {
    // A later Acquire (the plugin loaded again) makes a fresh dispatcher.
    std::lock_guard<std::mutex> hold(singleton_lock());
    if (g_dispatcher == this)
      g_dispatcher = nullptr;
  }
  cmd_push_msg_handler::DestroyInstance();
  cmd_user_group_handler::DestroyInstance();
  cmd_incremental_data_handler::DestroyInstance();
  get_notifications_msg_handler::DestroyInstance();
  // With timers_ empty, arm does nothing, which also covers the callers that do not test closed_
  // themselves.
  timers_.reset();
}

void CMessageDispatcher::arm(uintptr_t timer, uint32_t ms) {
  if (timers_)
    frame_client::asyn_io_frame::GetInstance()->SetTimer(timers_.get(), ms,
                                                         timer, false);
}

void CMessageDispatcher::SetUserInfo(const std::string& user_id,
                                     const std::string& second,
                                     const std::u16string& folder) {
  if (closed_)
    return;
  folder_ = folder;
  second_ = second;
  user_id_ = user_id;
  // Only the folder decides: passing an empty one later turns writing and announcing off again.
  user_info_set_ = !folder.empty();
  get_notifications_msg_handler::GetInstance()->SetPaths(folder, user_id);
}

void CMessageDispatcher::SetServer(const std::string& host, int32_t) {
  if (closed_)
    return;
  get_notifications_msg_handler::GetInstance()->SetServer(host);
}

void CMessageDispatcher::FetchNotification(const std::string& type,
                                           uint64_t id) {
  if (closed_)
    return;
  get_notifications_msg_handler::GetInstance()->add_request(type, id);
}

void CMessageDispatcher::StartIncremental() {
  arm(kIncrementalTimer, kIncrementalDelayMs);
}

void CMessageDispatcher::ReplaceDocument(const document& doc) {
  // Document() hands out this very object, so a caller may pass it back; then nothing is copied.
  if (&doc != &document_)
    document_ = doc;
}

document& CMessageDispatcher::MessageArray() {
  return message_array(document_);
}

// An empty list keeps the old attributes and arms neither timer. Otherwise the push request is due
// after one second and the next user-group request after 86399990 ms, 10 ms short of a day.
void CMessageDispatcher::SetPushAttributes(
    const std::vector<std::string>& attributes) {
  if (attributes.empty())
    return;
  push_attributes_ = attributes;
  arm(kUserGroupTimer, kUserGroupPeriodMs);
  arm(kPushTimer, kFirstPushDelayMs);
}

// With three attributes the index goes from 0 to 1 and then 2, each time sending a request; the
// next call makes it 3, the size of the list, and ends the cycle.
void CMessageDispatcher::NextPushAttribute() {
  if (closed_)
    return;
  ++push_index_;
  if (push_index_ >= push_attributes_.size()) {
    FinishPushCycle();
    return;
  }
  cmd_push_msg_handler::GetInstance()->request(push_attributes_[push_index_],
                                               push_index_);
}

// The index is left alone, so the same attribute is requested again after five minutes.
void CMessageDispatcher::RearmPushPoll() {
  arm(kPushTimer, kRetryDelayMs);
}

void CMessageDispatcher::RearmUserGroup() {
  arm(kUserGroupTimer, kRetryDelayMs);
}

void CMessageDispatcher::OnIncrementalData(int32_t up, int32_t down) {
  if (events_)
    events_->RaiseIncrementalData(0, up, down);
}

void CMessageDispatcher::OnIncrementalDataFailed(int32_t code) {
  if (events_)
    events_->RaiseIncrementalData(code, 0, 0);
}

// The timer is armed and the index reset before the prune, so the next cycle comes after 15
// minutes even when no message remains. In that case no statistics are sent either, and the
// counters keep their values.
void CMessageDispatcher::FinishPushCycle() {
  if (closed_)
    return;
  arm(kPushTimer, kPushCyclePeriodMs);
  push_index_ = 0;
  if (cmd_push_msg_handler::GetInstance()->prune_handled() < 1)
    return;
  write_and_announce();
  ReportCycleStatistics();
}

void CMessageDispatcher::ReportStartGetMsg() {
  ct_data record;
  record.set_name(kUsageRecordName);
  record.add_text("userid", user_id_);
  record.add_text(kStartGetMsgKey, kStartGetMsgKey);
  send_ct_data(record);
}

// Works on a copy of the counters and empties the original only after the record is sent.
void CMessageDispatcher::ReportCycleStatistics() {
  ct_data record;
  record.set_name(kUsageRecordName);
  const std::map<std::string, uint64_t> counts = result_code_counters();
  if (counts.empty())
    return;
  record.add_text("userid", user_id_);
  for (const auto& [code, count] : counts)
    record.add_int64(code, static_cast<int64_t>(count));
  send_ct_data(record);
  result_code_counters().clear();
}

// Prunes through the fetch handler instead of the push handler, and leaves the push timer, the
// index and the counters as they are.
void CMessageDispatcher::AnnounceMessages() {
  if (closed_)
    return;
  if (get_notifications_msg_handler::GetInstance()->prune_handled() < 1)
    return;
  write_and_announce();
}

void CMessageDispatcher::write_and_announce() {
  // Nothing is written before the engine named the user and the folder,
  // and nobody is told of a file that is not there.
  if (!user_info_set_)
    return;
  if (!WriteNotifyConfig(write_document(document_))) {
    ZLOG_WARNING("notifications: json.dat could not be written");
    return;
  }
  if (events_)
    events_->RaiseNotificationsReady(kAnnouncePrefix + folder_);
}

bool CMessageDispatcher::WriteNotifyConfig(const std::string& json_text) {
  return write_notify_config(platform::utf16_to_utf8(folder_), user_id_,
                             json_text);
}

void CMessageDispatcher::on_timer(uintptr_t timer_id) {
  switch (timer_id) {
    case kPushTimer:
      // With no attributes the index 0 is not below the size 0, so the timer passes without a
      // request.
      if (push_index_ < push_attributes_.size())
        cmd_push_msg_handler::GetInstance()->request(
            push_attributes_[push_index_], push_index_);
      break;
    case kUserGroupTimer:
      // The flag starts out true and is cleared here, so the start report goes out once per
      // dispatcher.
      if (start_report_pending_) {
        ReportStartGetMsg();
        start_report_pending_ = false;
      }
      cmd_user_group_handler::GetInstance()->request();
      break;
    case kIncrementalTimer:
      cmd_incremental_data_handler::GetInstance()->request();
      if (timers_)
        frame_client::asyn_io_frame::GetInstance()->KillTimer(
            timers_.get(), kIncrementalTimer);
      break;
    default:
      break;
  }
}

}  // namespace notifications
