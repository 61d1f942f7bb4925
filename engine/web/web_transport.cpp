/*
 * Turns a request target and a path into the text of one HTTP request through the frame's
 * composer. Every compose function takes the port from request_port and the proxy from
 * request_proxy, so all of them treat the same target alike. query_builder prepares the path or
 * the form body beforehand. The compose functions see only the finished string, so the caller has
 * to check ok() before passing it on.
 */
#include "engine/web/web_transport.h"

#include "common/asyn_io_frame/http_composer.h"
#include "common/asyn_io_frame/http_response_parse.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"

namespace engine {

namespace {

using frame_client::proxy_info;

proxy_info request_proxy(const std::string& host, bool tls) {
  proxy_info proxy;
  frame_client::get_proxy_info_for(host, &proxy);
  // Only TLS together with an HTTP proxy is replaced by a default proxy_info. A plain request
  // keeps its HTTP proxy, and the other proxy types pass through either way.
  if (tls && proxy.type == frame_client::proxy_type_http)
    return proxy_info();
  return proxy;
}

// The target's own port counts only without TLS: port 80 with tls clear gives 80, the same target
// with tls set gives the https_port setting.
uint16_t request_port(const request_target& target) {
  return target.tls ? frame_client::https_port_setting() : target.port;
}

}  // namespace

// Fails closed: no settings object, a key that is absent (default 0) and a value other than 1,
// such as 2, all answer false.
bool plain_http_allowed() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s && s->GetNumber(setting_name::kPlexa, kAllowPlainHttpKey, 0) == 1;
}

// Plain HTTP needs both the setting at 1 and the HTTPS switch off; with the setting at 1 and the
// switch on, the second operand still makes this true.
bool credentials_use_tls() {
  return !plain_http_allowed() || frame_client::use_https_port();
}

std::string escape_form_value(std::string_view text) {
  // The same set as upload file names.
  return frame_client::escape_upload_file_name(std::string(text));
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

query_builder& query_builder::add(std::string_view literal,
                                  std::string_view value) {
  // Nothing sets ok_ back to true, so one bad value spoils the whole text whatever follows. The
  // value is appended all the same and the chain goes on. Only `value` is tested, not `literal`.
  if (has_line_break(value))
    ok_ = false;
  text_.append(literal);
  text_ += escape_form_value(value);
  return *this;
}

query_builder& query_builder::raw(std::string_view literal) {
  text_.append(literal);
  return *this;
}

std::string compose_get_text(const request_target& target,
                             const std::string& path_query) {
  return frame_client::compose_http_get(path_query, target.host,
                                        request_port(target),
                                        request_proxy(target.host, target.tls), true);
}

std::string compose_post_text(const request_target& target,
                              const std::string& path_query) {
  return frame_client::compose_http_post(
      path_query, target.host, request_port(target), request_proxy(target.host, target.tls));
}

std::string compose_form_text(const request_target& target,
                              const std::string& path,
                              const std::string& body) {
  return frame_client::compose_http_post_form(
      path, target.host, request_port(target), body.data(),
      static_cast<uint32_t>(body.size()), request_proxy(target.host, target.tls));
}

std::string compose_upload_text(const request_target& target,
                                const std::string& path,
                                const std::string& body) {
  return frame_client::compose_http_multipart_upload(
      path, target.host, request_port(target), body.data(),
      static_cast<uint32_t>(body.size()), std::u16string(),
      request_proxy(target.host, target.tls));
}

std::string compose_multipart_file_text(
    const request_target& target,
    const std::string& path,
    const frame_client::http_form_fields& fields,
    const std::string& data) {
  return frame_client::compose_http_multipart_file(
      path, target.host, request_port(target), fields, data.data(),
      static_cast<uint32_t>(data.size()), request_proxy(target.host, target.tls));
}

std::string compose_multipart_files_text(
    const request_target& target,
    const std::string& path,
    const frame_client::http_files& files) {
  return frame_client::compose_http_multipart_files(
      path, target.host, request_port(target), frame_client::http_form_fields(),
      files, request_proxy(target.host, target.tls));
}

}  // namespace engine
