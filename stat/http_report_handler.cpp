/*
 * Turns batches of records into signed form posts, sends them over the channel inherited from
 * http_data_handler and passes their outcomes to the delivery center. send_batch builds the
 * request and hands it to send_one, or stacks it while the channel is busy. send_one arms the
 * reply timer and transmits; the exchange then ends in handle_response, handle_network_error or
 * on_timer, which stop the timer and reset the channel before they report. Of these,
 * handle_response alone goes on to a waiting request. send_batch_now bypasses channel, timer and
 * stack. start() has to come first, as bodies are empty until then.
 */
#include "stat/http_report_handler.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/http_composer.h"
#include "common/cmd/json_reader.h"
#include "common/crypto/md5.h"
#include "common/dll_factory/setting.h"
#include "common/utils/app_path.h"
#include "common/utils/base64.h"
#include "common/utils/hex_convert.h"
#include "platform/base/clock.h"
#include "platform/fs/folders.h"
#include "platform/log/log.h"
#include "stat/machine_facts.h"
#include "stat/wininet_request.h"

namespace stat_service {

namespace {

using ordered_json = nlohmann::ordered_json;

http_report_handler* s_instance = nullptr;  // frame thread

// The decimal value of a "code" text; false when it is not one.
bool decimal_code(const std::string& text, int64_t* out) {
  // At most ten characters keep std::stoll in range, so it cannot throw. "-5" and "007" pass, the
  // latter as 7; "-", "+5" and " 5" do not.
  if (text.empty() || text.size() > 10)
    return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size() ||
      text.find_first_not_of("0123456789", i) != std::string::npos)
    return false;
  *out = std::stoll(text);
  return true;
}

std::string launcher_version() {
  std::string exe = platform::executable_path();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return make_version_string(exe.substr(0, slash + 1) + "zembra");
}

}  // namespace

int32_t track_reply_outcome(const std::string& body) {
  const nlohmann::json reply = read_json(body);
  int64_t code = 0;
  // The order of the tests matters: contains guards the const operator[], and is_string guards
  // get, which throws on a number. So {"code":0} is unreadable and not a zero.
  if (!reply.is_object() || !reply.contains("code") ||
      !reply["code"].is_string() ||
      !decimal_code(reply["code"].get<std::string>(), &code))
    return kReplyUnreadable;
  if (code == 0 || code == 101)
    return static_cast<int32_t>(code);
  // Any other code leaves the batch in flight at the service.
  return kLeftInFlight;
}

http_report_handler* http_report_handler::GetInstance() {
  if (!s_instance) {
    std::string host = "127.0.0.1";
    uint16_t port = 80;
    if (dll_factory::setting* s = dll_factory::setting::GetInstance()) {
      host = s->GetString("server", "http_stat_server", host);
      port =
          static_cast<uint16_t>(s->GetNumber("server", "http_stat_port", 80));
    }
    s_instance = new http_report_handler(host, port);
  }
  return s_instance;
}

void http_report_handler::Destroy() {
  delete s_instance;
  s_instance = nullptr;
}

http_report_handler::http_report_handler(const std::string& host, uint16_t port)
    : host_name_(host), port_number_(port) {
  set_target(host, port);
  os_ = GetOsProductName();
  manufacturer_ = GetSystemManufacturer();
  GetScreenSize(&screen_width_, &screen_height_);
}

http_report_handler::~http_report_handler() {
  // Requests still waiting go with the reporter; their batches are still in
  // flight at the statistics service, which keeps them.
  reset();
}

void http_report_handler::start() {
  app_key_ = key_store_.Get(0);
  app_secret_ = key_store_.Get(1);
  started_ = true;
}

// A fact that is still empty is asked for again with the next body; once found, it stays for the
// reporter's lifetime.
void http_report_handler::fill_facts() {
  if (device_id_.empty())
    device_id_ = GetHardwareIds();
  if (channel_id_.empty())
    channel_id_ = GetInstallChannel();
  if (os_version_.empty())
    os_version_ = GetOsVersionText();
  if (app_version_.empty())
    app_version_ = launcher_version();
}

std::string http_report_handler::make_document(const stat_batch& batch) {
  std::string user_id = "0";
  ordered_json events = ordered_json::array();
  for (const stat_record& r : batch) {
    // Takes userids until one is neither empty nor "0": "", "0", "7", "8" ends at "7". It runs
    // before the properties check, so a record left out below can still supply the id.
    if (user_id == "0" || user_id.empty())
      user_id = r.userid;
    ordered_json event = ordered_json::object();
    event["event"] = r.event;
    event["time"] = r.time;
    if (r.properties.empty()) {
      event["properties"] = "";
    } else {
      ordered_json properties = read_ordered_json_unique_keys(r.properties);
      if (properties.is_discarded() || !properties.is_object()) {
        ZLOG_WARNING("track record \"" + r.event +
                     "\" left out: its properties are not a JSON object");
        // The rest of the batch still goes out, and the outcome reported for its identifier covers
        // this record too.
        continue;
      }
      event["properties"] = std::move(properties);
    }
    events.push_back(std::move(event));
  }
  ordered_json o = ordered_json::object();
  o["api_version"] = "1";
  o["app_key"] = app_key_;
  o["device_id"] = device_id_;
  o["app_id"] = app_id_;
  o["channel_id"] = channel_id_;
  o["platform_id"] = platform_id_;
  o["app_version"] = app_version_;
  o["os"] = os_;
  o["os_version"] = os_ + os_version_;
  o["manufacturer"] = manufacturer_;
  o["screen_width"] = screen_width_;
  o["screen_height"] = screen_height_;
  o["signal"] = signal_;
  o["hardware_version"] = hardware_version_;
  o["user_id"] = user_id;
  o["events"] = std::move(events);
  ordered_json document = ordered_json::array();
  document.push_back(std::move(o));
  // Compact, on one line; replace puts U+FFFD for invalid UTF-8, where the default handler would
  // throw.
  return document.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string http_report_handler::make_body(const stat_batch& batch) {
  if (!started_)
    return std::string();
  fill_facts();
  const std::string t =
      std::to_string(platform::current_clock().wall_time_us() / 1000000);
  const std::string data = base64_encode(make_document(batch));
  md5_context md5;
  md5.update(t.data(), t.size());
  md5.update(data.data(), data.size());
  md5.update(app_secret_.data(), app_secret_.size());
  uint8_t digest[16];
  md5.final(digest);
  return "t=" + t + "&data=" + data +
         "&sign=" + hex_encode_lower(digest, sizeof(digest));
}

bool http_report_handler::send_batch(const GUID& identifier,
                                     const stat_batch& batch,
                                     delivery_center* delivery) {
  // One pointer serves all batches, so a batch still waiting or in flight reports to the delivery
  // of the latest call. It is not owned and must outlive the exchange.
  delivery_ = delivery;
  const std::string body = make_body(batch);
  std::string request =
      frame_client::compose_http_post(path_, host_name_, port_number_, proxy_);
  // The composer gets no body and so writes a length of 0; a body of 1500 bytes turns it into
  // "Content-Length: 1500". The search runs before the body is added and so sees only the header.
  const std::string empty_length = "Content-Length: 0";
  const size_t at = request.find(empty_length);
  if (at != std::string::npos)
    request.replace(at, empty_length.size(),
                    "Content-Length: " + std::to_string(body.size()));
  request += body;
  // A queued request keeps the time and signature made above, however long it waits. The two
  // vectors are pushed and popped together, so equal positions belong to one batch.
  if (status() != status_idle) {
    queued_requests_.push_back(std::move(request));
    queued_identifiers_.push_back(identifier);
    return true;
  }
  send_one(identifier, std::move(request));
  return true;
}

void http_report_handler::send_one(const GUID& identifier,
                                   std::string request) {
  // Set before transmit, as a failure reported during it uses current_. The channel must be idle
  // by now, or the identifier of the batch in flight would be lost.
  current_ = identifier;
  // Armed first: a request that fails at once kills it again.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kReplyTimeoutMs,
                                                       kReplyTimer, false);
  transmit(std::move(request));
}

void http_report_handler::transmit(std::string request) {
  send_request(std::move(request));
}

void http_report_handler::send_next_queued() {
  if (queued_requests_.empty())
    return;
  std::string request = std::move(queued_requests_.back());
  const GUID identifier = queued_identifiers_.back();
  queued_requests_.pop_back();
  queued_identifiers_.pop_back();
  send_one(identifier, std::move(request));
}

void http_report_handler::report(int32_t result) {
  if (delivery_)
    delivery_->on_batch_done(nullptr, current_, result);
}

void http_report_handler::handle_response(const uint8_t* data,
                                          uint32_t length) {
  // The body lives in the channel's buffer, which the reset frees.
  const std::string body(reinterpret_cast<const char*>(data), length);
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  reset();
  const int32_t outcome = track_reply_outcome(body);
  if (outcome != kLeftInFlight)
    report(outcome);
  // Comes after report, because send_one overwrites current_.
  send_next_queued();
}

void http_report_handler::handle_network_error(int32_t code, int32_t) {
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  // Reset before report, so a delivery that sends from on_batch_done finds the channel idle.
  reset();
  report(code);
}

HRESULT http_report_handler::on_timer(uintptr_t timer_id) {
  if (timer_id != kReplyTimer)
    return S_OK;
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  reset();
  report(kReplyTimedOut);
  return S_OK;
}

// Leaves current_ and the reply timer alone, so a request in flight on the channel keeps its own
// outcome.
bool http_report_handler::send_batch_now(const GUID& identifier,
                                         const stat_batch& batch,
                                         delivery_center* delivery) {
  delivery_ = delivery;
  const std::string body = make_body(batch);
  std::string host = host_name_;
  if (host.find(':') != std::string::npos)
    host = "[" + host + "]";
  const std::string url = "https://" + host + ":" +
                          std::to_string(https_stat_port_setting()) + path_;
  std::string ca_file;
  if (dll_factory::setting* s = dll_factory::setting::GetInstance())
    ca_file = s->GetString("ssl", "ca_file", "");
  // Starts at 0, so unless the call stores 200 the batch is reported as failed. The "code" in the
  // reply is not read on this path.
  int status = 0;
  const uint32_t timeout = kSynchronousTimeoutMs;
  WinInetRequest(Utf8ToWide(url), body, &timeout, nullptr, &status, ca_file);
  if (delivery_)
    delivery_->on_batch_done(nullptr, identifier,
                             status == 200 ? 0 : kSynchronousPostFailed);
  return true;
}

}  // namespace stat_service
