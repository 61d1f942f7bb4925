// http_data_handler: the cloud statistics plugin's HTTP transport for its two
// list fetches. One GET at a time over plain TCP (directly, through a SOCKS5
// proxy or to an HTTP proxy, as the process-wide proxy setting says; TLS only
// when the plugin-wide HTTPS switch is on, which this plugin never does),
// on the plugins' exchange (plugin_client::plugin_exchange).
//
// The reply reader:
// - The header must end within 8192 bytes (else 104). Its status line is not
//   judged, except that a 304 status means an empty body: a 404 with a body
//   hands that body on.
// - `last_modified()` is the value of the reply's "Last-Modified" field, from
//   the character after the colon to the line's end (a blank after the colon
//   is kept), or empty when the reply has none. Fields are read from the
//   header lines only, names without regard to case.
// - The body is read by "Content-Length" only: decimal digits, at most 1 MiB;
//   none (a chunked body included), anything else, or more body bytes than
//   announced is 104.
//
// Codes to handle_network_error: 101 connect, 102 send, 103 receive (also a
// close before the reply was whole), 104 framing, 255 no operation. The
// handler sets no time-out of its own: a subclass arms its timer, and on
// expiry calls release_send_operation and reports.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/asyn_io_frame/plugin/plugin_http.h"

namespace cloudtally {

// The result codes of the plugin's two list fetches besides the server's
// own error numbers.
constexpr int kReplyUndecodable = 101;        // the reply could not be decoded
constexpr int kRequestUnbuildable = 102;      // (the plugin builds no request)
constexpr int32_t kFetchReceiveFailed = 103;  // and the fetch's time-out
constexpr int32_t kFetchFailed = 104;         // any other transport failure

class http_data_handler : public plugin_client::plugin_exchange {
 public:
  http_data_handler();
  ~http_data_handler() override;

  // Starts one exchange of `text` with the target (set_target); the handler
  // must be idle ("_status == status_idle").
  void send_request(std::string text);
  // Closes the connection and drops its device; the next request opens a
  // new one.
  void close_connection() { close_device(); }

  const std::string& last_modified() const { return last_modified_; }

 private:
  void on_reply_header(std::string_view header) override;

  std::string last_modified_;
};

}  // namespace cloudtally
