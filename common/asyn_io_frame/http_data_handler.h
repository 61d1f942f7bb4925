// http_data_handler: the base of every one-shot HTTP request of the engine.
// A derived class composes the request text (http_header_wrapper and the
// composer), hands it to send_request, and receives exactly one of
// handle_response (the body) or handle_network_error (a code below), after
// which it calls reset.
//
//   class my_request : public http_data_handler {
//     void start() {
//       http_header_wrapper w;
//       w.set_target("example", 80);
//       std::string text;
//       w.compose_get(&text, "/x");
//       set_target("example", 80);
//       send_request(text);
//     }
//     void handle_response(const uint8_t* data, uint32_t length) override;
//     void handle_network_error(int32_t code, int32_t detail) override;
//   };
//
// The handler builds its own connection (TCP, TLS, SOCKS5 or through an HTTP
// proxy), writes the request in chunks of at most 65535 bytes under the
// handler's upload meter, and reads the response in reads of at most 8192
// bytes: an HTTP response (Content-Length or chunked body, header within
// 8192 bytes) or, with http_mode off and no proxy, a binary frame (12-byte
// header whose bytes 8-11 give the body length, at most 1 MB in all).
//
// A handler given a connection pool (set_connection_pool) keeps its
// connection there after a reply that ended cleanly, and takes one from there
// for its next request, so a run of small requests to one server is not one
// TCP connect and TLS handshake each.
//
// TLS through an HTTP proxy goes through a CONNECT tunnel (the proxy sees
// only the tunnel request); the request is never sent to the proxy in clear.
// A Content-Length must be a plain decimal number within the handler's
// maximum (set_max_content_length, 64 MiB unless set); a chunked response is
// held to the same bound.
//
// A handler that sets a piece size (set_body_pieces) does not get the body
// whole: it gets it in order through handle_body_piece, in pieces of at most
// that size read into one buffer, then handle_response(nullptr, length). So a
// large body costs one piece of memory and is copied once, where it goes. A
// chunked body is still decoded whole and comes as one piece. A handler that
// cannot take more for now calls hold_pieces() in handle_body_piece: no
// further read is made (the sender is held back by the connection's own flow
// control) until it calls resume_pieces(). (A chunked body's one piece is
// followed at once by handle_response, held or not.)
//
// Error codes: 101 connect, 102 send, 103 receive (or an undecodable chunked
// body), 104 framing, 201 status outside 200-299 (detail: the status, or 0
// for a status line of fewer than three parts), 255 no operation or
// on_before_send refused. The detail is the operation's error code, -1 when
// a device call threw.
//
// Thread-safety: frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/asyn_io_frame/connection_pool.h"
#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/request_handler_base.h"

namespace frame_client {

// Picks the port and the request form, then calls the composer.
class http_header_wrapper {
 public:
  // Takes the process-wide proxy settings.
  http_header_wrapper();
  void set_target(const std::string& host, uint16_t port);
  void set_no_https(bool v) { no_https_ = v; }

  void compose_get(std::string* out, const std::string& path);
  void compose_post(std::string* out,
                    const std::string& path,
                    const std::u16string& file_name,
                    const std::string& body);
  void compose_multipart_file(std::string* out,
                              const std::string& path,
                              const http_form_fields& fields,
                              const void* body,
                              uint32_t length);
  void compose_multipart_files(std::string* out,
                               const std::string& path,
                               const http_form_fields& fields,
                               const http_files& files);
  void compose_post_form(std::string* out,
                         const std::string& path,
                         const std::string& body);

 private:
  // "https_port" when the request goes over TLS, else the target's port.
  uint16_t port() const;
  // Over TLS an HTTP proxy only carries the tunnel: the request itself is
  // written in origin form, without the proxy's credentials.
  proxy_info request_proxy() const;
  bool tls() const;

  std::string host_;
  uint16_t port_ = 0;
  proxy_info proxy_;
  bool no_https_ = false;
};

// The state, the connection and the sending are request_handler_base's and
// http_request_base's; the framing of the response is this handler's own.
class http_data_handler : public http_request_base {
 public:
  http_data_handler();
  ~http_data_handler() override;

  void on_operation_complete(asyn_io_operation* operation) override;
  void reset() override;

  // Starts one request; the handler must be idle.
  void send_request(std::string text);
  // From handle_response: read a further reply on the same connection (a
  // long poll that answers "nothing yet" and goes on). Bytes that followed
  // the last reply are its start; the body handed to handle_response is
  // invalid from this call on.
  void continue_receive();
  // Bytes after a Content-Length body are kept for continue_receive instead
  // of failing the request with 104 (framing).
  void set_further_replies(bool v) { further_replies_ = v; }

  // 0 (the default) hands the body over whole.
  void set_body_pieces(uint32_t size) { piece_size_ = size; }

  void set_no_https(bool v) { no_https_ = v; }
  void set_force_https(bool v) { force_https_ = v; }
  asyn_socket_device* device() const { return device_.get(); }

  // Connections come from and go back to `pool` (see connection_pool.h):
  // reset after a reply that ended cleanly parks the connection there
  // instead of closing it. A request that fails on a taken connection
  // before any byte of its reply came is sent once more on a new one (the
  // server may have closed the idle connection meanwhile). Null: every
  // request connects anew and reset closes.
  void set_connection_pool(const std::shared_ptr<connection_pool>& pool) {
    pool_ = pool;
  }
  // The request in flight went out on a connection taken from the pool.
  bool reused_connection() const { return reused_; }

 protected:
  // The next bytes of a body handed over in pieces. The handler may end the
  // request here (reset); no further piece nor handle_response follows then.
  virtual void handle_body_piece(const uint8_t* /*data*/, uint32_t /*length*/) {
  }
  // From handle_body_piece: the next piece is not read until resume_pieces.
  void hold_pieces() { held_ = true; }
  // Reads on after hold_pieces: the next piece, or handle_response when the
  // held piece was the last. Nothing when nothing is held or the request
  // has ended meanwhile.
  void resume_pieces();
  bool pieces_held() const { return held_ && in_pieces_; }
  // The request is about to go out once more, whole, on a new connection
  // (see set_connection_pool): what was written of it so far is to be
  // written again.
  virtual void on_request_resent() {}
  // The request's last byte was written (the reply is being read): once a
  // request, and again for a request sent once more on a new connection.
  // The handler may not end the request here. A handler that waits for
  // nothing until the reply keeps this empty body; the storage's multipart
  // upload handler tells its owner.
  virtual void on_request_written() {}

 private:
  void start_receiving();
  bool http_framing() const;
  void dispatch(asyn_io_operation* op, uint32_t bytes);
  void parse_http(asyn_io_operation* op, uint32_t bytes);
  // Frames what response_ holds: delivers it, reads on, or fails.
  void parse_buffered();
  void read_again();
  void on_tracked_read(uint32_t bytes) override;
  // Hands `length` body bytes on; false when the handler ended the request.
  bool give_piece(const uint8_t* data, uint32_t length);
  // Reads the next piece of a body handed over in pieces, or ends it.
  void next_piece(asyn_io_operation* op);
  // The whole body of a reply that leaves the connection usable is handed
  // over now.
  void reply_complete() { reply_done_ = keeps_connection_; }
  // The pool's name of where the request goes.
  std::string pool_target(bool tls) const;
  // Parks the connection when the last reply left it usable.
  void park_connection();
  bool retry_on_new_connection(int32_t code) override;

  std::weak_ptr<connection_pool> pool_;
  std::string pool_target_;
  bool reused_ = false;
  // The reply's header allows another request on the connection; its body
  // has been handed over whole.
  bool keeps_connection_ = false;
  bool reply_done_ = false;
  bool request_tls_ = false;

  bool no_https_ = false;
  bool force_https_ = false;
  bool further_replies_ = false;
  uint32_t receive_buffer_size_ = kHeaderBuffer;
  std::string response_;
  std::string surplus_;  // the start of the next reply, see continue_receive
  // The length of a body being read in place (tracked), else 0.
  uint32_t body_length_ = 0;
  uint32_t piece_size_ = 0;
  // A body in pieces: on its way, its length, what is still to come, the
  // length of the piece being read.
  bool in_pieces_ = false;
  uint32_t pieces_total_ = 0;
  uint32_t pieces_left_ = 0;
  uint32_t piece_length_ = 0;
  bool held_ = false;
};

}  // namespace frame_client
