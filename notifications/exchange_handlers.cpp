/*
 * Settles the outcome of the three exchanges and turns each into a call on the dispatcher. Every
 * handler can be entered by a reply, a network failure or a time-out, and the time-out passes
 * through the failure path with its own code. Each path stops the timer, resets the exchange and
 * clears the busy flag before it tells the dispatcher, so the dispatcher meets an idle handler.
 * The dispatcher is looked up with Peek and may be absent, in which case the outcome goes no
 * further. Push and user-group results are also tallied in one shared counter map.
 */
#include "notifications/exchange_handlers.h"

#include <string_view>
#include <vector>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/setting.h"
#include "notifications/CMessageDispatcher.h"
#include "notifications/message_document.h"
#include "platform/base/clock.h"

namespace notifications {

namespace {

// The servers' default host: the loopback test cloud, so nothing outside is
// ever contacted unless the settings name it.
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr uint32_t kDefaultPort = 80;

// An unreadable push or group reply is counted twice, under its reply code and its unreadable
// code. The two incremental codes are not counted here; they are handed to the dispatcher.
enum : int32_t {
  kPushReply = 34101,
  kPushFailed = 34102,
  kPushTimeout = 34103,
  kGroupReply = 34104,
  kGroupFailed = 34105,
  kGroupTimeout = 34106,
  kPushUnreadable = 34201,
  kGroupUnreadable = 34202,
  kIncrementalUnreadable = 34203,
  kIncrementalTimeout = 34204,
};

// Each is null until the first GetInstance and again after DestroyInstance, so a later GetInstance
// builds a fresh handler that reads the settings anew.
cmd_push_msg_handler* g_push = nullptr;
cmd_user_group_handler* g_group = nullptr;
cmd_incremental_data_handler* g_incremental = nullptr;

// Without a settings reader the port is the 80 of the struct's own initialiser.
server_address read_server(const char* host_key, const char* port_key) {
  server_address a;
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return a;  // no reader: the host stays empty
  a.host = s->GetString("notifications", host_key, kDefaultHost);
  a.port = static_cast<uint16_t>(
      s->GetNumber("notifications", port_key, kDefaultPort));
  return a;
}

// Called from the constructors only, so a handler takes its address from the settings as they
// stand when it is made.
void bind(plugin_client::cmd_http_data_handler* h, const server_address& a) {
  h->set_target(a.host, a.port);
  h->set_secure(false);
}

// A view, not a copy: it points into the exchange's buffer, so the body must be parsed before
// reset().
std::string_view body_of(const uint8_t* data, uint32_t length) {
  return std::string_view(reinterpret_cast<const char*>(data), length);
}

// Callers use the result unchecked, so the frame must still exist whenever a handler is destroyed
// or settles an exchange.
frame_client::asyn_io_frame* frame() {
  return frame_client::asyn_io_frame::GetInstance();
}

}  // namespace

std::map<std::string, uint64_t>& result_code_counters() {
  static std::map<std::string, uint64_t> counters;
  return counters;
}

// The first count of a code creates its entry at 0 and raises it to 1; a code that never occurred
// has no entry.
void count_result(int32_t code) {
  ++result_code_counters()[std::to_string(code)];
}

// Rounds down rather than towards zero: 1500000 us gives 1, while -1500000 us gives -1 from the
// division and -2 after the correction.
int64_t wall_seconds() {
  const int64_t us = platform::current_clock().wall_time_us();
  return us / 1000000 - (us % 1000000 < 0 ? 1 : 0);
}

server_address read_notifications_server() {
  return read_server("notifications_server", "notifications_port");
}

server_address read_user_group_server() {
  return read_server("user_group_server", "user_group_port");
}

// --- push ---

cmd_push_msg_handler* cmd_push_msg_handler::GetInstance() {
  if (!g_push)
    g_push = new cmd_push_msg_handler();
  return g_push;
}

void cmd_push_msg_handler::DestroyInstance() {
  delete g_push;
  g_push = nullptr;
}

cmd_push_msg_handler::cmd_push_msg_handler() {
  bind(this, read_notifications_server());
}

cmd_push_msg_handler::~cmd_push_msg_handler() {
  // A timer left running would fire on a deleted handler.
  frame()->KillTimers(this);
}

void cmd_push_msg_handler::request(const std::string&, size_t) {}

// Answers 0 when there is no dispatcher.
size_t cmd_push_msg_handler::prune_handled() {
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  return d ? history_.prune(d->Document()) : 0;
}

// Counts the time-out here, then passes the same code on; handle_network_error recognises it and
// leaves 34102 alone, so one time-out adds one to 34103 only.
HRESULT cmd_push_msg_handler::on_timer(uintptr_t timer_id) {
  if (timer_id != kTimeoutTimer)
    return S_OK;
  busy_ = false;
  count_result(kPushTimeout);
  release_send_operation();
  handle_network_error(kPushTimeout, 0);
  return S_OK;
}

void cmd_push_msg_handler::handle_network_error(int32_t code, int32_t) {
  frame()->KillTimer(this, kTimeoutTimer);
  reset();
  if (code != kPushTimeout)
    count_result(kPushFailed);
  busy_ = false;
  if (CMessageDispatcher* d = CMessageDispatcher::Peek())
    d->RearmPushPoll();
}

// An unreadable body leaves the store as it was but still moves on to the next attribute; only a
// failure or time-out asks for the same one again.
void cmd_push_msg_handler::handle_response(const uint8_t* data,
                                           uint32_t length) {
  frame()->KillTimer(this, kTimeoutTimer);
  count_result(kPushReply);
  busy_ = false;
  document doc;
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  if (!read_json_object(body_of(data, length), &doc)) {
    count_result(kPushUnreadable);
  } else if (d) {
    // Each readable reply replaces the whole store.
    filter_to_window(doc, wall_seconds());
    d->ReplaceDocument(doc);
  }
  // Safe to drop the buffer only now: doc holds its own parsed data.
  reset();
  if (d)
    d->NextPushAttribute();
}

// --- user group ---

cmd_user_group_handler* cmd_user_group_handler::GetInstance() {
  if (!g_group)
    g_group = new cmd_user_group_handler();
  return g_group;
}

void cmd_user_group_handler::DestroyInstance() {
  delete g_group;
  g_group = nullptr;
}

cmd_user_group_handler::cmd_user_group_handler() {
  bind(this, read_user_group_server());
}

cmd_user_group_handler::~cmd_user_group_handler() {
  frame()->KillTimers(this);
}

void cmd_user_group_handler::request() {}

HRESULT cmd_user_group_handler::on_timer(uintptr_t timer_id) {
  if (timer_id != kTimeoutTimer)
    return S_OK;
  busy_ = false;
  count_result(kGroupTimeout);
  release_send_operation();
  handle_network_error(kGroupTimeout, 0);
  return S_OK;
}

// Also the second half of on_timer, hence the test that keeps a time-out from being counted as a
// failure too.
void cmd_user_group_handler::handle_network_error(int32_t code, int32_t) {
  frame()->KillTimer(this, kTimeoutTimer);
  reset();
  if (code != kGroupTimeout)
    count_result(kGroupFailed);
  busy_ = false;
  if (CMessageDispatcher* d = CMessageDispatcher::Peek())
    d->RearmUserGroup();
}

void cmd_user_group_handler::handle_response(const uint8_t* data,
                                             uint32_t length) {
  frame()->KillTimer(this, kTimeoutTimer);
  count_result(kGroupReply);
  busy_ = false;
  int32_t error = 0;
  std::vector<std::string> attributes;
  const bool readable =
      read_user_group_reply(body_of(data, length), &error, &attributes);
  reset();
  if (!readable)
    count_result(kGroupUnreadable);
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  if (!d)
    return;
  // Both tests are needed: error stays 0 when the body cannot be parsed. A missing "ERRNO" also
  // reads as 0 and so counts as success.
  if (!readable || error != 0)
    d->RearmUserGroup();
  else
    d->SetPushAttributes(attributes);
}

// --- incremental data ---

cmd_incremental_data_handler* cmd_incremental_data_handler::GetInstance() {
  if (!g_incremental)
    g_incremental = new cmd_incremental_data_handler();
  return g_incremental;
}

void cmd_incremental_data_handler::DestroyInstance() {
  delete g_incremental;
  g_incremental = nullptr;
}

cmd_incremental_data_handler::cmd_incremental_data_handler() {
  bind(this, read_user_group_server());
}

cmd_incremental_data_handler::~cmd_incremental_data_handler() {
  frame()->KillTimers(this);
}

void cmd_incremental_data_handler::request() {}

HRESULT cmd_incremental_data_handler::on_timer(uintptr_t timer_id) {
  if (timer_id != kTimeoutTimer)
    return S_OK;
  release_send_operation();
  handle_network_error(kIncrementalTimeout, 0);
  return S_OK;
}

// The code reaches the dispatcher unchanged, whether it came from the network layer or from
// on_timer.
void cmd_incremental_data_handler::handle_network_error(int32_t code,
                                                        int32_t) {
  frame()->KillTimer(this, kTimeoutTimer);
  reset();
  busy_ = false;
  if (CMessageDispatcher* d = CMessageDispatcher::Peek())
    d->OnIncrementalDataFailed(code);
}

void cmd_incremental_data_handler::handle_response(const uint8_t* data,
                                                   uint32_t length) {
  frame()->KillTimer(this, kTimeoutTimer);
  busy_ = false;
  int32_t error = 0, up = 0, down = 0;
  const bool readable =
      read_incremental_reply(body_of(data, length), &error, &up, &down);
  reset();
  CMessageDispatcher* d = CMessageDispatcher::Peek();
  if (!d)
    return;
  // The dispatcher gets one code for either kind of failure: an unparsable body reports 34203,
  // while "ERRNO" "7" reports 7. The deltas are passed on only with error 0.
  if (!readable)
    d->OnIncrementalDataFailed(kIncrementalUnreadable);
  else if (error != 0)
    d->OnIncrementalDataFailed(error);
  else
    d->OnIncrementalData(up, down);
}

}  // namespace notifications
