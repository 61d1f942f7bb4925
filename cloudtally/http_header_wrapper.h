// http_header_wrapper: the request target of the cloud statistics plugin's
// GET requests (host, port, the proxy setting taken at construction, cookies
// and an If-Modified-Since value), written out as a complete request head by
// this plugin itself, with a fixed user agent:
//
//   GET <path> HTTP/1.1                      (an HTTP proxy: the absolute
//   Host: <host>:<port>                       form http://host:port<path>)
//   [Proxy-Authorization: Basic <base64 user:password>]   (HTTP proxy only)
//   [Cookie: c1;c2;]
//   Connection: Keep-Alive                   (HTTP proxy: Proxy-Connection)
//   User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)
//   [If-Modified-Since: <value>]
//   <blank line>
//
// The Host line carries the HTTPS port (setting "plexa"/"https_port" cut to
// 16 bits, 443 when unset) when the plugin-wide HTTPS switch is on and no HTTP
// proxy is set; the plugin never turns the switch on. The proxy's credentials
// go only to an HTTP proxy: with any other proxy setting the request reaches
// the server itself, which must not learn them. CR and LF are dropped from
// every text written into the head, so no value (the If-Modified-Since value
// comes from a server's reply) can add a line.
//
// Thread-safety: a value; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/asyn_io_frame/proxy_info.h"

namespace cloudtally {

class http_header_wrapper {
 public:
  // Copies the process-wide current proxy.
  http_header_wrapper();

  void set_target(const std::string& host, uint16_t port);
  void set_if_modified_since(const std::string& value);
  void add_cookie(const std::string& cookie);
  // Tests and callers that hold a proxy of their own.
  void set_proxy(const frame_client::proxy_info& proxy) { proxy_ = proxy; }

  // The head of a GET of `path`.
  std::string compose_get(const std::string& path) const;

 private:
  std::string host_;
  uint16_t port_ = 0;
  std::vector<std::string> cookies_;
  frame_client::proxy_info proxy_;
  std::string if_modified_since_;
};

}  // namespace cloudtally
