// cmd_http_data_handler: the notifications plugin's HTTP exchange handler. A
// subclass sets the target (set_target), the port and whether TLS runs over
// the connection (set_secure), hands the whole request text to send_request,
// and hears exactly one of handle_response (the body, whatever the status)
// or handle_network_error (code, detail); it calls reset afterwards, so each
// exchange runs on a fresh connection.
//
//   class item_fetch : public cmd_http_data_handler {
//     void go() {
//       http_header_wrapper w;
//       w.set_target(host, 443);
//       w.set_secure(true);
//       std::string get;
//       w.compose_get(&get, "/notifications/item.json", {{"uid", uid}});
//       set_target(host, 443);
//       set_secure(true);
//       send_request(get);
//     }
//     void handle_response(const uint8_t* data, uint32_t length) override;
//     void handle_network_error(int32_t code, int32_t detail) override;
//   };
//
// The connection goes to the target on the port given (the HTTPS port
// setting plays no part), through the proxy the plugin follows (the user's,
// proxy_info.h): a SOCKS5 proxy, or an HTTP proxy, which gets a plain
// request in absolute form and carries TLS in a CONNECT tunnel (the request
// then in origin form: compose it with set_secure). With TLS the peer's
// certificate and name are verified by the framework. Only Content-Length
// framing is understood (plugin_http.h). The handler sets no time-out: a
// subclass that needs one runs its own timer and calls
// release_send_operation and its own error path.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/plugin/plugin_http.h"

namespace plugin_client {

class cmd_http_data_handler : public plugin_exchange {
 public:
  cmd_http_data_handler();
  ~cmd_http_data_handler() override;

  // Starts one exchange; the handler must be idle.
  void send_request(std::string text);
  void set_secure(bool secure) { secure_ = secure; }
  bool secure() const { return secure_; }

 private:
  bool secure_ = false;
};

}  // namespace plugin_client
