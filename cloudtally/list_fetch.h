// list_fetch: what the plugin's two list handlers share. One GET of a list
// with a one-shot time-out timer of the handler's own (30000 ms): the reply
// body, or a failure code, reaches the subclass once, after the timer is
// killed and the connection closed.
//
// Failure codes: 103 for the time-out and for a receive failure of the
// transport, 104 for every other failure of the transport (connect, send,
// framing, no memory).
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "cloudtally/http_data_handler.h"
#include "cloudtally/http_header_wrapper.h"

namespace cloudtally {

constexpr uint32_t kListFetchTimeoutMs = 30000;

class list_fetch : public http_data_handler {
 public:
  ~list_fetch() override;

  // The time-out: the request is dropped and 103 reported. Other timer ids
  // are ignored.
  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(const uint8_t* data, uint32_t length) override;

 protected:
  list_fetch(std::string host, uint16_t port, uintptr_t timer_id);

  // Arms the time-out and sends the GET of `path` whose head `head`
  // composes, its target set to this handler's.
  void send_get(http_header_wrapper* head, const char* path);

  virtual void on_body(const std::string& body) = 0;
  virtual void on_failure(int32_t code) = 0;

 private:
  const std::string target_host_;
  const uint16_t target_port_;
  const uintptr_t timer_id_;
};

}  // namespace cloudtally
