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

constexpr uint64_t kAll = byte_range::open_length;
constexpr uint32_t kHeadRoom = http_data_pipe::kBufferSize - 1;
constexpr uint32_t kConnectClass = 2;
constexpr uint32_t kIdleTimeoutMs = 90000;
constexpr uint32_t kByteCountMessage = 17;
constexpr uint32_t kDataOutputMessage = 19;
constexpr int32_t kHostNotFound = 11001;
constexpr int32_t kProxyFailure = 1928;
constexpr int32_t kRuntimeFailure = 1930;
const char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 6.1) AppleWebKit/536.5 (KHTML, like Gecko) "
    "Chrome/19.0.1084.52 Safari/536.5";

std::atomic<long> s_live{0};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return s;
}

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

bool host_matches(const std::string& host, const std::string& name) {
  if (name.empty() || host.empty())
    return false;
  const std::string h = lower(host), n = lower(name);
  if (h == n)
    return true;
  return h.size() > n.size() + 1 &&
         h.compare(h.size() - n.size(), n.size(), n) == 0 &&
         h[h.size() - n.size() - 1] == '.';
}

// --- the source's view ------------------------------------------------------

IUnknown* server_resource_view::com_face() {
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
int32_t server_resource_view::range_support_state() {
  return resource_->range_supported ? 0 : 1;
}
void server_resource_view::set_failure_reason(int32_t reason) {
  resource_->error_code = reason;
}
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
void server_resource_view::release_client_identifier(uint32_t number) {
  p2sp::client_identifier id;
  id.number = number;
  resource_->release_client_identifier(id);
}

// --- construction -----------------------------------------------------------

long http_data_pipe::live_count() {
  return s_live;
}

server_pipe_link* http_data_pipe::create(asyn_message_handler* owner,
                                         server_resource* source) {
  if (!source)
    return nullptr;
  // Made with the one reference the source's link holds.
  return new (std::nothrow) http_data_pipe(owner, source);
}

http_data_pipe::http_data_pipe(asyn_message_handler* owner,
                               server_resource* resource)
    : http_pipe_view_holder(resource),
      server_data_pipe(owner, &view_, this),
      CServerDataPipeRoot("http_data_pipe", this),
      resource_obj_(resource),
      url_(resource->current_url()),
      referer_url_(resource->referrer()),
      cookies_(resource->redirect_cookies),
      local_source_(resource->tag() == 1) {
  ++s_live;
  // The data output: asked of the owner, not held (the owner outlives its
  // pipes).
  if (IAsynFrame* frame = plugin_services::frame()) {
    if (owner && owner->sink()) {
      IDataOutput* output = nullptr;
      frame->SendMessage(owner->sink(), kDataOutputMessage,
                         reinterpret_cast<uintptr_t>(&output), 0);
      if (output) {
        data_output_ = output;
        output->Release();
      }
    }
  }
  const int scheme = get_url_scheme(url_);
  VEXAL_ASSERT(scheme == 0 || scheme == 3);
  if (!local_source_) {
    proxy_record proxy{};
    if (SUCCEEDED(resource->GetSchemeSetting(scheme, &proxy)) &&
        (proxy.type == 1 || proxy.type == 2)) {
      proxy_kind_ = static_cast<int32_t>(proxy.type);
      const std::string host(proxy.host, std::min<uint32_t>(proxy.host_length,
                                                            sizeof proxy.host));
      proxy_host_ = host;
      proxy_port_ = static_cast<uint16_t>(proxy.port);
      proxy_user_.assign(proxy.user,
                         std::min<uint32_t>(proxy.user_length, sizeof proxy.user));
      proxy_password_.assign(
          proxy.password,
          std::min<uint32_t>(proxy.password_length, sizeof proxy.password));
      if (proxy_host_.empty() || proxy_port_ == 0)
        proxy_kind_ = 0;
    }
  }
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  _min_expected_sum_length =
      (s ? s->GetNumber("dispatch", "http_min_expected_sum_length", 512)
         : 512) *
      1024;
  timeout_sec_ =
      static_cast<int32_t>(s ? s->GetNumber("http", "timeout_sec", 15) : 15);
  range_probe_host_ = setting_text("range_probe_host");
  service_download_host_ = setting_text("service_download_host");
  service_domain_suffix_ = setting_text("service_domain_suffix");
  lenient_close_host_ = setting_text("lenient_close_host");
}

http_data_pipe::~http_data_pipe() {
  drop_response();
  if (device_ && !socket_detached_)
    device_->close();
  release_op();
  device_.reset();
  --s_live;
}

std::string http_data_pipe::setting_text(const char* key) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s ? s->GetString("http", key, "") : std::string();
}

// --- COM slots and the link -------------------------------------------------

HRESULT http_data_pipe::SetSendReferer(int32_t value) {
  send_referer_ = value == 1;
  return S_OK;
}

HRESULT http_data_pipe::GetSendReferer() {
  return send_referer_ ? S_OK : S_FALSE;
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

void http_data_pipe::set_option(int32_t size) {
  if (device_ && size > 0)
    device_->set_receive_buffer(static_cast<uint32_t>(size));
}

uint32_t http_data_pipe::server_ip() {
  return proxy_kind_ != 0 ? 0 : server_ip_;
}

void http_data_pipe::get_request_items(std::vector<std::string>& items) {
  items.clear();
  if (response_ && response_->header())
    items = response_->header()->set_cookies();
}

// --- the body reader's pipe -------------------------------------------------

void http_data_pipe::count_received(uint32_t length) {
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

void http_data_pipe::write_data(const byte_range& segment,
                                const uint8_t* data,
                                const std::string& source_id) {
  if (data_output_)
    data_output_->Write(segment.position, segment.length, data,
                        static_cast<uint32_t>(source_id.size()),
                        source_id.c_str());
}

bool http_data_pipe::output_can_write() {
  return !data_output_ || data_output_->CanWrite() == 1;
}

void http_data_pipe::wait_for_output() {
  if (!data_output_ || output_advised_)
    return;
  output_advised_ = true;
  data_output_->Advise(static_cast<IDataOutputEvents*>(this));
}

// --- connections --------------------------------------------------------------

void http_data_pipe::release_op() {
  if (op_) {
    release_operation(op_);
    op_ = nullptr;
  }
}

void http_data_pipe::build_device() {
  if (device_ && !socket_detached_)
    device_->close();
  device_.reset();
  tunnel_ = false;
  tunnel_stage_ = 0;
  tunnel_answer_.clear();
  tunnel_device_ = nullptr;
  const bool https = get_url_scheme(url_) == 3 && !local_source_;
  // An idle connection to the server would be taken over first; the holder
  // never keeps one here, so a new device is always made.
  asyn_socket_device* d = nullptr;
  if (!local_source_ && proxy_kind_ == 0 && !https) {
    if (socket_manager* held = socket_manager::instance())
      d = held->find({url_.host, static_cast<int32_t>(url_.port)});
  }
  if (!d)
    d = new asyn_socket_device_imp(nullptr);
  if (proxy_kind_ == 1)
    d = new asyn_socks_socket_device(d, proxy_host_, proxy_port_, proxy_user_,
                                     proxy_password_);
  if (https && proxy_kind_ == 2) {
    tunnel_device_ = new asyn_proxy_ssl_socket_device(
        d, proxy_host_, proxy_port_, proxy_user_, proxy_password_);
    d = tunnel_device_;
    tunnel_ = true;
  } else if (https) {
    d = new asyn_ssl_socket_device(d);
  }
  speed_limit_adapter* limit = speed_limit_adapter::instance();
  if (!local_source_ && limit && limit->limit())
    d = new limit_asyn_socket_device(d, limit);
  device_.reset(d);
}

void http_data_pipe::connect_device() {
  build_device();
  raiser_->OnConnectBegin();
  // Through an HTTP proxy in the clear the proxy is the peer; a tunnel and
  // SOCKS take the target's name.
  const bool to_proxy = proxy_kind_ == 2 && !tunnel_;
  const std::string host = to_proxy ? proxy_host_ : url_.host;
  const uint32_t port = to_proxy ? proxy_port_ : url_.port;
  if (FAILED(device_->connect(host, port, op_, kConnectClass)))
    op_->complete_now();
  recv_bytes_ = 0;
}

bool http_data_pipe::do_connect() {
  VEXAL_ASSERT(!response_);
  drop_response();
  release_op();
  _is_html = false;
  op_ = new_operation(0);
  if (!op_)
    return false;
  if (resource_obj_->full_paths().empty())
    resource_obj_->prepare_full_paths(url_);
  paths_.clear();
  const std::vector<std::string>& forms = resource_obj_->full_paths();
  for (size_t i = 0; i < forms.size(); ++i) {
    bool seen = false;
    for (const auto& [mode, path] : paths_)
      seen = seen || path == forms[i];
    if (!seen)
      paths_.emplace_back(static_cast<int32_t>(i + 1), forms[i]);
  }
  if (paths_.empty())
    paths_.emplace_back(1, url_.path.empty() ? "/" : url_.path);
  if (cur_path_pos_ >= static_cast<int32_t>(paths_.size()))
    cur_path_pos_ = 0;
  connect_device();
  return true;
}

int32_t http_data_pipe::handle_connect_notify(asyn_io_operation* operation) {
  VEXAL_ASSERT(operation == op_);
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
  if (tunnel_ && tunnel_stage_ < 3) {
    const int32_t r = on_tunnel_io(operation, bytes);
    if (r != 1)
      return r;
  }
  raiser_->OnConnected();
  sockaddr_in peer{};
  if (device_->peer_address(&peer)) {
    server_ip_ = ntohl(peer.sin_addr.s_addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    remote_ = text;
  }
  // A tunnel's peer is the proxy; the target is the URL's host.
  if (tunnel_ || proxy_kind_ != 0)
    remote_ = url_.host;
  release_op();
  return 1;
}

// Through an HTTP proxy to an https URL: the CONNECT request and the
// proxy's answer pass in the clear, then TLS with the target runs through
// the tunnel; nothing of the request is sent before the handshake passed.
// 0 while under way, 1 when the handshake passed, 5 when the proxy refused.
int32_t http_data_pipe::on_tunnel_io(asyn_io_operation* operation,
                                     uint32_t bytes) {
  switch (tunnel_stage_) {
    case 0: {
      release_op();
      op_ = new_operation(kBufferSize);
      if (!op_)
        return -1;
      const std::string target =
          url_.host + ":" + std::to_string(url_.port);
      std::string text = "CONNECT " + target + " HTTP/1.1\r\nHost: " +
                         target + "\r\n";
      if (!proxy_user_.empty())
        text += "Proxy-Authorization: Basic " +
                base64_encode(proxy_user_ + ":" + proxy_password_) + "\r\n";
      text += "\r\n";
      if (text.size() > kBufferSize || text.find('\0') != std::string::npos)
        return 5;
      std::memcpy(op_->buffer(), text.data(), text.size());
      tunnel_stage_ = 1;
      sent_bytes_ = 0;
      request_length_ = static_cast<uint32_t>(text.size());
      return SUCCEEDED(device_->write(op_, request_length_, 0)) ? 0 : 6;
    }
    case 1:
      sent_bytes_ += bytes;
      if (sent_bytes_ < request_length_)
        return SUCCEEDED(device_->write(op_, request_length_ - sent_bytes_,
                                        sent_bytes_))
                   ? 0
                   : 6;
      tunnel_stage_ = 2;
      return SUCCEEDED(device_->read(op_, kHeadRoom, 0)) ? 0 : 6;
    case 2: {
      if (bytes == 0)
        return 5;
      tunnel_answer_.append(reinterpret_cast<const char*>(op_->buffer()),
                            bytes);
      const size_t end = tunnel_answer_.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (tunnel_answer_.size() >= kHeadRoom)
          return 5;
        return SUCCEEDED(device_->read(op_, kHeadRoom, 0)) ? 0 : 6;
      }
      // "HTTP/1.x 2xx": the tunnel stands. Bytes past the answer would be
      // the target's before TLS began: refused.
      const bool ok = tunnel_answer_.size() == end + 4 &&
                      tunnel_answer_.compare(0, 5, "HTTP/") == 0 &&
                      tunnel_answer_.find(" 2") == tunnel_answer_.find(' ');
      if (!ok)
        return 5;
      tunnel_stage_ = 3;
      return SUCCEEDED(tunnel_device_->handshake(op_)) ? 0 : 6;
    }
    default:
      (void)operation;
      return 1;
  }
}

void http_data_pipe::reconnect() {
  if (device_ && !socket_detached_)
    device_->close();
  _can_download_ranges.clear();
  _cur_pos = kAll;
  transfer_.outstanding = byte_range();
  _state = kConnecting;
  drop_response();
  release_op();
  op_ = new_operation(0);
  if (!op_) {
    _state = kRetryWaiting;
    return;
  }
  connect_device();
}

void http_data_pipe::drop_response() {
  if (output_advised_ && data_output_) {
    data_output_->Unadvise(static_cast<IDataOutputEvents*>(this));
    output_advised_ = false;
  }
  if (response_ && response_->data())
    response_->data()->clear_paused();
  response_.reset();
}

void http_data_pipe::stop_io() {
  drop_response();
  release_op();
  _request_range = byte_range();
}

void http_data_pipe::close_connection() {
  drop_response();
  if (device_ && !socket_detached_)
    device_->close();
  release_op();
  transfer_.outstanding = byte_range();
  _request_range = byte_range();
  _cur_pos = kAll;
  cur_path_pos_ = 0;
  small_file_mode_ = false;
  small_file_pos_ = -1;
  paths_.clear();
  recv_bytes_ = 0;
  if (device_ && !socket_detached_)
    device_->set_timeout(kIdleTimeoutMs);
}

// --- the request --------------------------------------------------------------

bool http_data_pipe::do_sub_open() {
  drop_response();
  release_op();
  raiser_->OnOpenBegin();
  op_ = new_operation(kBufferSize);
  if (!op_ || paths_.empty())
    return false;
  const int32_t at = small_file_mode_ ? small_file_pos_ : cur_path_pos_;
  VEXAL_ASSERT(at >= 0 && at < static_cast<int32_t>(paths_.size()));
  try {
    write_request(paths_[at].second);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string http_data_pipe::cookie_value() {
  std::string value;
  auto add = [&](const std::string& part) {
    if (part.empty())
      return;
    if (!value.empty())
      value += "; ";
    value += part;
  };
  for (const std::string& c : cookies_)
    add(c);
  // Cookies the source's answers set belong to the host that set them: the
  // source's current host.
  if (lower(url_.host) == lower(resource_obj_->current_url().host))
    for (const std::string& c : resource_obj_->response_cookies)
      add(c);
  // The caller's cookie is for the origin's own server only.
  if (lower(url_.host) == lower(resource_obj_->url().host))
    add(resource_obj_->caller_cookie);
  // The task's service cookie replaces the rest, and only over TLS to the
  // service's download host.
  if (get_url_scheme(url_) == 3 &&
      host_matches(url_.host, service_download_host_) &&
      !resource_obj_->task_cookie.empty())
    value = resource_obj_->task_cookie;
  return value;
}

void http_data_pipe::write_request(const std::string& path) {
  CRequestMessage m;
  std::string prefix;
  if (proxy_kind_ == 2 && !tunnel_)
    prefix = url_.scheme + host_and_port(url_);
  if (!m.set_request_line(resource_obj_->method.empty() ? "GET"
                                                        : resource_obj_->method,
                          prefix + path, "HTTP/1.1"))
    throw format_exception("request line refused");
  m.set_header("Accept", "*/*");
  m.set_header("Cache-Control", "no-cache");
  m.set_header("Connection",
               response_seen_ && !keep_alive_ ? "close" : "Keep-Alive");
  if (!resource_obj_->if_modified_since.empty())
    m.set_header("If-Modified-Since", resource_obj_->if_modified_since);
  m.set_header("Cookie", cookie_value());
  m.set_header("Host", host_and_port(url_));
  if (proxy_kind_ == 2 && !tunnel_ && !proxy_user_.empty())
    m.set_header("Proxy-Authorization",
                 "Basic " + base64_encode(proxy_user_ + ":" + proxy_password_));
  if (!url_.user.empty())
    m.set_header("Authorization",
                 "Basic " + base64_encode(url_.user + ":" + url_.password));
  explicit_end_ = false;
  if (_use_range_request) {
    const byte_range r = cur_range();
    if (host_matches(url_.host, range_probe_host_) && range_probe_ == 0)
      range_probe_ = 1;
    if (r.position != 0 || range_probe_ == 1 ||
        (keep_alive_seen_ && range_probe_ != 0)) {
      std::string value = "bytes=" + std::to_string(r.position) + "-";
      if (keep_alive_ && r.length != kAll && r.length != 0) {
        value += std::to_string(r.position + r.length - 1);
        explicit_end_ = true;
      }
      m.set_header("Range", value);
    }
    _request_range = r;
  } else {
    _request_range = byte_range();
  }
  if (send_referer_ && resource_obj_->send_referer()) {
    if (host_matches(referer_url_.host, service_domain_suffix_))
      m.set_header("Referer",
                   directory_url(url_).to_string_without_user());
    else if (referer_url_.port != 0)
      m.set_header("Referer", referer_url_.to_string_without_user());
  }
  std::string agent;
  if (auto* stat = dll_factory::stat_data::GetInstance()) {
    if (stat->service()) {
      CStringSetter setter(agent);
      if (FAILED(stat->service()->GetString(16, "user_agent_array", 1, "0",
                                            &setter)))
        agent.clear();
    }
  }
  m.set_header("User-Agent", agent.empty() ? kDefaultUserAgent : agent);
  std::vector<std::pair<std::string, std::string>> extra;
  resource_obj_->extra_header_list(&extra);
  m.set_headers(extra);
  CRequestMessage::header_list sent;
  m.get_headers(&sent);
  resource_obj_->record_sent_headers(sent);
  std::string text;
  m.to_text(&text);
  if (text.size() > kBufferSize)
    throw format_exception("request length too long!");
  last_request_ = text;
  std::memcpy(op_->buffer(), text.data(), text.size());
  sent_bytes_ = 0;
  request_length_ = static_cast<uint32_t>(text.size());
  if (FAILED(device_->write(op_, request_length_, 0)))
    throw format_exception("write refused");
}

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
  return static_cast<uint32_t>(r);
}

int32_t http_data_pipe::on_request_io(asyn_io_operation* operation) {
  VEXAL_ASSERT(operation == op_);
  int32_t error = 0;
  uint32_t n = 0;
  if (!operation->get_result(&error, &n))
    return 6;
  if (operation->kind == operation_kind_write) {
    sent_bytes_ += n;
    if (sent_bytes_ < request_length_) {
      if (FAILED(device_->write(op_, request_length_ - sent_bytes_,
                                sent_bytes_)))
        return 6;
      return 0;
    }
    recv_bytes_ = 0;
    transfer_.read_pending = 1;
    if (FAILED(device_->read(op_, kHeadRoom, 0)))
      return 6;
    return 0;
  }
  if (operation->kind == operation_kind_read) {
    transfer_.read_pending = 0;
    if (n > 0) {
      recv_bytes_ += n;
      return parse_response_header();
    }
    return whole_file_started_ ? 8 : advance_path(0);
  }
  VEXAL_ASSERT(false);
  return -1;
}

bool http_data_pipe::whole_open_request() const {
  return cur_range().position == 0 && cur_range().length == kAll;
}

void http_data_pipe::accept_response(bool page) {
  httpresponse_header* h = response_->header();
  if (resource_obj_->last_modified.empty())
    resource_obj_->last_modified = h->last_modified();
  if (page)
    _is_html = true;
}

void http_data_pipe::set_answer_timeout() {
  if (has_entity_length() && device_)
    device_->set_timeout(static_cast<uint32_t>(timeout_sec_) * 1000);
}

int32_t http_data_pipe::parse_response_header() {
  uint8_t* b = op_->buffer();
  const std::string received(reinterpret_cast<const char*>(b), recv_bytes_);
  size_t end = received.find("\r\n\r\n");
  size_t body = end + 4;
  if (end == std::string::npos) {
    end = received.find("\n\n");
    body = end + 2;
  }
  if (end == std::string::npos) {
    if (recv_bytes_ >= kHeadRoom)
      return 6;
    transfer_.read_pending = 1;
    if (FAILED(device_->read(op_, kHeadRoom - recv_bytes_, recv_bytes_)))
      return 6;
    return 0;
  }
  auto header = std::make_unique<httpresponse_header>(received.substr(0, end));
  const uint32_t initial = recv_bytes_ - static_cast<uint32_t>(body);
  std::memmove(b, b + body, initial);
  const uint64_t position = cur_range().position;
  std::unique_ptr<httpresponse_data> reader;
  if (header->is_chunked())
    reader = std::make_unique<httpresponse_chunked_data>(
        op_, device_.get(), this, &transfer_, _client_id.text, position,
        initial);
  else
    reader = std::make_unique<httpresponse_stream_data>(
        op_, device_.get(), this, &transfer_, _client_id.text, position,
        initial);
  response_ = std::make_unique<http_response>(std::move(header),
                                              std::move(reader), position);
  httpresponse_header* h = response_->header();
  const bool keep = h->is_keep_alive() && _use_range_request;
  keep_alive_ = keep_alive_seen_ = reusable_ = keep;
  _aux_flag = keep;
  response_seen_ = true;
  byte_range stated = transfer_.outstanding;
  const bool has_range = h->has_content_range();
  if (has_range)
    h->get_content_range(&stated);
  transfer_.outstanding = stated;
  if (stated.end() != cur_range().end())
    explicit_end_ = false;

  const int status = h->status_code();
  const bool has_length = has_entity_length();
  const bool small = !has_length || entity_length() < kSmallFile;
  const bool page = !h->content_type_is_not_html();
  switch (status) {
    case 206: {
      // A 206 whose body length is not its stated range is not the file.
      if (has_range && h->has_content_length() &&
          h->content_length() != stated.length)
        return 6;
      if (small && page)
        return advance_path(2);
      accept_response(page);
      set_answer_timeout();
      if (!has_range || stated.length == 0 || stated.position == position)
        return 1;
      return 11;
    }
    case 200:
      if (position != 0) {
        if (small && page)
          return advance_path(1);
        accept_response(page);
        response_->data()->set_position(0);
        whole_file_started_ = true;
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
      if (position == 0) {
        if (range_probe_ == 0 && _use_range_request) {
          range_probe_ = 1;
          reconnect();
          return 0;
        }
        if (range_probe_ == 1)
          range_probe_ = 2;
      }
      response_->drop_data();
      return 2;
    case 304:
      response_.reset();
      return 10;
    case 404:
      response_.reset();
      no_not_found_ = false;
      return advance_path(3);
    case 416:
      if (page)
        _is_html = true;
      response_->drop_data();
      return 9;
    default:
      response_.reset();
      return advance_path(4);
  }
}

int32_t http_data_pipe::advance_path(int kind) {
  if (cur_range().position == 0 && _use_range_request) {
    if (range_probe_ == 0) {
      range_probe_ = 1;
      reconnect();
      return 0;
    }
    if (range_probe_ == 1)
      range_probe_ = 2;
  }
  if ((kind == 1 || kind == 2) && small_file_pos_ == -1)
    small_file_pos_ = cur_path_pos_;
  if (!small_file_mode_) {
    ++cur_path_pos_;
    if (cur_path_pos_ < static_cast<int32_t>(paths_.size())) {
      reconnect();
      return 0;
    }
    if (small_file_pos_ >= 0 &&
        small_file_pos_ < static_cast<int32_t>(paths_.size())) {
      small_file_mode_ = true;
      reconnect();
      return 0;
    }
  }
  if (!final_pass_) {
    cur_path_pos_ = 0;
    send_referer_ = false;
    final_pass_ = true;
    small_file_mode_ = false;
    reconnect();
    return 0;
  }
  switch (kind) {
    case 0:
      return 6;
    case 1:
      if (response_) {
        accept_response(true);
        response_->data()->set_position(0);
        whole_file_started_ = true;
        return 8;
      }
      return 6;
    case 2:
      if (response_) {
        accept_response(true);
        set_answer_timeout();
        return 1;
      }
      return 6;
    case 3:
      if (resource_obj_->file_may_exist) {
        _use_range_request = false;
        resource_obj_->set_range_supported(false);
        return 7;
      }
      return 3;
    default:
      return no_not_found_ ? 7 : 3;
  }
}

// --- the body -----------------------------------------------------------------

int32_t http_data_pipe::after_consume(int32_t result) {
  if (result == 1 && !explicit_end_ && keep_alive_ &&
      resource_obj_->range_supported)
    drop_response();
  return result;
}

int32_t http_data_pipe::continue_receive() {
  if (!response_ || !response_->data())
    return -1;
  httpresponse_header* h = response_->header();
  if (keep_alive_ && h->has_content_length() && h->content_length() == 0 &&
      whole_open_request()) {
    write_data(byte_range(0, 0), nullptr, _client_id.text);
    return 3;
  }
  return after_consume(response_->data()->consume(cur_range()));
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

int32_t http_data_pipe::handle_read_notify(asyn_io_operation* operation) {
  if (operation != op_)
    return 0;
  transfer_.read_pending = 0;
  int32_t error = 0;
  uint32_t n = 0;
  if (!operation->get_result(&error, &n))
    return 2;
  if (!response_ || !response_->data())
    return -1;
  try {
    if (n > 0) {
      response_->data()->append_received(n);
      return after_consume(response_->data()->consume(cur_range()));
    }
    if (whole_open_request() && !has_entity_length()) {
      write_data(byte_range(0, 0), nullptr, _client_id.text);
      return 3;
    }
    if (response_->data()->position() == cur_range().end()) {
      if (!explicit_end_)
        drop_response();
      return 1;
    }
    if (host_matches(referer_url_.host, lenient_close_host_)) {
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

int32_t http_data_pipe::pending_read_value() {
  if (!response_ || !response_->data())
    return -1;
  httpresponse_data* reader = response_->data();
  if (!reader->paused())
    return 0;
  reader->clear_paused();
  if (output_advised_ && data_output_) {
    data_output_->Unadvise(static_cast<IDataOutputEvents*>(this));
    output_advised_ = false;
  }
  try {
    const int32_t r = reader->consume(cur_range());
    if (r == 1 && !explicit_end_)
      drop_response();
    return r;
  } catch (const std::runtime_error&) {
    return 2;
  } catch (const std::exception&) {
    return -1;
  }
}

uint64_t http_data_pipe::get_read_pos() {
  if (response_ && response_->data())
    return response_->data()->position();
  return cur_range().position;
}

// --- the answer's facts -------------------------------------------------------

bool http_data_pipe::has_entity_length() {
  if (!response_)
    return false;
  httpresponse_header* h = response_->header();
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

uint64_t http_data_pipe::entity_length() {
  if (!response_)
    throw std::logic_error("not send request,can't get entity_length");
  httpresponse_header* h = response_->header();
  switch (h->status_code()) {
    case 200:
      return h->content_length();
    case 206:
      if (h->has_content_range())
        return h->content_range_total();
      return response_->requested_start() + h->content_length();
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
std::string http_data_pipe::answer_text_1() {
  if (!response_ || !response_->header()->has_content_disposition())
    return {};
  try {
    return response_->header()->disposition_file_name();
  } catch (const std::exception&) {
    return {};
  }
}

std::string http_data_pipe::answer_text_2() {
  if (!response_ || !response_->header()->has_content_type())
    return {};
  try {
    return response_->header()->content_type_extension();
  } catch (const std::exception&) {
    return {};
  }
}

std::string http_data_pipe::answer_text_3() {
  return response_ ? response_->header()->content_type() : std::string();
}

void http_data_pipe::get_redirect_url(url_parts& out) {
  out.clear();
  if (response_)
    resolve_location(url_, response_->header()->location(), &out);
}

}  // namespace p2sp
