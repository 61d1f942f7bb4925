#include "engine/web/http_tester.h"

#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"

namespace engine {

http_get_handler::~http_get_handler() = default;

void http_get_handler::send_get(const std::string& path, bool keep_plain) {
  const bool tls = !keep_plain && frame_client::use_https_port();
  set_keep_plain(keep_plain);
  send_request(compose_get_text({host(), port(), tls}, path));
}

http_tester::http_tester(http_tester_sink* sink, int32_t test_id)
    : sink_(sink), test_id_(test_id) {
  set_target(std::string(), 80);
  set_keep_plain(true);
}

// The base destructors close the connection and kill the timers.
http_tester::~http_tester() = default;

void http_tester::run(const std::string& host,
                      const std::string& path,
                      uint16_t port) {
  if (running_)
    return;
  stop();
  set_target(host, port);
  path_ = path;
  start();
}

void http_tester::start() {
  if (running_)
    return;
  running_ = true;
  arm_timer(this, kTimerId, kTimeoutMs);
  send_get(path_, true);
}

void http_tester::stop() {
  kill_timers(this);
  reset();
  running_ = false;
}

void http_tester::finish(int32_t result) {
  stop();
  result_ = result;
  if (sink_)
    sink_->on_test_result(test_id_, result);
}

HRESULT http_tester::on_timer(uintptr_t timer_id) {
  if (timer_id == kTimerId && running_)
    finish(result_unreachable);
  return S_OK;
}

void http_tester::handle_network_error(int32_t code, int32_t) {
  // A status outside 200-299 is still an answer of the server.
  finish(code == frame_client::request_error_status ? result_reachable
                                                    : result_unreachable);
}

void http_tester::handle_response(const uint8_t*, uint32_t) {
  finish(result_reachable);
}

}  // namespace engine
