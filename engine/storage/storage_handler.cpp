/*
 * Runs the life of one request for the derived handlers: start() arms the timer and sends, end()
 * returns the handler to idle, and on_timer() turns an expired wait into the same
 * handle_network_error call that other failures use.
 */
#include "engine/storage/storage_handler.h"

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "engine/web/web_timer.h"

namespace engine {

storage_handler::storage_handler(std::string host, uint16_t port)
    : target_host_(std::move(host)), target_port_(port) {}

// The frame's timers of the handler go with timeout_handler's destructor.
storage_handler::~storage_handler() = default;

request_target storage_handler::target() const {
  return request_target{target_host_, target_port_, credentials_use_tls()};
}

void storage_handler::start(const request_target& target,
                            std::string text,
                            uintptr_t timer_id,
                            uint32_t timeout_ms,
                            bool repeat) {
  frame_client::asyn_io_frame::GetInstance()->SetTimer(this, timeout_ms,
                                                       timer_id, repeat);
  in_flight_ = true;
  // Host and port come from the members; of `target` only the TLS choice is used here.
  set_target(target_host_, target_port_);
  set_force_https(target.tls);
  set_no_https(!target.tls);
  send_request(std::move(text));
}

void storage_handler::end() {
  kill_timers(this);
  reset();
  in_flight_ = false;
}

HRESULT storage_handler::on_timer(uintptr_t timer_id) {
  if (!is_timeout_timer(timer_id)) {
    on_other_timer(timer_id);
    return S_OK;
  }
  // A time-out that fires with no request pending is ignored. Otherwise the send is released
  // first, because the derived handle_network_error calls end() and then reports.
  if (in_flight_) {
    release_send_operation();
    handle_network_error(kStorageTimedOut, 0);
  }
  return S_OK;
}

}  // namespace engine
