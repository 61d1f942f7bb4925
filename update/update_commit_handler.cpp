/*
 * Runs one version check on the frame thread. The constructor fixes the target from the settings,
 * start sends the request and arms the time-out, and then a reply, an error or the timer ends the
 * check. Each of these endings kills the timers and resets the exchange before it calls the
 * listener, so one check cannot answer twice. The running build parsed in start is what the reply
 * is later compared with.
 */
#include "update/update_commit_handler.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/dll_factory/setting.h"
#include "platform/log/log.h"

namespace zembra_update {

namespace {

constexpr char kDefaultServer[] = "127.0.0.1";
constexpr char kDefaultPath[] = "/zembra-windows/updates.json";
constexpr uint32_t kDefaultTlsPort = 18443;
constexpr uint32_t kDefaultPlainPort = 18080;

}  // namespace

update_commit_handler::update_commit_handler(check_listener* listener)
    : listener_(listener) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // Only the value 1 selects plain HTTP; any other value, or no settings object, leaves TLS on.
  const bool plain =
      s && s->GetNumber(kUpdateSection, kAllowPlainHttpKey, 0) == 1;
  // The default port follows the scheme, but a port in the settings wins under either.
  const uint32_t default_port = plain ? kDefaultPlainPort : kDefaultTlsPort;
  host_ = s ? s->GetString(kUpdateSection, kServerKey, kDefaultServer)
            : kDefaultServer;
  path_ =
      s ? s->GetString(kUpdateSection, kPathKey, kDefaultPath) : kDefaultPath;
  port_number_ = static_cast<uint16_t>(
      s ? s->GetNumber(kUpdateSection, kPortKey, default_port) : default_port);
  set_secure(!plain);
}

update_commit_handler::~update_commit_handler() = default;

void update_commit_handler::start(const std::string& running_version) {
  // This failure reaches the listener before start returns. No request or timer exists yet, so
  // fail's cleanup is not needed.
  if (!parse_running_build(running_version, &highest_build_)) {
    // Without the running build nothing can be compared.
    listener_->on_check_failure();
    return;
  }
  frame_client::proxy_info proxy;
  frame_client::get_proxy_info_for(host_, &proxy);
  // Over TLS an HTTP proxy only carries the tunnel: the request itself is in
  // origin form.
  if (secure() && proxy.type == frame_client::proxy_type_http)
    proxy = frame_client::proxy_info();
  set_target(host_, port_number_);
  send_request(
      frame_client::compose_http_get(path_, host_, port_number_, proxy, false));
  // The time-out spans the whole exchange; nothing here restarts it when data arrives.
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, kCheckTimeoutMs,
                                                       kCheckTimer, false);
}

// The listener comes last, when the timer and the exchange are already gone.
void update_commit_handler::fail() {
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  reset();
  listener_->on_check_failure();
}

HRESULT update_commit_handler::on_timer(uintptr_t timer_id) {
  if (timer_id == kCheckTimer) {
    ZLOG_WARNING("zembra_update: no version list within " +
                 std::to_string(kCheckTimeoutMs) + " ms");
    fail();
  }
  return S_OK;
}

void update_commit_handler::on_error(int32_t code, int32_t detail) {
  ZLOG_WARNING("zembra_update: the version list could not be fetched (" +
               std::to_string(code) + ", " + std::to_string(detail) + ")");
  fail();
}

void update_commit_handler::on_response(const uint8_t* data, uint32_t length) {
  // The body lies in the exchange's buffers, which reset frees.
  const std::string body(reinterpret_cast<const char*>(data), length);
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  reset();
  // An unreadable list leaves info_ as the previous check left it.
  const int code = read_version_list(body, highest_build_, &info_);
  if (code == kCheckUnreadable) {
    ZLOG_WARNING("zembra_update: the version list is unreadable");
    listener_->on_check_failure();
    return;
  }
  // Reached for kCheckNothing too. info_ may then hold a newer entry that is neither forced nor
  // automatic, or the one from an earlier check, so the listener has to go by the code.
  listener_->on_check_result(info_, code);
}

}  // namespace zembra_update
