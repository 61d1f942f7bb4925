/*
 * Works through a queue of item requests and feeds each fetched item into the dispatcher's
 * document. New requests, failures and unfinished queues all lead to send_next, the one place an
 * exchange starts, which does nothing while another is under way. The head stays queued until its
 * reply succeeds or it has failed too often, so a retry is simply another send_next. Every outcome
 * must therefore stop the timer and clear busy_ before calling it.
 */
#include "notifications/get_notifications_msg_handler.h"

#include <utility>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/setting.h"
#include "notifications/CMessageDispatcher.h"
#include "notifications/exchange_handlers.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"

namespace notifications {

namespace {

constexpr char kItemPath[] = "/notifications/item.json";
constexpr uint32_t kDefaultHttpsPort = 443;

get_notifications_msg_handler* g_instance = nullptr;
// Owned here and independent of the handler: DestroyInstance leaves the hook in place.
std::function<void(const std::string&)>* g_exchange_hook = nullptr;

}  // namespace

get_notifications_msg_handler* get_notifications_msg_handler::GetInstance() {
  if (!g_instance)
    g_instance = new get_notifications_msg_handler();
  return g_instance;
}

get_notifications_msg_handler* get_notifications_msg_handler::PeekInstance() {
  return g_instance;
}

void get_notifications_msg_handler::DestroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

// An empty function becomes a null pointer, which is what send_next tests to choose the network.
void get_notifications_msg_handler::set_exchange_for_testing(
    std::function<void(const std::string&)> hook) {
  delete g_exchange_hook;
  g_exchange_hook = hook ? new std::function<void(const std::string&)>(
                               std::move(hook))
                         : nullptr;
}

get_notifications_msg_handler::get_notifications_msg_handler() = default;

get_notifications_msg_handler::~get_notifications_msg_handler() {
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
}

void get_notifications_msg_handler::SetServer(const std::string& host) {
  server_ = host;
  server_set_ = true;
}

// The user id is read when a request is composed, so requests already waiting go out with the
// newest one.
void get_notifications_msg_handler::SetPaths(const std::u16string& folder,
                                             const std::string& user_id) {
  history_.set_path(pmsg_dat_path(platform::utf16_to_utf8(folder)));
  user_id_ = user_id;
}

void get_notifications_msg_handler::add_request(const std::string& type,
                                                uint64_t id) {
  uint32_t port = kDefaultHttpsPort;
  if (dll_factory::setting* s = dll_factory::setting::GetInstance())
    port = s->GetNumber("notifications", "https_port", kDefaultHttpsPort);
  // A port of 0 or above 65535 falls back: 8443 is kept, 70000 becomes 443. The value belongs to
  // the handler, so it also applies to requests queued earlier.
  port_ = port > 0 && port <= 65535 ? static_cast<uint16_t>(port)
                                    : static_cast<uint16_t>(kDefaultHttpsPort);
  set_secure(true);
  queue_.push_back(request{id, type});
  send_next();
}

void get_notifications_msg_handler::send_next() {
  if (busy_ || queue_.empty() || !server_set_)
    return;
  // A reference into the queue, valid only until the head is popped; it is not used after the text
  // is composed.
  const request& head = queue_.front();
  plugin_client::http_header_wrapper target;
  target.set_target(server_, port_);
  target.set_secure(true);
  std::string text;
  // Values are escaped: a type or user id never changes what is asked.
  target.compose_get(&text, kItemPath,
                     {{"uid", user_id_},
                      {"type", head.type},
                      {"id", std::to_string(head.id)}});
  set_target(server_, port_);
  // Set before sending, because a failure reported from inside send_request clears it; setting it
  // afterwards would leave the queue blocked.
  busy_ = true;
  // Armed before the exchange starts: a connect that fails at once reports
  // (and kills this timer) before send_request returns.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kTimeoutMs,
                                                       kTimeoutTimer, false);
  // Kept as the last step: an immediate failure can re-enter send_next and even drop the head
  // before this call returns.
  if (g_exchange_hook)
    (*g_exchange_hook)(text);
  else
    send_request(std::move(text));
}

HRESULT get_notifications_msg_handler::on_timer(uintptr_t timer_id) {
  if (timer_id != kTimeoutTimer)
    return S_OK;
  busy_ = false;
  release_send_operation();
  handle_network_error(kTimeoutCode, 0);
  return S_OK;
}

// Failures 1 to 10 leave the head in place; at the eleventh, 11 > 10 drops it and the next request
// starts from 0.
void get_notifications_msg_handler::count_failure() {
  if (++failures_ > kMaxFailures) {
    failures_ = 0;
    if (!queue_.empty())
      queue_.pop_front();
  }
}

// Ignores the code, so a time-out and a network error weigh the same.
void get_notifications_msg_handler::handle_network_error(int32_t, int32_t) {
  frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kTimeoutTimer);
  reset();
  busy_ = false;
  count_failure();
  send_next();
}

void get_notifications_msg_handler::handle_response(const uint8_t* data,
                                                    uint32_t length) {
  frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kTimeoutTimer);
  // The body lies in the exchange's buffer: read it before the reset.
  notification_item item;
  const bool ok = read_item_reply(
      std::string_view(reinterpret_cast<const char*>(data), length), &item);
  reset();
  busy_ = false;
  if (!ok) {
    count_failure();
    send_next();
    return;
  }
  failures_ = 0;
  if (!queue_.empty())
    queue_.pop_front();
  last_item_ = item;
  // The item is written out as text and parsed again, so that it enters through the same merge and
  // window check as a whole document.
  merge_messages(write_document(make_item_document(item)));
  // Announcing waits for the last queued item: three requests that succeed in one run give one
  // announcement.
  if (!queue_.empty()) {
    send_next();
    return;
  }
  if (CMessageDispatcher* d = CMessageDispatcher::Peek())
    d->AnnounceMessages();
}

// The result counts the messages of this text that passed the window, not the size of the store;
// it is 0 for unreadable text or without a dispatcher.
size_t get_notifications_msg_handler::merge_messages(const std::string& text) {
  document doc;
  if (!read_json_object(text, &doc))
    return 0;
  CMessageDispatcher* dispatcher = CMessageDispatcher::Peek();
  if (!dispatcher)
    return 0;
  const size_t count = filter_to_window(doc, wall_seconds());
  if (!store_initialised_) {
    // The first document of the run replaces whatever the store held.
    store_initialised_ = true;
    dispatcher->ReplaceDocument(doc);
    return count;
  }
  document& store = dispatcher->MessageArray();
  for (const document& m : message_array(doc))
    store.push_back(m);
  return count;
}

// Uses the history file set by SetPaths; 0 without a dispatcher.
size_t get_notifications_msg_handler::prune_handled() {
  CMessageDispatcher* dispatcher = CMessageDispatcher::Peek();
  if (!dispatcher)
    return 0;
  return history_.prune(dispatcher->Document());
}

}  // namespace notifications
