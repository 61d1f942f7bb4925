// http_data_pipe: one HTTP or HTTPS connection of a task to one server
// source. It is the transport under the server pipe (server_data_pipe.h):
// it connects (directly, through a SOCKS5 proxy, or through an HTTP proxy,
// with TLS for https), writes one request per assigned range, judges the
// answer's header, and hands the body to a body reader (httpresponse_data.h)
// that writes the bytes through the task's IDataOutput. Every outcome goes
// back to the server pipe as a result code (see server_data_pipe.h).
//
// Path forms: a source's path may be spelled several ways (server_resource's
// eight forms); a pipe tries the distinct ones in turn when a server answers
// "not found", another error, or a small HTML page, then the first form that
// gave a small page, then all again without Referer; a first request from
// position 0 is first repeated once with "Range: bytes=0-" (the range
// probe). A redirect from position 0 is probed the same way before it is
// reported.
//
// Answers the pipe refuses (result 6, retried by the server pipe): a head
// longer than 8192 bytes, a connection closed before the head, and a 206
// whose Content-Length differs from its Content-Range's length.
//
// Proxies: an http URL through an HTTP proxy is asked of the proxy in
// absolute form; an https URL through an HTTP proxy goes through a CONNECT
// tunnel with TLS to the target (the framework's proxy TLS socket), so the
// request and its cookies never cross the proxy in the clear.
//
// Special hosts (settings "http"/"range_probe_host", "service_download_host",
// "service_domain_suffix", "lenient_close_host"; empty: none) match a host
// exactly or as a dot suffix ("files.example" matches "a.files.example",
// never "evilfiles.example"). The task's service cookie is sent only over
// https to the service download host itself.
//
// Thread-safety: frame thread only. The reference count is interlocked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/values/url.h"
#include "p2sp/http_response.h"
#include "p2sp/httpresponse_data.h"
#include "p2sp/server_data_pipe.h"
#include "p2sp/server_data_pipe_root.h"
#include "p2sp/server_pipe_link.h"
#include "p2sp/server_pipe_source.h"

namespace p2sp {

class asyn_proxy_ssl_socket_device;
class asyn_socket_device;
class server_resource;

// A server pipe's view of a server_resource (the facts every pipe of one
// source shares).
class server_resource_view : public server_pipe_source {
 public:
  explicit server_resource_view(server_resource* resource)
      : resource_(resource) {}

  IUnknown* com_face() override;
  bool is_origin() override;
  std::string origin_host() override;
  uint32_t response_count() override;
  void add_response() override;
  bool has_saved_size() override;
  uint64_t saved_size() override;
  void save_size(uint64_t size) override;
  uint64_t file_size() override;
  void set_file_size(uint64_t size) override;
  void get_pipe_values(int32_t* a, int32_t* b) override;
  void set_pipe_values(int32_t a, int32_t b) override;
  void set_pipe_value_b(int32_t b) override;
  void set_answer_facts(const std::string& file_name,
                        const std::string& file_type,
                        const std::string& content_type,
                        int32_t address) override;
  bool range_request_mark() override;
  void set_range_request_mark(bool value) override;
  int32_t range_support_state() override;
  void set_failure_reason(int32_t reason) override;
  void set_failure_mark(uint32_t mark) override;
  void clear_failure_marks() override;
  void clear_served_once() override {}
  void set_failed_before_answer() override;
  bool address_switched() override;
  bool has_anti_link_hint() override { return false; }
  uint32_t current_connections() override;
  uint32_t redirect_count() override;
  uint32_t max_redirects() override;
  client_identifier make_client_identifier() override;
  void release_client_identifier(uint32_t number) override;
  void merge_pipe_statistics(uint32_t, uint32_t, uint32_t) override {}

 private:
  server_resource* resource_;
  bool size_saved_ = false;
};

// A redirect's Location against the URL asked for: an absolute http(s)
// URL as it is, "/path" on the same server, anything else relative to the
// directory of `base` ("./" dropped, "../" one level up, never above the
// root). An empty Location gives the empty URL (port 0).
void resolve_location(const url_parts& base,
                      const std::string& location,
                      url_parts* out);

// Host matching for the special hosts: equal (any case) or a dot suffix.
bool host_matches(const std::string& host, const std::string& name);

// The view must exist before the server pipe's constructor reads it.
struct http_pipe_view_holder {
  explicit http_pipe_view_holder(server_resource* r) : view_(r) {}
  server_resource_view view_;
};

class http_data_pipe : private http_pipe_view_holder,
                       public server_data_pipe,
                       public CServerDataPipeRoot<IHttpDataPipe2>,
                       public server_pipe_link,
                       public httpresponse_pipe {
 public:
  // The request buffer: a request must fit, the head must fit its first
  // 8192 bytes.
  static constexpr uint32_t kBufferSize = 8193;
  // The buffer an answer is read into: the request and head limits above
  // stay, the body is read in pieces of up to 256 KiB (a large download
  // makes one read, one write and one byte count per piece; the TLS socket
  // fills such a read from one carrier read of sixteen records).
  static constexpr uint32_t kBodyBufferSize = 262145;
  static constexpr uint64_t kSmallFile = 131072;

  // `owner` hears the pipe's messages (the task controller); the source
  // outlives the pipe (it releases its pipes before it goes). One
  // reference for the caller.
  http_data_pipe(asyn_message_handler* owner, server_resource* resource);

  // The module's pipe factory (server_pipe_link.h).
  static server_pipe_link* create(asyn_message_handler* owner,
                                  server_resource* source);
  // Pipes alive in the process.
  static long live_count();

  // IUnknown, for every view.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return CServerDataPipeRoot::QueryInterface(riid, object);
  }
  ULONG AddRef() override { return CServerDataPipeRoot::AddRef(); }
  ULONG Release() override { return CServerDataPipeRoot::Release(); }
  // IHttpDataPipe, IHttpDataPipe2.
  HRESULT SetSendReferer(int32_t value) override;
  HRESULT GetSendReferer() override;
  HRESULT GetAssignedPosition(uint64_t* position) override;

  // server_pipe_link.
  IDataPipe* data_pipe() override { return static_cast<IHttpDataPipe2*>(this); }
  IServerDataPipe* server_data_pipe_face() override {
    return static_cast<IHttpDataPipe2*>(this);
  }
  server_resource* server_resource_ptr() override { return resource_obj_; }
  void set_connection_values(int32_t first,
                             int32_t second,
                             int32_t third,
                             int32_t fourth) override;
  void set_use_range(bool use) override { _use_range_request = use; }
  void close() override { server_data_pipe::close(); }
  void detach_socket() override { _socket_detached = true; }
  void release() override { Release(); }
  uintptr_t message_identity() override {
    return reinterpret_cast<uintptr_t>(static_cast<server_data_pipe*>(this));
  }
  p2sp_data_pipe* pipe_part() override { return this; }
  void set_option(int32_t size) override;

  // httpresponse_pipe.
  void count_received(uint32_t length) override;
  void raise_beyond_range(const byte_range& file_range) override;
  void raise_data_received(const byte_range& file_range) override;
  void write_data(const byte_range& segment,
                  const uint8_t* data,
                  const std::string& source_id) override;
  bool output_can_write() override;
  void wait_for_output() override;

  // For tests: the last request as written, the URL asked for.
  const std::string& last_request() const { return last_request_; }
  const url_parts& url() const { return _url; }
  int32_t proxy_kind() const { return _proxy_kind; }
  // The last open result other than 0 (see server_data_pipe.h).
  int32_t last_open_result() const { return last_open_result_; }

 protected:
  ~http_data_pipe() override;

  // server_data_pipe transport.
  void stop_io() override;
  void close_connection() override;
  bool do_connect() override;
  int32_t handle_connect_notify(asyn_io_operation* operation) override;
  bool do_sub_open() override;
  uint64_t handle_open_notify(asyn_io_operation* operation) override;
  int32_t read_notify_value() override;
  bool answer_held() override { return _response && _response->data(); }
  int32_t handle_read_notify(asyn_io_operation* operation) override;
  int32_t pending_read_value() override;
  std::string answer_text_1() override;
  std::string answer_text_2() override;
  std::string answer_text_3() override;
  void get_redirect_url(url_parts& out) override;
  uint64_t get_read_pos() override;
  uint64_t get_answer_file_size() override;
  bool answer_has_file_size() override;
  int32_t get_answer_value() override;
  bool can_reuse_for_range() override { return reusable; }
  bool connection_idle_reusable() override;
  std::string remote_address() override { return remote_; }
  std::string current_scheme() override { return _url.scheme; }
  uint32_t server_ip() override;
  void get_request_items(std::vector<std::string>& items) override;

 private:
  bool start_connect();
  int32_t on_connect_complete(asyn_io_operation* operation);
  bool send_request();
  int32_t on_body_read(asyn_io_operation* operation);
  int32_t on_output_ready();
  std::string filename_header_value();
  std::string file_type_header_value();
  std::string content_type_header_value();
  void cookies_of_set(std::vector<std::string>& items);
  uint64_t current_position();
  void build_device();
  int32_t on_tunnel_io(asyn_io_operation* operation, uint32_t bytes);
  void connect_device();
  void reconnect();
  void drop_response();
  void release_op();
  void write_request(const std::string& path);
  std::string cookie_value();
  int32_t on_request_io(asyn_io_operation* operation);
  int32_t parse_response_header();
  int32_t advance_path(int kind);
  void accept_response(bool page);
  int32_t continue_receive();
  int32_t after_consume(int32_t result);
  bool whole_open_request() const;
  bool has_entity_length();
  uint64_t entity_length();
  void set_answer_timeout();
  std::string setting_text(const char* key);

  server_resource* resource_obj_;
  url_parts _url;
  url_parts _referer_url;
  bool _send_referer = true;
  std::vector<std::string> _cookies;
  int32_t _proxy_kind = 0;
  std::string _proxy_host;
  uint16_t _proxy_port = 0;
  std::string _proxy_user;
  std::string _proxy_password;
  std::unique_ptr<http_response> _response;
  int32_t _cur_process_path_pos = 0;
  bool _small_file_mode = false;
  int32_t _small_file_pos = -1;
  bool _no_not_found = true;
  std::vector<std::pair<int32_t, std::string>> _process_full_paths;
  asyn_io_operation* _ayso_io_operation = nullptr;
  std::unique_ptr<asyn_socket_device> _device;
  bool tunnel_ = false;  // https through an HTTP proxy's CONNECT tunnel
  // 0 connecting to the proxy, 1 CONNECT written, 2 reading its answer,
  // 3 the TLS handshake through the tunnel.
  int tunnel_stage_ = 0;
  std::string tunnel_answer_;
  asyn_proxy_ssl_socket_device* tunnel_device_ = nullptr;  // in _device
  bool _local_source = false;
  bool _socket_detached = false;
  uint32_t _recv_bytes = 0;
  uint32_t _sent_bytes = 0;
  uint32_t _request_length = 0;
  IDataOutput* _data_output = nullptr;  // not held: the owner outlives pipes
  int32_t _timeout_sec = 15;
  int32_t _range_probe = 0;
  bool _final_pass = false;
  bool keep_alive = true;
  bool keep_alive_seen = false;
  bool response_seen = false;
  bool explicit_end = false;
  bool reusable = true;
  bool whole_file_started = false;
  // The running answer's last byte + 1 (a 206 with a Content-Range whose
  // body is its range, not chunked); 0 when not known.
  uint64_t answer_end_ = 0;
  // Requests written on the current connection, and whether the one under
  // way went out on a connection kept from an earlier answer.
  uint32_t requests_on_connection_ = 0;
  bool request_on_kept_ = false;
  bool output_advised_ = false;
  uint32_t server_ip_ = 0;
  std::string remote_;
  int32_t connection_values_[4] = {};
  httpresponse_transfer transfer_;
  std::string last_request_;
  int32_t last_open_result_ = 0;
  std::string range_probe_host_;
  std::string service_download_host_;
  std::string service_domain_suffix_;
  std::string lenient_close_host_;
};

}  // namespace p2sp
