// storage_handler: what every request handler of the storage service
// shares. It keeps the host and port it was made with, sends one request
// at a time under a frame timer of its own id, and ends every request the
// same way: the timer killed, the connection closed (or kept, when the
// handler was given a connection pool and the reply left it usable), then
// one report.
//
// Transport: the requests carry the storage token, so they travel over TLS
// (chain and host name verified by the framework; through an HTTP proxy as
// a CONNECT tunnel) unless setting "plexa"/"allow_plain_http" is 1, when
// they follow the engine-wide HTTPS switch (web_transport.h). Over TLS the
// connection goes to setting "plexa"/"https_port".
//
// A handler's own time-out releases the pending send and fails the request
// with 13 (detail 0), which then ends like any network failure.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/http_data_handler.h"
#include "engine/web/web_transport.h"

namespace engine {

inline constexpr int32_t kStorageTimedOut = 13;

class storage_handler : public frame_client::http_data_handler {
 public:
  storage_handler(std::string host, uint16_t port);
  ~storage_handler() override;

  const std::string& target_host() const { return target_host_; }
  uint16_t target_port() const { return target_port_; }
  bool busy() const { return in_flight_; }

  HRESULT on_timer(uintptr_t timer_id) override;

 protected:
  // Where the next request goes (the transport decided now).
  request_target target() const;
  // Arms timer `timer_id` (one-shot unless `repeat`) and sends `text`.
  void start(const request_target& target,
             std::string text,
             uintptr_t timer_id,
             uint32_t timeout_ms,
             bool repeat = false);
  // Kills every timer of the handler and closes the connection.
  void end();
  // The timer ids whose firing means "no answer in time".
  virtual bool is_timeout_timer(uintptr_t id) const = 0;
  virtual void on_other_timer(uintptr_t) {}

 private:
  const std::string target_host_;
  const uint16_t target_port_;
  bool in_flight_ = false;
};

}  // namespace engine
