// The HTTP exchange of the plugins that carry their own small handlers
// (notifications: cmd_http_data_handler; zembra_update: http_data_handler):
// one exchange at a time on one connection, on request_handler_base's
// sending and device stacks, with a framing of the reply of their own.
//
// - The reply's header must end within one 8192-byte area; its status line
//   is not judged (a 404 body is a body).
// - Header fields are read from the header lines only, names without regard
//   to case. Content-Length is plain decimal digits, at most 1 MiB
//   (kPluginMaxContentLength); anything else is error 104.
// - A handler that understands chunked bodies (the update plugin's) decodes
//   one that arrives within the same 8192 bytes; an undecodable one is 104,
//   never a short body handed on as complete. The other (the notifications
//   plugin's) ends a reply without Content-Length with 104.
// - No compressed reply is asked for: nothing here decodes one.
// - A handler that fetches conditionally (the cloud statistics plugin's)
//   takes a reply whose status is 304 as an empty body, whatever its header
//   announces; body bytes after such a header are 104.
//
// frame_plugin_reply is the framing alone, a pure function over the bytes of
// the header area, so that it can be fuzzed and tested without a frame.
//
// Thread-safety: the handlers run on the frame thread only; the functions are
// pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/asyn_io_frame/plugin/asyn_message_sender.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/request_handler_base.h"

namespace plugin_client {

// The longest body a plugin handler takes.
constexpr uint32_t kPluginMaxContentLength = 1024 * 1024;
// The header area: a reply's header (and, when chunked, its body) must lie
// within this many bytes.
constexpr uint32_t kPluginHeaderArea = 8192;

// What the header area says so far.
struct plugin_reply {
  enum state_value {
    need_more,     // read on into the area (it holds fewer than 8192 bytes)
    bad,           // error 104
    complete,      // the whole body: area[body_start, +length), or `body`
    body_pending,  // a Content-Length body of which `have` bytes arrived
  };
  state_value state = need_more;
  size_t body_start = 0;  // in the area; 0 while no header end was found
  uint32_t length = 0;    // the whole body's length
  uint32_t have = 0;      // body bytes in the area (body_pending)
  bool decoded = false;   // complete, chunked: the body is `body`
  std::string body;
};

// Frames the first `area.size()` (at most kPluginHeaderArea) bytes of a reply.
// With `not_modified_empty`, a 304 status means an empty body.
plugin_reply frame_plugin_reply(std::string_view area,
                                bool chunked,
                                bool not_modified_empty = false);

typedef std::vector<std::pair<std::string, std::string>> query_list;

// The request target of the plugins' GET requests: host, port and the proxy
// setting taken at construction (an HTTP proxy gets the absolute form).
class http_header_wrapper {
 public:
  http_header_wrapper();
  void set_target(const std::string& host, uint16_t port);
  // The exchange runs over TLS: through an HTTP proxy the request travels in
  // the tunnel, in origin form.
  void set_secure(bool secure) { secure_ = secure; }
  // A GET of `path` followed by "?k=v&..." of `query`, each key and value
  // percent-escaped. No "Accept-Encoding" is offered.
  void compose_get(std::string* out,
                   const std::string& path,
                   const query_list& query = {}) const;

 private:
  std::string host_;
  uint16_t port_ = 0;
  frame_client::proxy_info proxy_;
  bool secure_ = false;
};

// What the two plugin handlers share: the exchange, its states and codes
// (101 connect, 102 send, 103 receive or a close before the body was whole,
// 104 framing, 255 no operation or get_more_body refused), reported through
// handle_response or handle_network_error after the state is back to idle,
// so a handler may reset and start its next exchange from inside them. Every
// handler can also receive frame messages (asyn_message_events); its message
// slots stay empty unless a handler class overrides them.
class plugin_exchange : public frame_client::http_request_base,
                        public asyn_message_events {
 public:
  ~plugin_exchange() override;

  void on_operation_complete(frame_client::asyn_io_operation* op) override;
  // Releases both operations, closes the connection, back to idle.
  void reset() override;
  // Asked before every segment of the request is written, with the last
  // segment's operation (an empty one before the first) and its length;
  // false ends the exchange with 255. Lets it go by default.
  virtual bool get_more_body(frame_client::asyn_io_operation* send_operation,
                             uint32_t send_length);

 protected:
  // `name` names the handler in failed checks; `chunked`: whether a chunked
  // body is decoded; `direct`: whether the proxy setting is passed by.
  plugin_exchange(const char* name, bool chunked, bool direct);
  // A 304 reply is an empty body (frame_plugin_reply's not_modified_empty).
  void set_not_modified_empty(bool v) { not_modified_empty_ = v; }
  // Called with the reply's header (status line to the blank line included)
  // once its end has arrived, before the body or an error is reported.
  virtual void on_reply_header(std::string_view /*header*/) {}
  // One exchange of `text` (TLS when `tls`); the handler must be idle
  // ("_status == status_idle"). A connection still open carries it.
  void start(std::string text, bool tls);

 private:
  bool on_before_send(frame_client::asyn_io_operation** op,
                      uint32_t* length) final;
  void start_receiving();
  void parse(frame_client::asyn_io_operation* op, uint32_t bytes);

  const bool chunked_;
  bool not_modified_empty_ = false;
  bool http_framing_ = true;  // of the reply being read
  uint32_t body_length_ = 0;  // of the body operation
};

}  // namespace plugin_client
