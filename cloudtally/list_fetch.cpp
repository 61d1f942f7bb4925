/*
 * Carries one list request from its GET to a single report: send_get arms the timer and sends, and
 * whatever ends the request, be it a reply, a transport error or the time-out, kills the timer and
 * resets the connection before the subclass hears of it.
 */
#include "cloudtally/list_fetch.h"

#include <utility>

#include "common/asyn_io_frame/asyn_io_frame.h"

namespace cloudtally {

list_fetch::list_fetch(std::string host, uint16_t port, uintptr_t timer_id)
    : target_host_(std::move(host)), target_port_(port), timer_id_(timer_id) {}

list_fetch::~list_fetch() = default;

void list_fetch::send_get(http_header_wrapper* head, const char* path) {
  frame_client::asyn_io_frame::GetInstance()->SetTimer(
      this, kListFetchTimeoutMs, timer_id_, false);
  head->set_target(target_host_, target_port_);
  set_target(target_host_, target_port_);
  send_request(head->compose_get(path));
}

HRESULT list_fetch::on_timer(uintptr_t timer_id) {
  if (timer_id != timer_id_)
    return S_OK;
  release_send_operation();
  // A time-out takes the path of a receive failure, so on_failure gets kFetchReceiveFailed.
  handle_network_error(kFetchReceiveFailed, 0);
  return S_OK;
}

void list_fetch::handle_network_error(int32_t code, int32_t) {
  frame_client::asyn_io_frame::GetInstance()->KillTimer(this, timer_id_);
  reset();  // closes the connection, drops what is pending
  on_failure(code == kFetchReceiveFailed ? kFetchReceiveFailed : kFetchFailed);
}

void list_fetch::handle_response(const uint8_t* data, uint32_t length) {
  frame_client::asyn_io_frame::GetInstance()->KillTimer(this, timer_id_);
  // Copied before reset(), so the text does not depend on the buffer behind data.
  const std::string body(reinterpret_cast<const char*>(data), length);
  reset();
  on_body(body);
}

}  // namespace cloudtally
