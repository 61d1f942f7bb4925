/*
 * Dispatches numbered messages to the network handlers and linked subsystems, and runs the timers
 * for the ping, the connectivity test and the quit limit. Many messages carry heap records whose
 * ownership travels with the message: handle_message takes them over and discard_message frees
 * those that will not be handled, so both switches must agree on the type in each argument. start
 * builds the handlers, arms the timers and publishes the message sink last; stop and the
 * destructor withdraw it. Results for other parts of the engine are posted to the sync thread and
 * not delivered inline.
 */
#include "engine/network/io_thread.h"

#include <map>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "common/utils/hex_convert.h"
#include "engine/core/ct_data.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/network/io_replies.h"
#include "engine/network/io_thread_links.h"
#include "engine/protocol/cmd_plexa_authcode.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/protocol/protocol_agent_handler.h"
#include "engine/web/access_token_handlers.h"
#include "engine/web/http_tester.h"
#include "engine/web/phone_handlers.h"
#include "engine/web/public_link_handlers.h"
#include "engine/web/share_link_handlers.h"
#include "engine/web/thumbnail_handler.h"
#include "engine/web/web_command_handlers.h"
#include "platform/log/log.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Two separate slots: start and stop maintain the instance handler, while PostMessage and
// SendMessage use only the message entry. Starting an io_thread does not fill the entry;
// set_message_entry has to do that.
std::atomic<frame_client::asyn_message_handler*> s_instance_handler{nullptr};
std::atomic<frame_client::asyn_message_handler*> s_message_entry{nullptr};
// io_thread is running (post_invoke reads it from any thread).
std::atomic<bool> s_running{false};
// The notification server is named to the service once per process.
std::atomic<bool> s_notification_server_set{false};

// The built-in endpoints that are not settings.
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr char kThumbnailHost[] = "127.0.0.1";
constexpr char kNotificationHost[] = "127.0.0.1";
constexpr uint16_t kNotificationPort = 80;
// Fixed, whereas the SMS and share-link handlers take the configured https_port.
constexpr uint16_t kPhoneCodePort = 443;
constexpr uint16_t kShareServerPort = 80;

std::string read_host(const char* key) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetString(setting_name::kPlexa, key, kDefaultHost)
           : std::string(kDefaultHost);
}

uint16_t read_port(const char* key, uint16_t fallback) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return static_cast<uint16_t>(
      s ? s->GetNumber(setting_name::kPlexa, key, fallback) : fallback);
}

// The transfer pipelines' and the push channel's codes, whose payloads their
// receivers define.
bool pipeline_code(uint32_t code) {
  // Both ranges are inclusive, so 106 and 134 match while 107 and 135 go to the switches. The
  // handling and discarding paths test this first, so a switch case for one of these codes would
  // not be reached.
  return (code >= 104 && code <= 106) || (code >= 125 && code <= 134);
}

template <class T>
void free_as(uintptr_t p) {
  // The integer has lost its type, so T must be exactly what the sender allocated. A zero argument
  // is harmless, as deleting null does nothing.
  delete reinterpret_cast<T*>(p);
}

}  // namespace

// ---- the message sink and the tester adapter

class io_thread::message_sink : public frame_client::asyn_message_handler {
 public:
  explicit message_sink(io_thread* owner) : owner_(owner) {}
  // Unregistering here happens while this class's overrides are still in place; from the base
  // destructor a virtual call would no longer reach them. stop and ~io_thread may have
  // unregistered already, so a repeated call has to be acceptable.
  ~message_sink() override { unregister(); }
  void handle_message(uint32_t code, uintptr_t p1, uintptr_t p2) override {
    owner_->handle_message(code, p1, p2);
  }
  void discard_message(uint32_t code, uintptr_t p1, uintptr_t p2) override {
    // Goes to a static function, so freeing a payload does not depend on the owner's state.
    io_thread::discard_message(code, p1, p2);
  }

 private:
  io_thread* const owner_;
};

// The connectivity tester of the web layer, reporting to io_thread.
class io_thread::web_tester : public connectivity_tester {
 public:
  // The id comes back with the result, and on_test_result ignores results carrying a different
  // one.
  web_tester(http_test_result* listener, int32_t id) : tester_(listener, id) {}
  void run(const std::string& host,
           const std::string& path,
           uint16_t port) override {
    tester_.Test(host, path, port);
  }

 private:
  http_tester tester_;
};

// ---- endpoints

io_endpoints io_endpoints::read() {
  // make_handlers takes this snapshot once, so a later settings change does not reach handlers
  // already built. The connectivity test reads its host and port again on each run.
  io_endpoints e;
  e.conn_server = read_host("plexa_conn_server");
  e.port = read_port("port", 80);
  e.captcha_server = read_host("alipay_captcha_server");
  e.web_server = read_host("plexa_web_server");
  e.vcmd_server = read_host("plexa_vcmd_server");
  e.https_port = read_port("https_port", 443);
  e.share_server = read_host("zembrashare_server");
  e.oauth_server = read_host("alipay_oauth_server");
  return e;
}

// ---- the message entry

void io_thread::set_instance_handler(
    frame_client::asyn_message_handler* handler) {
  s_instance_handler.store(handler);
}

frame_client::asyn_message_handler* io_thread::instance_handler() {
  return s_instance_handler.load();
}

void io_thread::set_message_entry(frame_client::asyn_message_handler* handler) {
  s_message_entry.store(handler);
}

frame_client::asyn_message_handler* io_thread::message_entry() {
  return s_message_entry.load();
}

HRESULT io_thread::PostMessage(uint32_t code, uintptr_t first, void* second) {
  // Loaded once, so the null test and the call use the same pointer even if another thread changes
  // the slot in between. On E_UNEXPECTED nothing was posted and the payload still belongs to the
  // caller.
  frame_client::asyn_message_handler* entry = s_message_entry.load();
  if (!entry)
    return E_UNEXPECTED;
  return entry->post_message(code, first, reinterpret_cast<uintptr_t>(second));
}

// The pointer goes in the first argument here but in the second in PostMessage. The handlers read
// each code's record from a fixed slot, so the two calls are not interchangeable.
HRESULT io_thread::SendMessage(uint32_t code, void* param, uintptr_t second) {
  frame_client::asyn_message_handler* entry = s_message_entry.load();
  if (!entry)
    return E_UNEXPECTED;
  return entry->send_message(code, reinterpret_cast<uintptr_t>(param), second);
}

HRESULT io_thread::post_invoke(void* callback, void* map) {
  // Tested apart from the entry, which may still be set after stop; stop clears this flag early so
  // that later invokes are refused.
  if (!s_running.load())
    return E_UNEXPECTED;
  return PostMessage(109, reinterpret_cast<uintptr_t>(callback), map);
}

HRESULT io_thread::request_thumbnail(const std::string& key,
                                     int32_t type,
                                     const std::string& second) {
  // One of the two strings is enough. S_FALSE is a success code, so a caller testing with
  // SUCCEEDED cannot tell that nothing was posted.
  if (key.empty() && second.empty())
    return S_FALSE;
  auto record = std::make_unique<thumbnail_request>();
  record->key = key;
  record->type = type;
  record->second = second;
  HRESULT hr = PostMessage(124, 0, record.get());
  // Ownership moves only when the post succeeds, and the code 124 handler then deletes the record.
  // On failure the unique_ptr still holds it and frees it here.
  if (SUCCEEDED(hr))
    record.release();
  return hr;
}

// ---- life

io_thread::io_thread() : account_(std::make_unique<account_info>()) {}

io_thread::~io_thread() {
  if (started_) {
    cmd_noreply_ping_handler::GetInstance()->cancel();
    if (sink_) {
      // Cleared only when the slot still holds this object's sink, so that a handler installed by
      // someone else stays.
      if (s_instance_handler.load() == sink_.get())
        s_instance_handler.store(nullptr);
      sink_->unregister();
    }
    sync_command_links l = get_sync_command_links();
    // The same care for the shared links: another object's registration is left alone.
    if (l.network == this) {
      l.network = nullptr;
      set_sync_command_links(l);
    }
  }
  s_running.store(false);
}

web_links io_thread::handler_links() {
  web_links l = get_io_thread_links().web_receivers();
  // Handlers built with these links get this object as their io receiver, so it must outlive them;
  // owning them as members ensures that.
  l.io = this;
  return l;
}

void io_thread::make_handlers() {
  endpoints_ = io_endpoints::read();
  const web_links links = handler_links();
  const io_endpoints& e = endpoints_;
  agents_ = std::make_unique<protocol_agents>(e.conn_server, e.port);
  // The constructor argument matches the array index.
  authcode_[0] = std::make_unique<cmd_plexa_authcode_handler>(0);
  authcode_[1] = std::make_unique<cmd_plexa_authcode_handler>(1);
  captcha_ = std::make_unique<get_login_captcha_handler>(
      links, e.captcha_server, e.port);
  phone_code_ = std::make_unique<send_phone_code_handler>(links, e.web_server,
                                                          kPhoneCodePort);
  register_phone_ =
      std::make_unique<register_phone_handler>(links, e.vcmd_server, e.port);
  shared_list_ = std::make_unique<vcmd_get_shared_list_handler>(
      links, e.vcmd_server, e.port);
  accept_ = std::make_unique<vcmd_shared_accept_handler>(links, e.vcmd_server,
                                                         e.port);
  invite_ = std::make_unique<vcmd_shared_invite_handler>(links, e.vcmd_server,
                                                         e.port);
  account_details_ = std::make_unique<vcmd_account_details_handler>(
      links, e.vcmd_server, e.port);
  deruv_ = std::make_unique<vcmd_deruv_handler>(links, e.vcmd_server, e.port);
  move_ =
      std::make_unique<vcmd_move_node_handler>(links, e.vcmd_server, e.port);
  rename_ =
      std::make_unique<vcmd_rename_node_handler>(links, e.vcmd_server, e.port);
  delete_ =
      std::make_unique<vcmd_delete_node_handler>(links, e.vcmd_server, e.port);
  copy_ =
      std::make_unique<vcmd_copy_node_handler>(links, e.vcmd_server, e.port);
  search_ =
      std::make_unique<vcmd_search_node_handler>(links, e.vcmd_server, e.port);
  add_dir_ = std::make_unique<vcmd_add_cloud_dir_handler>(links, e.vcmd_server,
                                                          e.port);
  sms_ = std::make_unique<vcmd_send_phone_sms_handler>(links, e.web_server,
                                                       e.https_port);
  share_link_ = std::make_unique<vcmd_create_share_link_handler>(
      links, e.web_server, e.https_port);
  {
    // The id is shared with get_captcha_id and set_captcha_id, so even this reset takes the lock.
    // The block releases it before the remaining handlers are built.
    std::lock_guard<std::mutex> hold(captcha_lock_);
    captcha_id_.clear();
  }
  public_link_ = std::make_unique<public_link_handler>(links, e.share_server,
                                                       kShareServerPort);
  close_public_link_ = std::make_unique<close_public_link_handler>(
      links, e.share_server, kShareServerPort);
  thumbnails_ =
      std::make_unique<thumbnail_pool>(links, kThumbnailHost, kThumbnailPort);
  ping_namespaces_.assign(1, ping_entry{0, 0});
}

void io_thread::start(CPlexa* raiser) {
  // A second start does nothing. stop leaves started_ set, so calling start after stop does
  // nothing either.
  if (started_)
    return;
  started_ = true;
  raiser_ = raiser;
  // Built before the sink is published, so that a message arriving through the sink finds its
  // handler in place.
  make_handlers();
  frame_client::asyn_io_frame* frame =
      frame_client::asyn_io_frame::GetInstance();
  frame->SetTimer(this, kPingPeriodMs, kPingTimer, true);

  get_io_thread_links().start_transfers();
  frame->SetTimer(this, kTestPeriodMs, kTestTimer, true);
  running_ = true;
  s_running.store(true);

  // Read, changed and written back as a whole, so the other links keep their values.
  sync_command_links l = get_sync_command_links();
  l.network = this;
  set_sync_command_links(l);
  sink_ = std::make_unique<message_sink>(this);
  s_instance_handler.store(sink_.get());
}

void io_thread::stop() {
  // The flags drop first, so post_invoke refuses new work before the timers, transfers and sink
  // are taken down.
  running_ = false;
  s_running.store(false);
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  get_io_thread_links().stop_transfers();
  // Skipping an unregistered sink lets stop run twice. The sink is not destroyed here because code
  // 113 can call stop from inside the sink's own handle_message; it lives until the io_thread is
  // destroyed.
  if (sink_ && !sink_->is_unregistered()) {
    if (s_instance_handler.load() == sink_.get())
      s_instance_handler.store(nullptr);
    sink_->unregister();
  }
}

// ---- messages

void io_thread::handle_message(uint32_t code, uintptr_t p1, uintptr_t p2) {
  // An out-of-range code has no known payload type, so the arguments are not touched.
  if (code < kFirstCode || code > kLastCode)
    return;
  io_thread_links& links = get_io_thread_links();
  void* payload = reinterpret_cast<void*>(p2);
  if (pipeline_code(code)) {
    // A false return means the transfer side did not take the payload, so it is discarded here;
    // after true it must not be touched again.
    if (!links.transfer_message(code, p1, payload))
      links.discard_payload(code, p1, payload);
    return;
  }
  switch (code) {
    case 100:
    case 101:
    case 102:
      if (code == 101 && !p2)
        return;
      // Without agents the payload still has to be disposed of, and the agents' class knows its
      // layout.
      if (agents_)
        agents_->on_message(code, p1, p2);
      else
        protocol_agents::discard_message(code, p1, p2);
      return;
    case 103: {
      // Owned from here on, so the record is freed on return; report_ct_data gets only a
      // reference.
      std::unique_ptr<ct_data> record(static_cast<ct_data*>(payload));
      if (record)
        report_ct_data(*record);
      return;
    }
    case 107: {
      // The first argument is an optional address that receives the listening port, so it must
      // stay valid until this message has been handled.
      auto* port = reinterpret_cast<uint16_t*>(p1);
      const uint16_t listening = links.start_lan_server();
      if (port)
        *port = listening;
      // While quitting, the server itself still starts, but the LAN transfer flag is left as it
      // is. Code 108 follows the same rule.
      if (!quitting_)
        links.set_lan_transfer(true);
      return;
    }
    case 108:
      links.stop_lan_server();
      if (!quitting_)
        links.set_lan_transfer(false);
      return;
    case 109:
      if (!p1)
        return;
      links.lan_message(code, p1, payload);
      return;
    case 110:
    case 115:
      links.lan_message(code, p1, payload);
      return;
    case 111:
      refresh_account();
      return;
    case 112: {
      std::unique_ptr<std::u16string> text(
          static_cast<std::u16string*>(payload));
      set_notification_target(static_cast<uint32_t>(p1), text.get());
      return;
    }
    case 113:
      stop();
      return;
    case 116: {
      std::unique_ptr<public_link_open_request> r(
          static_cast<public_link_open_request*>(payload));
      if (r)
        do_public_link(*r);
      return;
    }
    case 117: {
      std::unique_ptr<public_link_close_request> r(
          static_cast<public_link_close_request*>(payload));
      if (r)
        do_close_public_link(*r);
      return;
    }
    case 118:
      do_set_xp_vip();
      return;
    case 120:
    case 121:
    case 135:
      take_login(code, p1, p2);
      return;
    case 122: {
      std::unique_ptr<account_details_request> r(
          static_cast<account_details_request*>(payload));
      if (r)
        do_account_details(r->user_id);
      return;
    }
    case 123: {
      std::unique_ptr<captcha_request> r(
          static_cast<captcha_request*>(payload));
      if (r)
        do_get_login_captcha(r->address, r->number);
      return;
    }
    case 124: {
      std::unique_ptr<thumbnail_request> r(
          static_cast<thumbnail_request*>(payload));
      if (r)
        do_get_thumbnail_io(r->key, r->type, r->second);
      return;
    }
    case 136: {
      std::unique_ptr<notification_request> r(
          static_cast<notification_request*>(payload));
      // An early return still frees the request through r. Testing for notifications first keeps
      // the once-only flag below from being used up while there is nothing to configure.
      if (!r || !links.has_notifications())
        return;
      // exchange returns the previous value, so only the first request names the server, and it
      // does so before its own fetch.
      if (!s_notification_server_set.exchange(true))
        links.notifications_set_server(kNotificationHost, kNotificationPort);
      links.notifications_fetch(r->type, r->number,
                                frame_client::use_https_port());
      return;
    }
    case 137:
      release_apply_access_token_handler();
      return;
    case 138:
      release_verify_account_handler();
      return;
    default:
      return;
  }
}

// Frees what handle_message would have taken over, without acting on it. A new code that carries a
// record needs a matching case here with the same type in the same argument.
void io_thread::discard_message(uint32_t code, uintptr_t p1, uintptr_t p2) {
  if (code < kFirstCode || code > kLastCode)
    return;
  if (pipeline_code(code)) {
    get_io_thread_links().discard_payload(code, p1,
                                          reinterpret_cast<void*>(p2));
    return;
  }
  switch (code) {
    case 100:
    case 101:
    case 102:
      protocol_agents::discard_message(code, p1, p2);
      return;
    case 103:
      free_as<ct_data>(p2);
      return;
    case 112:
      free_as<std::u16string>(p2);
      return;
    case 116:
      free_as<public_link_open_request>(p2);
      return;
    case 117:
      free_as<public_link_close_request>(p2);
      return;
    case 120:
    case 121:
      // Logins carry two records, the credentials in the first argument and the device details in
      // the second. Code 135 has its own case because its first record is a different type.
      free_as<login_request>(p1);
      free_as<login_extra>(p2);
      return;
    case 135:
      free_as<verify_account_request>(p1);
      free_as<login_extra>(p2);
      return;
    case 122:
      free_as<account_details_request>(p2);
      return;
    case 123:
      free_as<captcha_request>(p2);
      return;
    case 124:
      free_as<thumbnail_request>(p2);
      return;
    case 136:
      free_as<notification_request>(p2);
      return;
    case 109:
    case 110:
    case 115:
      // These payloads are defined by the LAN side, so the links free them.
      get_io_thread_links().discard_payload(code, p1,
                                            reinterpret_cast<void*>(p2));
      return;
    // The remaining codes have nothing to free here; the port address of code 107, for one,
    // belongs to its sender.
    default:
      return;
  }
}

void io_thread::take_login(uint32_t code, uintptr_t p1, uintptr_t p2) {
  // Taken over before any return, so the record is freed on every path. The first argument is
  // wrapped further down, where the code tells its type.
  std::unique_ptr<login_extra> extra(reinterpret_cast<login_extra*>(p2));
  std::unique_ptr<device_record> device;
  if (extra) {
    // The device record exists only when the extra record came, so a null device below means that
    // no details were sent.
    device = std::make_unique<device_record>();
    device->resolution = extra->first;
    device->mac = extra->second;
    device->client_version = extra->third;
    device->os_version = extra->fourth;
  }
  verify_account_request credentials;
  if (code == 135) {
    std::unique_ptr<verify_account_request> r(
        reinterpret_cast<verify_account_request*>(p1));
    // Verification needs both records; if either is missing, the other is freed and nothing is
    // sent.
    if (!r || !device)
      return;
    do_verify_account(*r, *device);
    return;
  }
  std::unique_ptr<login_request> r(reinterpret_cast<login_request*>(p1));
  if (!r)
    return;
  credentials.user_name = r->user_name;
  credentials.password = r->password;
  credentials.refresh_token = r->refresh_token;
  credentials.captcha = r->extra_text;
  // A refresh, code 121, passes a null pointer when there are no device details, while a fresh
  // login, code 120, is dropped without them.
  if (code == 121)
    do_refresh_access_token(credentials, device.get());
  else if (device)
    do_apply_access_token(credentials, *device);
}

// ---- timers, connectivity, ping, quit

HRESULT io_thread::on_timer(uintptr_t timer_id) {
  switch (timer_id) {
    case kTestTimer:
      // One test at a time: a tick that finds a test still running is skipped, and on_test_result
      // clears the flag.
      if (test_running_)
        break;
      // Created on first use, so a tester installed through set_tester_for_testing before the
      // first tick is kept.
      if (!tester_)
        tester_ = std::make_unique<web_tester>(this, kTestListenerId);
      tester_->run(read_host("plexa_conn_server"), "/", read_port("port", 80));
      test_running_ = true;
      break;
    case kQuitTimer:
      finish_quit(1);
      break;
    case kPingTimer:
      send_noreply_ping();
      break;
    default:
      break;
  }
  return S_OK;
}

void io_thread::set_tester_for_testing(
    std::unique_ptr<connectivity_tester> tester) {
  tester_ = std::move(tester);
}

void io_thread::on_test_result(int32_t result, int32_t listener_id) {
  if (listener_id != kTestListenerId)
    return;
  test_running_ = false;
  // Success is reported at once and resets the count, but a loss only from the second failure in a
  // row. Fail, success, fail leaves the count at 1 and reports no loss, while fail, fail reports
  // one, as does each further failure.
  if (result == kReachable) {
    test_failures_ = 0;
    sync_thread::PostTask(FROM_HERE_NAMED("io_thread::on_test_result"),
                          [] { get_io_thread_links().network_state(true); });
  } else {
    ++test_failures_;
  }
  if (test_failures_ >= 2)
    sync_thread::PostTask(FROM_HERE_NAMED("io_thread::on_test_result"),
                          [] { get_io_thread_links().network_state(false); });
}

void io_thread::send_noreply_ping() {
  // Lets one ping be outstanding: if the flag was already set, this tick is skipped. When start
  // refuses, the flag is cleared again so that the next tick can try.
  if (ping_in_flight_.exchange(true))
    return;
  // Brings session_id up to date before it is handed to the ping.
  refresh_account();
  if (!cmd_noreply_ping_handler::GetInstance()->start(account_->session_id,
                                                      ping_namespaces_))
    ping_in_flight_.store(false);
}

void io_thread::stop_tasks_for_quit() {
  // Armed before the transfers are told to stop. If they finish at once and finish_quit(0) is
  // called from there, the timer is already there to be killed; armed afterwards, it would fire
  // and raise the quit event a second time.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kQuitWaitMs,
                                                       kQuitTimer, false);
  quitting_ = true;
  get_io_thread_links().stop_transfers_for_quit(this);
}

void io_thread::finish_quit(int32_t timed_out) {
  if (!raiser_)
    return;
  // A nonzero value comes from the quit timer, which is one-shot and needs no kill. With zero the
  // tasks ended in time, and the timer is killed so that it cannot raise the event again.
  if (timed_out)
    get_io_thread_links().quit_timed_out();
  else
    frame_client::asyn_io_frame::GetInstance()->KillTimer(this, kQuitTimer);
  raiser_->Fire_OnQuitAfterTaskStopOk(timed_out);
}

// ---- direct calls

void io_thread::set_https_enabled(bool flag) {
  // Set before reconnecting, so the new connections are made with the new value in place.
  frame_client::set_use_https_port(flag);
  get_io_thread_links().reconnect_transfers();
}

void io_thread::reconnect_transfers() {
  get_io_thread_links().reconnect_transfers();
}

void io_thread::report_ct_data(const ct_data& record) {
  if (!record.reportable())
    return;
  get_io_thread_links().add_ct_data(record);
}

void io_thread::set_notification_target(uint32_t selector,
                                        const std::u16string* text) {
  if (!text)
    return;
  io_thread_links& links = get_io_thread_links();
  // Selector 0 sends the text along with the user id and session, 1 makes it the cache root, and
  // other values are ignored. The account is refreshed first because both the id and session_hex
  // read the cached copy.
  if (selector == 0) {
    refresh_account();
    if (links.has_notifications())
      links.notifications_set_user_info(
          std::to_string(static_cast<uint64_t>(account_->user_id)),
          session_hex(), *text);
  } else if (selector == 1) {
    links.set_cache_root(*text);
  }
}

void io_thread::refresh_account() {
  // The qualifier is needed: the member function of the same name takes no argument and would hide
  // the free one.
  engine::get_account_info(account_.get());
}

const account_info& io_thread::get_account_info() {
  refresh_account();
  // The reference stays valid for this object's lifetime, but a later refresh, such as the one
  // before each ping, overwrites what it shows. Copy the values to keep them.
  return *account_;
}

// Works on the cached account and does not refresh it, so callers that need the current session
// refresh first.
std::string io_thread::session_hex() const {
  return hex_encode_lower(account_->session_id.data(),
                          account_->session_id.size());
}

// Claims a kind of work. A caller that gets true owns the claim, and further calls for that kind
// return false until busy_ is cleared again.
bool io_thread::take(busy_kind kind) {
  if (busy_[kind])
    return false;
  busy_[kind] = true;
  return true;
}

void io_thread::post_dispatcher(void (io_thread_links::*fn)()) {
  // Only the member pointer is captured; the links are looked up on the sync thread when the task
  // runs.
  sync_thread::PostTask(FROM_HERE_NAMED("io_thread"),
                        [fn] { (get_io_thread_links().*fn)(); });
}

std::string io_thread::get_captcha_id() {
  std::lock_guard<std::mutex> hold(captcha_lock_);
  // The copy is made while the lock is held, so the caller does not keep a reference to the
  // guarded string.
  return captcha_id_;
}

void io_thread::set_captcha_id(const std::string& id) {
  std::lock_guard<std::mutex> hold(captcha_lock_);
  captcha_id_ = id;
}

size_t io_thread::thumbnail_pool_size() const {
  // The pool does not exist before make_handlers has run, and the size is then reported as 0.
  return thumbnails_ ? thumbnails_->size() : 0;
}

}  // namespace engine
