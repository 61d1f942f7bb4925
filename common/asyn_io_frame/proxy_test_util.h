// A proxy description for the tests, in one expression.
#pragma once

#include <cstdint>
#include <string>

#include "common/asyn_io_frame/proxy_info.h"

namespace frame_client {

// The proxy of `type` (proxy_type_socks5, proxy_type_http, ...) at
// host:port, with the given credentials (none by default).
inline proxy_info test_proxy(int32_t type,
                             std::string host,
                             int32_t port,
                             std::string user = {},
                             std::string password = {}) {
  proxy_info p;
  p.type = type;
  p.host = std::move(host);
  p.port = port;
  p.user = std::move(user);
  p.password = std::move(password);
  return p;
}

}  // namespace frame_client
