// http_data_handler: the update plugin's HTTP exchange handler: HTTP, or
// HTTP over TLS when the subclass asks for it (set_secure; the peer's chain
// and name verified by the framework), directly, through a SOCKS5 proxy or
// an HTTP proxy as the process-wide proxy setting says (TLS through an HTTP
// proxy goes through a CONNECT tunnel, so the request text is then in
// origin form). The connection goes to the target's port, TLS or not. A
// subclass sets the target (set_target),
// hands the whole request text to send_request (it goes out in segments of
// at most 65535 bytes) and hears exactly one of on_response (the body,
// whatever the status; a chunked body decoded) or on_error (code, detail);
// it calls reset afterwards.
//
// The reply is an HTTP response (plugin_http.h) unless the subclass turns
// the plain-response mode off (set_http_mode(false)): then it is a binary
// frame, a 12-byte header whose bytes 8-11 (little endian) give the length
// of the rest, at most 1 MiB in all. The proxy setting never picks the mode.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/plugin/plugin_http.h"

namespace plugin_client {

class http_data_handler : public plugin_exchange {
 public:
  http_data_handler();
  ~http_data_handler() override;

  virtual void on_error(int32_t code, int32_t detail) = 0;
  virtual void on_response(const uint8_t* data, uint32_t length) = 0;

  // Starts one exchange; the handler must be idle.
  void send_request(std::string text);
  // Whether the next exchanges run over TLS (off at construction).
  void set_secure(bool secure) { secure_ = secure; }
  bool secure() const { return secure_; }
  void get_target(std::string* host, uint16_t* port) const {
    *host = host_;
    *port = port_;
  }
  // The tick of the last send_request or completion.
  uint32_t last_activity_tick() const { return last_activity(); }

 private:
  void handle_network_error(int32_t code, int32_t detail) final {
    on_error(code, detail);
  }
  void handle_response(const uint8_t* data, uint32_t length) final {
    on_response(data, length);
  }

  bool secure_ = false;
};

}  // namespace plugin_client
