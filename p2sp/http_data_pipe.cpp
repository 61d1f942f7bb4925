/*
 * Fetches byte ranges of one HTTP or HTTPS source and passes the bytes to the data output obtained
 * from the owner. A connect builds a chain of socket devices, a request for the current range is
 * written, the header parser turns the answer into a result number, and a body reader then
 * consumes data until the range is complete. One I/O operation at a time carries the connect,
 * write or read under way, and its buffer serves the request, the answer's header and the body in
 * turn. When an answer does not fit, the pipe reconnects and tries a Range header, other path
 * forms or a pass without referer, returning 0 meanwhile. The reader holds plain pointers to the
 * operation and the device, so the response has to be dropped before either is released.
 */
#include "p2sp/http_data_pipe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/base/vexal_assert.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/setting.h"
#include "common/utils/base64.h"
#include "p2sp/CRequestMessage.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/asyn_socket_device.h"
#include "p2sp/plugin_services.h"
#include "p2sp/server_resource.h"
#include "p2sp/socket_manager.h"
#include "p2sp/speed_limit_adapter.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

// Serves both as the length of a range without a known end and as the unset value of _cur_pos.
constexpr uint64_t kAll = byte_range::open_length;
// Bounds the header bytes gathered from a server or proxy; an answer whose header has not ended by
// then is given up.
constexpr uint32_t kHeadRoom = http_data_pipe::kBufferSize - 1;
constexpr uint32_t kConnectClass = 2;
constexpr uint32_t kIdleTimeoutMs = 90000;
constexpr uint32_t kByteCountMessage = 17;
constexpr uint32_t kDataOutputMessage = 19;
// These connect errors are told apart by on_connect_complete(), which turns them into 4, 5 and -1;
// other errors become 6.
constexpr int32_t kHostNotFound = 11001;
constexpr int32_t kProxyFailure = 1928;
constexpr int32_t kRuntimeFailure = 1930;
// Used when the settings service is absent, fails or gives an empty agent.
const char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/536.5 (KHTML, like Gecko) "
    "Chrome/19.0.1084.52 Safari/536.5";

// Raised in the constructor and lowered in the destructor, so live_count() falls back to 0 once
// the pipes are gone.
std::atomic<long> s_live{0};

std::string lower(std::string s) {
  // The unsigned char parameter matters: tolower() on a negative char is undefined, and bytes
  // above 127 may be negative.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Leaves out the scheme's default port, so port 80 of an http URL gives "example.com" while port
// 8080 gives "example.com:8080".
std::string host_and_port(const url_parts& url) {
  std::string text = url.host;
  if (url.port != url.default_port())
    text += ":" + std::to_string(url.port);
  return text;
}

// The directory URL of `url` (its path cut after the last separator).
url_parts directory_url(const url_parts& url) {
  url_parts out = url.without_file_name();
  if (out.path.empty() || out.path.back() != '/')
    out.path += "/";
  return out;
}

}  // namespace

// An absolute location of a known scheme replaces the URL; otherwise only the path changes and the
// rest of base is kept. An empty location leaves out cleared. Since out is cleared before base is
// read, the two must be different objects.
void resolve_location(const url_parts& base,
                      const std::string& location,
                      url_parts* out) {
  out->clear();
  if (location.empty())
    return;
  url_parts parsed;
  if (parse_url(location, &parsed) &&
      get_url_scheme(parsed) != url_scheme_other) {
    *out = parsed;
    return;
  }
  *out = base;
  if (location[0] == '/') {
    out->path = location;
    return;
  }
  // Relative to the directory of the URL asked for; each "../" climbs one
  // level, never above the root.
  std::string dir = base.directory();
  std::string rest = location;
  // With the directory "/a/b", the location "../c.zip" cuts dir to "/a" and rest to "c.zip",
  // giving "/a/c.zip". Once dir is empty, a further "../" finds no slash and leaves it empty,
  // which keeps the result at the root.
  for (;;) {
    if (rest.compare(0, 2, "./") == 0) {
      rest.erase(0, 2);
    } else if (rest.compare(0, 3, "../") == 0) {
      rest.erase(0, 3);
      const size_t slash = dir.rfind('/');
      dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    } else {
      break;
    }
  }
  out->path = dir + "/" + rest;
}

// Matches a host that equals the name or is a subdomain of it, ignoring case.
bool host_matches(const std::string& host, const std::string& name) {
  if (name.empty() || host.empty())
    return false;
  const std::string h = lower(host), n = lower(name);
  if (h == n)
    return true;
  // "cdn.example.com" matches "example.com": the tail is equal and a dot stands before it.
  // "badexample.com" has the same tail but a "d" before it, so it fails.
  return h.size() > n.size() + 1 &&
         h.compare(h.size() - n.size(), n.size(), n) == 0 &&
         h[h.size() - n.size() - 1] == '.';
}

// --- the source's view ------------------------------------------------------

IUnknown* server_resource_view::com_face() {
  // Naming one interface settles which base the IUnknown pointer comes from; no reference is added
  // here.
  return static_cast<IServerResource2*>(resource_);
}
bool server_resource_view::is_origin() {
  return resource_->is_origin();
}
std::string server_resource_view::origin_host() {
  return resource_->url().host;
}
uint32_t server_resource_view::response_count() {
  return resource_->response_count;
}
void server_resource_view::add_response() {
  resource_->count_response();
}
bool server_resource_view::has_saved_size() {
  return size_saved_ || resource_->file_size() != 0;
}
uint64_t server_resource_view::saved_size() {
  return resource_->file_size();
}
// A size of 0 is remembered as saved but not passed on, so it cannot overwrite a known size. After
// that has_saved_size() is true even if saved_size() still returns 0.
void server_resource_view::save_size(uint64_t size) {
  size_saved_ = true;
  if (size != 0)
    resource_->set_file_size(size);
}
uint64_t server_resource_view::file_size() {
  return resource_->file_size();
}
void server_resource_view::set_file_size(uint64_t size) {
  resource_->set_file_size(size);
}
void server_resource_view::get_pipe_values(int32_t* a, int32_t* b) {
  *a = resource_->pipe_value_a;
  *b = resource_->pipe_value_b;
}
void server_resource_view::set_pipe_values(int32_t a, int32_t b) {
  resource_->pipe_value_a = a;
  resource_->pipe_value_b = b;
}
void server_resource_view::set_pipe_value_b(int32_t b) {
  resource_->pipe_value_b = b;
}
// An empty file name keeps the one the resource already has, while the two type texts and the
// address are overwritten even when empty.
void server_resource_view::set_answer_facts(const std::string& file_name,
                                            const std::string& file_type,
                                            const std::string& content_type,
                                            int32_t address) {
  if (!file_name.empty())
    resource_->set_file_name(file_name);
  resource_->content_file_type = file_type;
  resource_->content_type = content_type;
  resource_->server_address = static_cast<uint32_t>(address);
}
bool server_resource_view::range_request_mark() {
  return resource_->range_supported;
}
void server_resource_view::set_range_request_mark(bool value) {
  resource_->set_range_supported(value);
}
// Runs opposite to range_request_mark(): 0 means ranges are supported, 1 that they are not.
int32_t server_resource_view::range_support_state() {
  return resource_->range_supported ? 0 : 1;
}
void server_resource_view::set_failure_reason(int32_t reason) {
  resource_->error_code = reason;
}
// Marks add up as bits until clear_failure_marks(); the cast keeps only the low eight.
void server_resource_view::set_failure_mark(uint32_t mark) {
  resource_->failure_kinds |= static_cast<uint8_t>(mark);
}
void server_resource_view::clear_failure_marks() {
  resource_->failure_kinds = 0;
}
void server_resource_view::set_failed_before_answer() {
  resource_->set_file_may_exist(false);
}
bool server_resource_view::address_switched() {
  return resource_->redirect_count > 0;
}
uint32_t server_resource_view::current_connections() {
  return resource_->get_cur_connections();
}
uint32_t server_resource_view::redirect_count() {
  return resource_->redirect_count;
}
uint32_t server_resource_view::max_redirects() {
  return resource_->max_redirects;
}
client_identifier server_resource_view::make_client_identifier() {
  const p2sp::client_identifier made = resource_->make_client_identifier();
  return {made.text, made.number};
}
// Only the number is known here, so the identifier goes back with its other fields at their
// defaults.
void server_resource_view::release_client_identifier(uint32_t number) {
  p2sp::client_identifier id;
  id.number = number;
  resource_->release_client_identifier(id);
}

// --- construction -----------------------------------------------------------

long http_data_pipe::live_count() {
  return s_live;
}

// Returns null for a missing source, which the constructor would read through unchecked, and also
// when memory runs out; callers must check.
server_pipe_link* http_data_pipe::create(asyn_message_handler* owner,
                                         server_resource* source) {
  if (!source)
    return nullptr;
  // Made with the one reference the source's link holds.
  return new (std::nothrow) http_data_pipe(owner, source);
}

// The view comes from a base class because a plain member would be constructed after
// server_data_pipe, which is given its address. Proxy, timeout and host settings are read once
// here, and the methods below use the stored values.
http_data_pipe::http_data_pipe(asyn_message_handler* owner,
                               server_resource* resource)
    : http_pipe_view_holder(resource),
      server_data_pipe(owner, &view_, this),
      CServerDataPipeRoot("http_data_pipe", this),
      resource_obj_(resource),
      _url(resource->current_url()),
      _referer_url(resource->referrer()),
      _cookies(resource->redirect_cookies),
      _local_source(resource->tag() == 1) {
  ++s_live;
  // The data output: asked of the owner, not held (the owner outlives its
  // pipes).
  if (IAsynFrame* frame = plugin_services::frame()) {
    if (owner && owner->sink()) {
      IDataOutput* output = nullptr;
      // The address of a local variable is sent, which works because the answer is in place when
      // SendMessage returns.
      frame->SendMessage(owner->sink(), kDataOutputMessage,
                         reinterpret_cast<uintptr_t>(&output), 0);
      if (output) {
        // The reference that came with the answer is given back at once, so the pointer stays
        // usable only while the owner keeps the output alive.
        _data_output = output;
        output->Release();
      }
    }
  }
  const int scheme = get_url_scheme(_url);
  VEXAL_ASSERT(scheme == 0 || scheme == 3);
  if (!_local_source) {
    // Type 1 is handled as a SOCKS proxy and type 2 as an HTTP proxy; other types leave the
    // connection direct.
    proxy_record proxy{};
    if (SUCCEEDED(resource->GetSchemeSetting(scheme, &proxy)) &&
        (proxy.type == 1 || proxy.type == 2)) {
      _proxy_kind = static_cast<int32_t>(proxy.type);
      // The stated lengths are capped at the array sizes, so a record with too large a length
      // cannot cause a read past its fields.
      const std::string host(proxy.host, std::min<uint32_t>(proxy.host_length,
                                                            sizeof proxy.host));
      _proxy_host = host;
      _proxy_port = static_cast<uint16_t>(proxy.port);
      _proxy_user.assign(proxy.user,
                         std::min<uint32_t>(proxy.user_length, sizeof proxy.user));
      _proxy_password.assign(
          proxy.password,
          std::min<uint32_t>(proxy.password_length, sizeof proxy.password));
      // A proxy without a host or port cannot be dialled, so the pipe falls back to a direct
      // connection.
      if (_proxy_host.empty() || _proxy_port == 0)
        _proxy_kind = 0;
    }
  }
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // The setting is in units of 1024 bytes: the default 512 becomes 524288.
  _min_expected_sum_length =
      (s ? s->GetNumber("dispatch", "http_min_expected_sum_length", 512)
         : 512) *
      1024;
  _timeout_sec =
      static_cast<int32_t>(s ? s->GetNumber("http", "timeout_sec", 15) : 15);
  // A host that is not set stays empty, and host_matches() refuses an empty name, so the special
  // treatment tied to it is off.
  range_probe_host_ = setting_text("range_probe_host");
  service_download_host_ = setting_text("service_download_host");
  service_domain_suffix_ = setting_text("service_domain_suffix");
  lenient_close_host_ = setting_text("lenient_close_host");
}

http_data_pipe::~http_data_pipe() {
  // The order counts: the reader goes first as it points to the operation and device, then the
  // connection is closed, and only then is the operation released.
  drop_response();
  // A detached socket is no longer this pipe's to close.
  if (_device && !_socket_detached)
    _device->close();
  release_op();
  _device.reset();
  --s_live;
}

std::string http_data_pipe::setting_text(const char* key) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetString("http", key, "") : std::string();
}

// --- COM slots and the link -------------------------------------------------

HRESULT http_data_pipe::SetSendReferer(int32_t value) {
  // Only the value 1 turns the referer on. advance_path() also turns it off for its last pass.
  _send_referer = value == 1;
  return S_OK;
}

HRESULT http_data_pipe::GetSendReferer() {
  // S_FALSE is itself a success code, so callers have to compare with S_OK instead of using
  // SUCCEEDED.
  return _send_referer ? S_OK : S_FALSE;
}

HRESULT http_data_pipe::GetAssignedPosition(uint64_t* position) {
  if (!position)
    return E_POINTER;
  *position = cur_range().position;
  return S_OK;
}

void http_data_pipe::set_connection_values(int32_t first,
                                           int32_t second,
                                           int32_t third,
                                           int32_t fourth) {
  connection_values_[0] = first;
  connection_values_[1] = second;
  connection_values_[2] = third;
  connection_values_[3] = fourth;
}

// The size is not remembered: a call before a device exists has no effect, and a device built
// later starts without it.
void http_data_pipe::set_option(int32_t size) {
  if (_device && size > 0)
    _device->set_receive_buffer(static_cast<uint32_t>(size));
}

// Behind a proxy the peer address is the proxy's, so 0 is returned in place of a wrong server
// address.
uint32_t http_data_pipe::server_ip() {
  return _proxy_kind != 0 ? 0 : server_ip_;
}

// The list is emptied first, so without an answer the caller gets no items instead of old ones.
void http_data_pipe::cookies_of_set(std::vector<std::string>& items) {
  items.clear();
  if (_response && _response->header())
    items = _response->header()->set_cookies();
}

// --- the body reader's pipe -------------------------------------------------

void http_data_pipe::count_received(uint32_t length) {
  // Without a frame or a sink the count is dropped silently.
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink = owner_ ? owner_->sink() : nullptr;
  if (frame && sink)
    frame->SendMessage(sink, kByteCountMessage, message_identity(), length);
}

void http_data_pipe::raise_beyond_range(const byte_range& file_range) {
  raiser_->OnExtraDataReceived(file_range);
}

void http_data_pipe::raise_data_received(const byte_range& file_range) {
  raiser_->OnDataReceived(file_range);
}

// Without an output the bytes are discarded and the reader carries on.
void http_data_pipe::write_data(const byte_range& segment,
                                const uint8_t* data,
                                const std::string& source_id) {
  if (_data_output)
    _data_output->Write(segment.position, segment.length, data,
                        static_cast<uint32_t>(source_id.size()),
                        source_id.c_str());
}

// A missing output counts as ready; otherwise the reader would pause for an event that
// wait_for_output() never subscribes to.
bool http_data_pipe::output_can_write() {
  return !_data_output || _data_output->CanWrite() == 1;
}

// Keeps at most one subscription. The flag pairs this Advise with a single Unadvise, made in
// on_output_ready() or drop_response().
void http_data_pipe::wait_for_output() {
  if (!_data_output || output_advised_)
    return;
  // Set before the call, so an output that calls back from inside Advise already finds the
  // subscription marked.
  output_advised_ = true;
  _data_output->Advise(static_cast<IDataOutputEvents*>(this));
}

// --- connections --------------------------------------------------------------

void http_data_pipe::release_op() {
  // Clearing the pointer makes repeated calls harmless, which the overlapping cleanup paths rely
  // on.
  if (_ayso_io_operation) {
    release_operation(_ayso_io_operation);
    _ayso_io_operation = nullptr;
  }
}

// Builds the device from the inside out, each layer wrapping the one before: plain socket, SOCKS,
// TLS or proxy tunnel, then the speed limit. Any earlier device is closed and the tunnel state
// starts anew.
void http_data_pipe::build_device() {
  if (_device && !_socket_detached)
    _device->close();
  _device.reset();
  tunnel_ = false;
  tunnel_stage_ = 0;
  tunnel_answer_.clear();
  // Only a borrowed pointer into the chain that _device holds, so it must not outlive the reset
  // above.
  tunnel_device_ = nullptr;
  const bool https = get_url_scheme(_url) == 3 && !_local_source;
  // An idle connection to the server would be taken over first; the holder
  // never keeps one here, so a new device is always made.
  asyn_socket_device* d = nullptr;
  if (!_local_source && _proxy_kind == 0 && !https) {
    if (socket_manager* held = socket_manager::instance())
      d = held->find({_url.host, static_cast<int32_t>(_url.port)});
  }
  if (!d)
    d = new asyn_socket_device_imp(nullptr);
  // SOCKS lies beneath TLS, so the handshake further out runs with the target through the proxy.
  if (_proxy_kind == 1)
    d = new asyn_socks_socket_device(d, _proxy_host, _proxy_port, _proxy_user,
                                     _proxy_password);
  if (https && _proxy_kind == 2) {
    tunnel_device_ = new asyn_proxy_ssl_socket_device(
        d, _proxy_host, _proxy_port, _proxy_user, _proxy_password);
    d = tunnel_device_;
    tunnel_ = true;
  } else if (https) {
    d = new asyn_ssl_socket_device(d);
  }
  // The limiter goes outermost and so meters the bytes the pipe itself reads and writes. Local
  // sources are exempt.
  speed_limit_adapter* limit = speed_limit_adapter::instance();
  if (!_local_source && limit && limit->limit())
    d = new limit_asyn_socket_device(d, limit);
  _device.reset(d);
}

// The caller must have put a fresh operation in _ayso_io_operation, as start_connect() and
// reconnect() do.
void http_data_pipe::connect_device() {
  build_device();
  raiser_->OnConnectBegin();
  // Through an HTTP proxy in the clear the proxy is the peer; a tunnel and
  // SOCKS take the target's name.
  const bool to_proxy = _proxy_kind == 2 && !tunnel_;
  const std::string host = to_proxy ? _proxy_host : _url.host;
  const uint32_t port = to_proxy ? _proxy_port : _url.port;
  // With the count at 0, send_request() treats the first request as one on a new connection, not a
  // kept one.
  requests_on_connection_ = 0;
  request_on_kept_ = false;
  answer_end_ = 0;
  // Keep-alive is the connection's: an earlier answer that closed its own
  // (the opening request's 200 from byte 0) says nothing of this one.
  keep_alive = true;
  // A connect refused on the spot is completed by hand, so its failure reaches
  // on_connect_complete() the same way as a later one.
  if (FAILED(_device->connect(host, port, _ayso_io_operation, kConnectClass)))
    _ayso_io_operation->complete_now();
  _recv_bytes = 0;
}

// A connection can carry the next request once the answer on it was read
// to its last byte: a keep-alive 206 of the asked range with a stated
// length (a chunked or open answer, or one cut short by a changed range,
// leaves bytes of its own on the connection), through no plain HTTP proxy.
bool http_data_pipe::connection_idle_reusable() {
  if (!_device || _socket_detached || !keep_alive || !explicit_end ||
      answer_end_ == 0 || (_proxy_kind == 2 && !tunnel_))
    return false;
  if (!_response || !_response->data() || _response->header()->is_chunked())
    return false;
  httpresponse_data* reader = _response->data();
  // For an answer covering bytes 1000 to 1999 the position must be 2000 with nothing left in the
  // buffer. A leftover byte would be taken for the start of the next answer's header.
  return reader->position() == answer_end_ && reader->unconsumed() == 0;
}

// Returns false only when no operation can be made; the outcome of the connect itself arrives
// through handle_connect_notify().
bool http_data_pipe::start_connect() {
  VEXAL_ASSERT(!_response);
  drop_response();
  release_op();
  _is_html = false;
  _ayso_io_operation = new_operation(0);
  if (!_ayso_io_operation)
    return false;
  if (resource_obj_->full_paths().empty())
    resource_obj_->prepare_full_paths(_url);
  _process_full_paths.clear();
  const std::vector<std::string>& forms = resource_obj_->full_paths();
  // Repeated forms are skipped since they would ask for the same path again, while the number kept
  // is the place in the full list. For "/x", "/x", "/y" the result is (1, "/x") and (3, "/y").
  for (size_t i = 0; i < forms.size(); ++i) {
    bool seen = false;
    for (const auto& [mode, path] : _process_full_paths)
      seen = seen || path == forms[i];
    if (!seen)
      _process_full_paths.emplace_back(static_cast<int32_t>(i + 1), forms[i]);
  }
  // send_request() refuses an empty list, so at least one path is supplied.
  if (_process_full_paths.empty())
    _process_full_paths.emplace_back(1, _url.path.empty() ? "/" : _url.path);
  // The position may stem from an earlier, longer list.
  if (_cur_process_path_pos >= static_cast<int32_t>(_process_full_paths.size()))
    _cur_process_path_pos = 0;
  connect_device();
  return true;
}

// Returns 1 when connected, 0 while a tunnel is being set up, 4 for an unknown host, 5 for a proxy
// failure, -1 for a runtime failure and 6 for other errors.
int32_t http_data_pipe::on_connect_complete(asyn_io_operation* operation) {
  VEXAL_ASSERT(operation == _ayso_io_operation);
  int32_t error = 0;
  uint32_t bytes = 0;
  if (!operation->get_result(&error, &bytes)) {
    if (error == kHostNotFound)
      return 4;
    if (error == kProxyFailure)
      return 5;
    if (error == kRuntimeFailure)
      return -1;
    return 6;
  }
  // During tunnel setup each completion returns here. At stage 3 it is the TLS handshake that has
  // completed, so the code goes on as connected; a failed handshake was already caught above.
  if (tunnel_ && tunnel_stage_ < 3) {
    const int32_t r = on_tunnel_io(operation, bytes);
    if (r != 1)
      return r;
  }
  raiser_->OnConnected();
  sockaddr_in peer{};
  if (_device->peer_address(&peer)) {
    // Stored in host byte order, unlike the address in the socket structure.
    server_ip_ = ntohl(peer.sin_addr.s_addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    remote_ = text;
  }
  // A tunnel's peer is the proxy; the target is the URL's host.
  if (tunnel_ || _proxy_kind != 0)
    remote_ = _url.host;
  // The connect's operation is finished with; send_request() makes its own with a body buffer.
  release_op();
  return 1;
}

// Through an HTTP proxy to an https URL: the CONNECT request and the
// proxy's answer pass in the clear, then TLS with the target runs through
// the tunnel; nothing of the request is sent before the handshake passed.
// 0 while under way, 1 when the handshake passed, 5 when the proxy refused.
int32_t http_data_pipe::on_tunnel_io(asyn_io_operation* operation,
                                     uint32_t bytes) {
  // Stage 0 follows the TCP connect and sends CONNECT, 1 finishes the write, 2 gathers the proxy's
  // answer, and 3 means the handshake has been started.
  switch (tunnel_stage_) {
    case 0: {
      release_op();
      _ayso_io_operation = new_operation(kBufferSize);
      if (!_ayso_io_operation)
        return -1;
      const std::string target =
          _url.host + ":" + std::to_string(_url.port);
      std::string text = "CONNECT " + target + " HTTP/1.1\r\nHost: " +
                         target + "\r\n";
      if (!_proxy_user.empty())
        text += "Proxy-Authorization: Basic " +
                base64_encode(_proxy_user + ":" + _proxy_password) + "\r\n";
      text += "\r\n";
      // Text that does not fit the buffer or holds a zero byte is refused before anything is sent.
      if (text.size() > kBufferSize || text.find('\0') != std::string::npos)
        return 5;
      std::memcpy(_ayso_io_operation->buffer(), text.data(), text.size());
      tunnel_stage_ = 1;
      _sent_bytes = 0;
      _request_length = static_cast<uint32_t>(text.size());
      return SUCCEEDED(_device->write(_ayso_io_operation, _request_length, 0)) ? 0 : 6;
    }
    case 1:
      // A write may take only part of the text: after 300 of 400 bytes the next write sends 100
      // from offset 300.
      _sent_bytes += bytes;
      if (_sent_bytes < _request_length)
        return SUCCEEDED(_device->write(_ayso_io_operation, _request_length - _sent_bytes,
                                        _sent_bytes))
                   ? 0
                   : 6;
      tunnel_stage_ = 2;
      return SUCCEEDED(_device->read(_ayso_io_operation, kHeadRoom, 0)) ? 0 : 6;
    case 2: {
      if (bytes == 0)
        return 5;
      // Each read lands at the start of the buffer and overwrites the last piece, so the answer is
      // collected in a string of its own.
      tunnel_answer_.append(reinterpret_cast<const char*>(_ayso_io_operation->buffer()),
                            bytes);
      const size_t end = tunnel_answer_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (tunnel_answer_.size() >= kHeadRoom)
          return 5;
        return SUCCEEDED(_device->read(_ayso_io_operation, kHeadRoom, 0)) ? 0 : 6;
      }
      // "HTTP/1.x 2xx": the tunnel stands. Bytes past the answer would be
      // the target's before TLS began: refused.
      const bool ok = tunnel_answer_.size() == end + 4 &&
                      tunnel_answer_.compare(0, 5, "HTTP/") == 0 &&
                      tunnel_answer_.find(" 2") == tunnel_answer_.find(' ');
      // The two searches agree when the first space is followed by a 2. In "HTTP/1.1 200 OK" both
      // give 8; in "HTTP/1.1 407 Denied" the first space is at 8 but " 2" is not found.
      if (!ok)
        return 5;
      tunnel_stage_ = 3;
      return SUCCEEDED(tunnel_device_->handshake(_ayso_io_operation)) ? 0 : 6;
    }
    default:
      (void)operation;
      return 1;
  }
}

// Asks again on a new connection, keeping the chosen path, probe state and pass. Callers return 0
// afterwards, and the completion of the new connect carries the work on.
void http_data_pipe::reconnect() {
  if (_device && !_socket_detached)
    _device->close();
  _can_download_ranges.clear();
  _cur_pos = kAll;
  transfer_.outstanding = byte_range();
  _state = kConnecting;
  // Comes before release_op(), since the reader still points to the operation.
  drop_response();
  release_op();
  _ayso_io_operation = new_operation(0);
  // Callers return 0 whatever happens here, so the state is what records that no connect was
  // started.
  if (!_ayso_io_operation) {
    _state = kRetryWaiting;
    return;
  }
  connect_device();
}

// Unsubscribes before the reader goes; an output event arriving without a reader would make
// on_output_ready() report -1.
void http_data_pipe::drop_response() {
  if (output_advised_ && _data_output) {
    _data_output->Unadvise(static_cast<IDataOutputEvents*>(this));
    output_advised_ = false;
  }
  if (_response && _response->data())
    _response->data()->clear_paused();
  _response.reset();
}

// Ends the current transfer but leaves the device open, unlike close_connection().
void http_data_pipe::stop_io() {
  drop_response();
  release_op();
  _request_range = byte_range();
}

// Besides closing, rewinds the choice of path so that the next connect begins with the first form.
// _range_probe and _final_pass are left alone, so what earlier attempts used up stays used.
void http_data_pipe::close_connection() {
  answer_end_ = 0;
  drop_response();
  if (_device && !_socket_detached)
    _device->close();
  release_op();
  transfer_.outstanding = byte_range();
  _request_range = byte_range();
  _cur_pos = kAll;
  _cur_process_path_pos = 0;
  _small_file_mode = false;
  _small_file_pos = -1;
  _process_full_paths.clear();
  _recv_bytes = 0;
  if (_device && !_socket_detached)
    _device->set_timeout(kIdleTimeoutMs);
}

// --- the request --------------------------------------------------------------

bool http_data_pipe::send_request() {
  // Needs a connected device and the path list that start_connect() fills. Returns false if the
  // request could not be built or its first write was refused.
  drop_response();
  release_op();
  raiser_->OnOpenBegin();
  _ayso_io_operation = new_operation(kBodyBufferSize);
  if (!_ayso_io_operation || _process_full_paths.empty())
    return false;
  // Until the new answer is parsed no end is known, which keeps connection_idle_reusable() false.
  answer_end_ = 0;
  _recv_bytes = 0;
  // Read before the count goes up: the first request on a connection sees 0 and gets false, the
  // second sees 1 and gets true. on_request_io() uses this to recognise a connection that closed
  // while idle.
  request_on_kept_ = requests_on_connection_ > 0;
  ++requests_on_connection_;
  // Small-file mode returns to the path remembered by advance_path() instead of the current one.
  const int32_t at = _small_file_mode ? _small_file_pos : _cur_process_path_pos;
  VEXAL_ASSERT(at >= 0 && at < static_cast<int32_t>(_process_full_paths.size()));
  try {
    write_request(_process_full_paths[at].second);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Joins the parts that apply to the current host with "; " and skips empty ones, so "a=1", "" and
// "b=2" give "a=1; b=2".
std::string http_data_pipe::cookie_value() {
  std::string value;
  auto add = [&](const std::string& part) {
    if (part.empty())
      return;
    if (!value.empty())
      value += "; ";
    value += part;
  };
  for (const std::string& c : _cookies)
    add(c);
  // Cookies the source's answers set belong to the host that set them: the
  // source's current host.
  if (lower(_url.host) == lower(resource_obj_->current_url().host))
    for (const std::string& c : resource_obj_->response_cookies)
      add(c);
  // The caller's cookie is for the origin's own server only.
  if (lower(_url.host) == lower(resource_obj_->url().host))
    add(resource_obj_->caller_cookie);
  // The task's service cookie replaces the rest, and only over TLS to the
  // service's download host.
  if (get_url_scheme(_url) == 3 &&
      host_matches(_url.host, service_download_host_) &&
      !resource_obj_->task_cookie.empty())
    value = resource_obj_->task_cookie;
  return value;
}

// Builds the request, copies it into the operation's buffer and starts the write. Refusals are
// thrown, and send_request() turns them into false.
void http_data_pipe::write_request(const std::string& path) {
  CRequestMessage m;
  std::string prefix;
  // A plain HTTP proxy needs the whole URL in the request line. No separator is added here, so the
  // scheme text has to bring its own.
  if (_proxy_kind == 2 && !tunnel_)
    prefix = _url.scheme + host_and_port(_url);
  if (!m.set_request_line(resource_obj_->method.empty() ? "GET"
                                                        : resource_obj_->method,
                          prefix + path, "HTTP/1.1"))
    throw format_exception("request line refused");
  m.set_header("Accept", "*/*");
  m.set_header("Cache-Control", "no-cache");
  // keep_alive is set back to true on each connect, so "close" is sent only after an answer on
  // this same connection declined to keep it.
  m.set_header("Connection",
               response_seen && !keep_alive ? "close" : "Keep-Alive");
  if (!resource_obj_->if_modified_since.empty())
    m.set_header("If-Modified-Since", resource_obj_->if_modified_since);
  m.set_header("Cookie", cookie_value());
  m.set_header("Host", host_and_port(_url));
  // Only sent when the proxy reads this request itself. With a tunnel the credentials went out
  // with CONNECT, and repeating them here would show them to the target.
  if (_proxy_kind == 2 && !tunnel_ && !_proxy_user.empty())
    m.set_header("Proxy-Authorization",
                 "Basic " + base64_encode(_proxy_user + ":" + _proxy_password));
  if (!_url.user.empty())
    m.set_header("Authorization",
                 "Basic " + base64_encode(_url.user + ":" + _url.password));
  explicit_end = false;
  if (_use_range_request) {
    const byte_range r = cur_range();
    // _range_probe is 0 before a Range header was tried from byte 0, 1 while it is being tried and
    // 2 once that attempt is spent. This host starts at 1 and so gets the header at the first
    // request.
    if (host_matches(_url.host, range_probe_host_) && _range_probe == 0)
      _range_probe = 1;
    if (r.position != 0 || _range_probe == 1 ||
        (keep_alive_seen && _range_probe != 0)) {
      // A range of known length always states its end, kept connection or
      // not: an open one would read on past the range (into a block being
      // corrected, or another connection's share) until the pipe is cut.
      std::string value = "bytes=" + std::to_string(r.position) + "-";
      // HTTP range ends are inclusive: position 1000 with length 500 gives "bytes=1000-1499".
      // Without a known length it is "bytes=1000-" and explicit_end stays false.
      if (r.length != kAll && r.length != 0) {
        value += std::to_string(r.position + r.length - 1);
        explicit_end = true;
      }
      m.set_header("Range", value);
    }
    _request_range = r;
  } else {
    _request_range = byte_range();
  }
  if (_send_referer && resource_obj_->send_referer()) {
    // For a referrer within the service's domain, the directory of the URL being fetched is sent
    // in its place.
    if (host_matches(_referer_url.host, service_domain_suffix_))
      m.set_header("Referer",
                   directory_url(_url).to_string_without_user());
    else if (_referer_url.port != 0)
      m.set_header("Referer", _referer_url.to_string_without_user());
  }
  std::string agent;
  if (auto* stat = dll_factory::stat_data::GetInstance()) {
    if (stat->service()) {
      CStringSetter setter(agent);
      // Clearing after a failed lookup makes the default agent apply below.
      if (FAILED(stat->service()->GetString(16, "user_agent_array", 1, "0",
                                            &setter)))
        agent.clear();
    }
  }
  m.set_header("User-Agent", agent.empty() ? kDefaultUserAgent : agent);
  std::vector<std::pair<std::string, std::string>> extra;
  resource_obj_->extra_header_list(&extra);
  m.set_headers(extra);
  // Recorded before the write starts, so the list shows what was attempted even if sending then
  // fails.
  CRequestMessage::header_list sent;
  m.get_headers(&sent);
  resource_obj_->record_sent_headers(sent);
  std::string text;
  m.to_text(&text);
  if (text.size() > kBufferSize)
    throw format_exception("request length too long!");
  last_request_ = text;
  std::memcpy(_ayso_io_operation->buffer(), text.data(), text.size());
  _sent_bytes = 0;
  _request_length = static_cast<uint32_t>(text.size());
  if (FAILED(_device->write(_ayso_io_operation, _request_length, 0)))
    throw format_exception("write refused");
}

// Runs the request step and maps exceptions: runtime errors become 6, others -1. Only non-zero
// results are remembered, as 0 means the exchange is still under way.
uint64_t http_data_pipe::handle_open_notify(asyn_io_operation* operation) {
  int32_t r;
  try {
    r = on_request_io(operation);
  } catch (const std::runtime_error&) {
    r = 6;
  } catch (const std::exception&) {
    r = -1;
  }
  if (r != 0)
    last_open_result_ = r;
  // Going through uint32_t keeps -1 from being sign-extended: it is returned as 4294967295, not as
  // a full 64-bit value of ones.
  return static_cast<uint32_t>(r);
}

// Driven by each completion: first the writes until the whole request is out, then reads until the
// header has ended. The same operation is used for both.
int32_t http_data_pipe::on_request_io(asyn_io_operation* operation) {
  VEXAL_ASSERT(operation == _ayso_io_operation);
  int32_t error = 0;
  uint32_t n = 0;
  const bool ok = operation->get_result(&error, &n);
  // A kept connection the server closed meanwhile (its idle time ran out):
  // the request goes out again on a new connection, counted as no failure.
  if (request_on_kept_ && _recv_bytes == 0 &&
      (!ok || (operation->kind == operation_kind_read && n == 0))) {
    request_on_kept_ = false;
    reconnect();
    return 0;
  }
  if (!ok)
    return 6;
  if (operation->kind == operation_kind_write) {
    _sent_bytes += n;
    if (_sent_bytes < _request_length) {
      if (FAILED(_device->write(_ayso_io_operation, _request_length - _sent_bytes,
                                _sent_bytes)))
        return 6;
      return 0;
    }
    // The request is out, so its buffer is now free to receive the answer from offset 0.
    _recv_bytes = 0;
    transfer_.read_pending = 1;
    if (FAILED(_device->read(_ayso_io_operation, kHeadRoom, 0)))
      return 6;
    return 0;
  }
  if (operation->kind == operation_kind_read) {
    transfer_.read_pending = 0;
    if (n > 0) {
      _recv_bytes += n;
      return parse_response_header();
    }
    // The server closed the connection without sending anything more.
    return whole_file_started ? 8 : advance_path(0);
  }
  VEXAL_ASSERT(false);
  return -1;
}

// Tells a request for the entire file of unknown length, where a body that simply ends can be a
// proper finish.
bool http_data_pipe::whole_open_request() const {
  return cur_range().position == 0 && cur_range().length == kAll;
}

void http_data_pipe::accept_response(bool page) {
  httpresponse_header* h = _response->header();
  // The first answer's date is kept; later answers do not replace it.
  if (resource_obj_->last_modified.empty())
    resource_obj_->last_modified = h->last_modified();
  if (page)
    _is_html = true;
}

void http_data_pipe::set_answer_timeout() {
  if (has_entity_length() && _device)
    _device->set_timeout(static_cast<uint32_t>(_timeout_sec) * 1000);
}

// Returns 0 while waiting or retrying, 1 when the body can be read, 2 for a redirect, 8 when the
// file comes from byte 0 despite a later position asked for, 9 for status 416, 10 for 304 and 11
// when the range starts elsewhere. Values 3, 6 and 7 are failures, some of them decided in
// advance_path().
int32_t http_data_pipe::parse_response_header() {
  uint8_t* b = _ayso_io_operation->buffer();
  const std::string received(reinterpret_cast<const char*>(b), _recv_bytes);
  size_t end = received.find("\r\n\r\n");
  size_t body = end + 4;
  // Servers that end lines with a bare newline are accepted too; the separator is then two bytes
  // long instead of four.
  if (end == std::string::npos) {
    end = received.find("\n\n");
    body = end + 2;
  }
  if (end == std::string::npos) {
    if (_recv_bytes >= kHeadRoom)
      return 6;
    transfer_.read_pending = 1;
    // Appends behind the bytes already there. The whole text is searched again next time, so a
    // separator split across two reads is still found.
    if (FAILED(_device->read(_ayso_io_operation, kHeadRoom - _recv_bytes, _recv_bytes)))
      return 6;
    return 0;
  }
  auto header = std::make_unique<httpresponse_header>(received.substr(0, end));
  // If 500 bytes came in and the separator starts at 300, the body starts at 304 and 196 bytes of
  // it are already here. They move to the front of the buffer, with memmove as the areas may
  // overlap.
  const uint32_t initial = _recv_bytes - static_cast<uint32_t>(body);
  std::memmove(b, b + body, initial);
  const uint64_t position = cur_range().position;
  std::unique_ptr<httpresponse_data> reader;
  if (header->is_chunked())
    reader = std::make_unique<httpresponse_chunked_data>(
        _ayso_io_operation, _device.get(), this, &transfer_, _client_id.text, position,
        initial);
  else
    reader = std::make_unique<httpresponse_stream_data>(
        _ayso_io_operation, _device.get(), this, &transfer_, _client_id.text, position,
        initial);
  _response = std::make_unique<http_response>(std::move(header),
                                              std::move(reader), position);
  httpresponse_header* h = _response->header();
  // Counts as kept only if range requests are in use as well, since reuse depends on answers with
  // a definite end.
  const bool keep = h->is_keep_alive() && _use_range_request;
  keep_alive = keep_alive_seen = reusable = keep;
  _aux_flag = keep;
  response_seen = true;
  byte_range stated = transfer_.outstanding;
  const bool has_range = h->has_content_range();
  if (has_range)
    h->get_content_range(&stated);
  // Stays 0, which rules out reuse, unless length and range agree. "bytes 1000-1499/9000" with a
  // Content-Length of 500 gives 1500, the position just past the last byte.
  answer_end_ = 0;
  if (h->status_code() == 206 && has_range && h->has_content_length() &&
      !h->is_chunked() && h->content_length() == stated.length &&
      stated.length != 0)
    answer_end_ = stated.end();
  transfer_.outstanding = stated;
  // The server answered with another end than the one asked for, so the end of the range no longer
  // marks the end of the answer.
  if (stated.end() != cur_range().end())
    explicit_end = false;

  const int status = h->status_code();
  // Tested first because entity_length() throws for statuses that carry no length.
  const bool has_length = has_entity_length();
  const bool small = !has_length || entity_length() < kSmallFile;
  const bool page = !h->content_type_is_not_html();
  // Branches that call advance_path() must return its result at once: it may reconnect and drop
  // _response, which leaves h pointing to a destroyed header.
  switch (status) {
    case 206: {
      // A 206 whose body length is not its stated range is not the file.
      if (has_range && h->has_content_length() &&
          h->content_length() != stated.length)
        return 6;
      // A short HTML page may be an error page and not the file, so other paths are tried before
      // it is accepted.
      if (small && page)
        return advance_path(2);
      accept_response(page);
      set_answer_timeout();
      if (!has_range || stated.length == 0 || stated.position == position)
        return 1;
      return 11;
    }
    case 200:
      // The server ignored the range and sends the whole file. The reader is set to byte 0, and 8
      // tells the caller that the data does not start at the position asked for.
      if (position != 0) {
        if (small && page)
          return advance_path(1);
        accept_response(page);
        _response->data()->set_position(0);
        whole_file_started = true;
        return 8;
      }
      if (small && page)
        return advance_path(2);
      accept_response(page);
      set_answer_timeout();
      return 1;
    case 301:
    case 302:
    case 303:
    case 307:
      _redirected = true;
      // From byte 0 a first redirect is not reported yet: the request is repeated once with a
      // Range header. If that is redirected too, the probe is marked as spent and 2 is returned.
      if (position == 0) {
        if (_range_probe == 0 && _use_range_request) {
          _range_probe = 1;
          reconnect();
          return 0;
        }
        if (_range_probe == 1)
          _range_probe = 2;
      }
      // Only the body reader goes; get_redirect_url() still needs the header for its Location.
      _response->drop_data();
      return 2;
    case 304:
      _response.reset();
      return 10;
    case 404:
      _response.reset();
      // Once a 404 was seen, advance_path() ends other failing statuses in 3 instead of 7.
      _no_not_found = false;
      return advance_path(3);
    case 416:
      if (page)
        _is_html = true;
      // The header is kept because entity_length() can read the file's total size from a 416.
      _response->drop_data();
      return 9;
    default:
      _response.reset();
      return advance_path(4);
  }
}

// Picks the next thing to try after an unsuitable answer: a Range header at byte 0, the remaining
// paths, the path that gave a small page, then one more pass without referer. Returns 0 when a
// retry was started, otherwise the final result. Kind 0 is a closed connection, 1 and 2 a small
// page, 3 a 404 and 4 another status.
int32_t http_data_pipe::advance_path(int kind) {
  if (cur_range().position == 0 && _use_range_request) {
    if (_range_probe == 0) {
      _range_probe = 1;
      reconnect();
      return 0;
    }
    if (_range_probe == 1)
      _range_probe = 2;
  }
  // Remembers the first path that gave a small page, in case the page turns out to be all there
  // is.
  if ((kind == 1 || kind == 2) && _small_file_pos == -1)
    _small_file_pos = _cur_process_path_pos;
  // With two paths, a failure at 0 moves on to 1. A failure there gives 2, past the end, and the
  // remembered small-page path is asked again.
  if (!_small_file_mode) {
    ++_cur_process_path_pos;
    if (_cur_process_path_pos < static_cast<int32_t>(_process_full_paths.size())) {
      reconnect();
      return 0;
    }
    if (_small_file_pos >= 0 &&
        _small_file_pos < static_cast<int32_t>(_process_full_paths.size())) {
      _small_file_mode = true;
      reconnect();
      return 0;
    }
  }
  // Everything is tried once more without the referer. _final_pass is not cleared here, which is
  // what ends the cycle.
  if (!_final_pass) {
    _cur_process_path_pos = 0;
    _send_referer = false;
    _final_pass = true;
    _small_file_mode = false;
    reconnect();
    return 0;
  }
  // Nothing is left to try, so the kind of the last answer decides.
  switch (kind) {
    case 0:
      return 6;
    case 1:
      // No reconnect happened on this way, so the page's response is still held and is now
      // accepted as the file.
      if (_response) {
        accept_response(true);
        _response->data()->set_position(0);
        whole_file_started = true;
        return 8;
      }
      return 6;
    case 2:
      if (_response) {
        accept_response(true);
        set_answer_timeout();
        return 1;
      }
      return 6;
    case 3:
      // The file is still believed to exist, so the range request is blamed: ranges are switched
      // off for this pipe and its source, and 7 is returned instead of 3.
      if (resource_obj_->file_may_exist) {
        _use_range_request = false;
        resource_obj_->set_range_supported(false);
        return 7;
      }
      return 3;
    default:
      return _no_not_found ? 7 : 3;
  }
}

// --- the body -----------------------------------------------------------------

int32_t http_data_pipe::after_consume(int32_t result) {
  // Result 1 means the range is complete. Without an explicit end the answer may run on past it,
  // so the reader is dropped. With one the response stays, as connection_idle_reusable() compares
  // its position.
  if (result == 1 && !explicit_end && keep_alive &&
      resource_obj_->range_supported)
    drop_response();
  return result;
}

// Consumes what is already buffered, starting with the body bytes that came along with the header.
int32_t http_data_pipe::continue_receive() {
  if (!_response || !_response->data())
    return -1;
  httpresponse_header* h = _response->header();
  // A stated length of 0 for the whole file is an empty file: an empty write is passed to the
  // output and 3 ends the transfer.
  if (keep_alive && h->has_content_length() && h->content_length() == 0 &&
      whole_open_request()) {
    write_data(byte_range(0, 0), nullptr, _client_id.text);
    return 3;
  }
  return after_consume(_response->data()->consume(cur_range()));
}

int32_t http_data_pipe::read_notify_value() {
  try {
    return continue_receive();
  } catch (const std::runtime_error&) {
    return 2;
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t http_data_pipe::on_body_read(asyn_io_operation* operation) {
  // A completion from an operation that has since been replaced, as after a reconnect, is ignored.
  if (operation != _ayso_io_operation)
    return 0;
  transfer_.read_pending = 0;
  int32_t error = 0;
  uint32_t n = 0;
  if (!operation->get_result(&error, &n))
    return 2;
  if (!_response || !_response->data())
    return -1;
  try {
    if (n > 0) {
      _response->data()->append_received(n);
      return after_consume(_response->data()->consume(cur_range()));
    }
    // No bytes means the peer closed the connection. If no length was stated, closing is how such
    // an answer ends, so it counts as finished.
    if (whole_open_request() && !has_entity_length()) {
      write_data(byte_range(0, 0), nullptr, _client_id.text);
      return 3;
    }
    // A close exactly at the end of the range is a success, though without an explicit end the
    // response is not kept.
    if (_response->data()->position() == cur_range().end()) {
      if (!explicit_end)
        drop_response();
      return 1;
    }
    // For sources referred from this host an early close is accepted as the end of the data; for
    // others it is a failure.
    if (host_matches(_referer_url.host, lenient_close_host_)) {
      write_data(byte_range(0, 0), nullptr, _client_id.text);
      return 3;
    }
    return 2;
  } catch (const std::runtime_error&) {
    return 2;
  } catch (const std::exception&) {
    return -1;
  }
}

// Resumes a reader that paused because the output could not take more. An event that finds the
// reader not paused does nothing.
int32_t http_data_pipe::on_output_ready() {
  if (!_response || !_response->data())
    return -1;
  httpresponse_data* reader = _response->data();
  if (!reader->paused())
    return 0;
  // The pause and the subscription are cleared before consuming, because consume() may pause again
  // and needs to subscribe anew.
  reader->clear_paused();
  if (output_advised_ && _data_output) {
    _data_output->Unadvise(static_cast<IDataOutputEvents*>(this));
    output_advised_ = false;
  }
  try {
    const int32_t r = reader->consume(cur_range());
    if (r == 1 && !explicit_end)
      drop_response();
    return r;
  } catch (const std::runtime_error&) {
    return 2;
  } catch (const std::exception&) {
    return -1;
  }
}

// Before there is a body to read, the position is the start of the current range.
uint64_t http_data_pipe::current_position() {
  if (_response && _response->data())
    return _response->data()->position();
  return cur_range().position;
}

// --- the answer's facts -------------------------------------------------------

bool http_data_pipe::has_entity_length() {
  if (!_response)
    return false;
  httpresponse_header* h = _response->header();
  try {
    switch (h->status_code()) {
      case 200:
        return h->has_content_length() && h->content_length() != 0;
      case 206:
      case 416:
        return h->has_content_range() || h->has_content_length();
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

// Gives the size of the whole file, not of this answer, and throws without a response or for other
// statuses; check has_entity_length() first.
uint64_t http_data_pipe::entity_length() {
  if (!_response)
    throw std::logic_error("not send request,can't get entity_length");
  httpresponse_header* h = _response->header();
  switch (h->status_code()) {
    case 200:
      return h->content_length();
    case 206:
      // "bytes 1000-1499/9000" gives 9000 directly. Without that header the body is taken to reach
      // the end of the file: a start of 1000 plus 8000 bytes is 9000.
      if (h->has_content_range())
        return h->content_range_total();
      return _response->requested_start() + h->content_length();
    case 416:
      if (h->has_content_range())
        return h->content_range_total();
      return h->content_length();
    default:
      throw std::logic_error("http request return error, can't get "
                             "entity_length");
  }
}

bool http_data_pipe::answer_has_file_size() {
  try {
    return has_entity_length() && entity_length() != 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns 0 where entity_length() would throw, so 0 has to be read as unknown.
uint64_t http_data_pipe::get_answer_file_size() {
  try {
    return entity_length();
  } catch (const std::exception&) {
    return 0;
  }
}

int32_t http_data_pipe::get_answer_value() {
  return static_cast<int32_t>(server_ip());
}

// The answer's offered file name, the extension its type stands for, and
// its type; empty where the header names none.
std::string http_data_pipe::filename_header_value() {
  if (!_response || !_response->header()->has_content_disposition())
    return {};
  // A malformed header is treated like a missing one, so a bad name does not fail the download.
  try {
    return _response->header()->disposition_file_name();
  } catch (const std::exception&) {
    return {};
  }
}

std::string http_data_pipe::file_type_header_value() {
  if (!_response || !_response->header()->has_content_type())
    return {};
  try {
    return _response->header()->content_type_extension();
  } catch (const std::exception&) {
    return {};
  }
}

std::string http_data_pipe::content_type_header_value() {
  return _response ? _response->header()->content_type() : std::string();
}

// Relative locations are resolved against the URL this pipe asked for. Without a response the
// result is left empty.
void http_data_pipe::get_redirect_url(url_parts& out) {
  out.clear();
  if (_response)
    resolve_location(_url, _response->header()->location(), &out);
}

// The server pipe's transport operations, by the names it calls them.
bool http_data_pipe::do_connect() {
  return start_connect();
}
int32_t http_data_pipe::handle_connect_notify(asyn_io_operation* operation) {
  return on_connect_complete(operation);
}
bool http_data_pipe::do_sub_open() {
  return send_request();
}
int32_t http_data_pipe::handle_read_notify(asyn_io_operation* operation) {
  return on_body_read(operation);
}
int32_t http_data_pipe::pending_read_value() {
  return on_output_ready();
}
// The numbered texts are, in order, the offered file name, the extension for the content type and
// the content type itself.
std::string http_data_pipe::answer_text_1() {
  return filename_header_value();
}
std::string http_data_pipe::answer_text_2() {
  return file_type_header_value();
}
std::string http_data_pipe::answer_text_3() {
  return content_type_header_value();
}
void http_data_pipe::get_request_items(std::vector<std::string>& items) {
  cookies_of_set(items);
}
uint64_t http_data_pipe::get_read_pos() {
  return current_position();
}

}  // namespace p2sp
