/*
 * Writes the whole text of a GET request from a target, cookies, a conditional value and a proxy
 * setting gathered beforehand. The proxy type steers several parts together: the request line, the
 * Host port, the credentials and the keep-alive field. Composing changes no member, so one object
 * can write several requests.
 */
#include "cloudtally/http_header_wrapper.h"

#include "common/asyn_io_frame/http_composer.h"
#include "common/dll_factory/setting.h"
#include "common/utils/base64.h"

namespace cloudtally {

namespace {

const char kUserAgent[] =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)\r\n";

}  // namespace

http_header_wrapper::http_header_wrapper() {
  frame_client::get_proxy_info(&proxy_, nullptr);
}

void http_header_wrapper::set_target(const std::string& host, uint16_t port) {
  host_ = host;
  port_ = port;
  // This call gets proxy_ by pointer, so set_proxy belongs after set_target when the given proxy
  // must be used as is.
  frame_client::get_proxy_info_for(host_, &proxy_);
}

void http_header_wrapper::set_if_modified_since(const std::string& value) {
  if_modified_since_ = value;
}

void http_header_wrapper::add_cookie(const std::string& cookie) {
  cookies_.push_back(cookie);
}

std::string http_header_wrapper::compose_get(const std::string& path) const {
  const bool http_proxy = proxy_.type == frame_client::proxy_type_http;
  const std::string host = frame_client::header_safe(host_);
  const std::string target = frame_client::header_safe(path);
  std::string head = "GET ";
  if (http_proxy)
    head += "http://" + host + ":" + std::to_string(port_);
  head += target + " HTTP/1.1\r\n";

  // Read on every request, whichever port goes out; cut to 16 bits.
  dll_factory::setting* settings = dll_factory::setting::GetInstance();
  // Without a settings object the port is 443; a stored 65979 also ends as 443 (65979 - 65536).
  const uint16_t https_port = static_cast<uint16_t>(
      settings ? settings->GetNumber("plexa", "https_port", 443) : 443);
  const uint16_t host_port =
      frame_client::use_https_port() && !http_proxy ? https_port : port_;
  head += "Host: " + host + ":" + std::to_string(host_port) + "\r\n";

  if (http_proxy && !proxy_.user.empty()) {
    const std::string credentials = proxy_.user + ":" + proxy_.password;
    head += "Proxy-Authorization: Basic " + base64_encode(credentials) + "\r\n";
  }
  if (!cookies_.empty()) {
    head += "Cookie: ";
    // Each cookie is followed by a semicolon, the last included: a=1 and b=2 give "a=1;b=2;".
    for (const std::string& c : cookies_)
      head += frame_client::header_safe(c) + ";";
    head += "\r\n";
  }
  head += http_proxy ? "Proxy-Connection: Keep-Alive\r\n"
                     : "Connection: Keep-Alive\r\n";
  head += kUserAgent;
  if (!if_modified_since_.empty())
    head +=
        "If-Modified-Since: " + frame_client::header_safe(if_modified_since_) +
        "\r\n";
  // The empty line ends the head; without it a server would wait for more fields.
  head += "\r\n";
  return head;
}

}  // namespace cloudtally
