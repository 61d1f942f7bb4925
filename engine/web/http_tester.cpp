/*
 * Opens a connection and turns its first outcome into one result for the listener. Test stores the
 * target and calls Run, which arms the timer and calls Start; the outcome then comes through
 * on_operation_complete, a network error or the timer, and each of these leads to finish. The flag
 * busy_ ties the parts together: Run sets it, Reset clears it.
 */
#include "engine/web/http_tester.h"

#include <new>

#include "engine/web/web_timer.h"
#include "platform/time/tick.h"

namespace engine {

// ---- http_get_handler

http_get_handler::http_get_handler()
    : frame_client::request_handler_base("http_get_handler") {}

http_get_handler::~http_get_handler() {
  http_get_handler::reset();
}

void http_get_handler::Start() {
  start_tick_ = platform::tick_count();
  if (_status != status_idle)
    unknown_status(__LINE__);
  try {
    _send_operation_ptr =
        new (std::nothrow) frame_client::asyn_io_operation(this, 0);
  } catch (const frame_client::operation_exception&) {
    _send_operation_ptr = nullptr;
  }
  if (!_send_operation_ptr) {
    // Without an operation no completion can follow, so the failure is raised from inside Start.
    fail(frame_client::request_error_no_operation, 0);
    return;
  }
  // While no_https is true, tls is false whatever use_https_port() answers.
  const bool tls = !no_https && frame_client::use_https_port();
  connect_device(tls, nullptr, 0, _send_operation_ptr);
}

void http_get_handler::on_operation_complete(
    frame_client::asyn_io_operation* op) {
  if (op != _send_operation_ptr)
    return;  // an operation of a connection already reset
  start_tick_ = platform::tick_count();
  uint32_t bytes = 0;
  if (!transfer_done(op, &bytes, false))
    return;
  // Reset before the report: the derived class may start again from it.
  reset();
  const uint32_t established = 1;
  handle_response(&established);
}

void http_get_handler::reset() {
  if (_send_operation_ptr) {
    release_operation(_send_operation_ptr);
    _send_operation_ptr = nullptr;
  }
  close_device();
  _status = status_idle;
}

// ---- http_tester

http_tester::http_tester(http_test_result* listener, int32_t listener_id)
    : listener_(listener), listener_id_(listener_id) {
  set_target(std::string(), 80);
  no_https = true;
}

http_tester::~http_tester() {
  Reset();
}

void http_tester::Test(const std::string& host,
                       const std::string& path,
                       uint16_t port) {
  if (busy_)
    return;
  Reset();
  set_target(host, port);
  path_ = path;
  Run();
}

void http_tester::Run() {
  if (busy_)
    return;
  busy_ = true;
  // The timer first: a connect that fails at once resets the tester, timer
  // included, before Start returns.
  arm_timer(this, kTimerId, kTimeoutMs);
  Start();
}

void http_tester::Reset() {
  kill_timers(this);
  reset();
  busy_ = false;
}

void http_tester::finish(int32_t result) {
  // Reset comes before the listener call, so busy_ is already false and the listener can start the
  // next test from its callback without this cleanup cancelling it.
  Reset();
  result_ = result;
  if (listener_)
    listener_->on_test_result(result, listener_id_);
}

HRESULT http_tester::on_timer(uintptr_t timer_id) {
  // A timer event that arrives after the test has ended finds busy_ false and adds no second
  // result.
  if (timer_id == kTimerId && busy_)
    finish(result_unreachable);
  return S_OK;
}

void http_tester::handle_network_error(int32_t, int32_t) {
  finish(result_unreachable);
}

void http_tester::handle_response(const uint32_t*) {
  finish(result_reachable);
}

}  // namespace engine
