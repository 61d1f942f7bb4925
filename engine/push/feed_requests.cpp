/*
 * Works out where a request goes and what its text says. The notices host comes from the settings,
 * a picture's host from its address; compose_no_cache_get turns such a target and a path into the
 * GET text, and send_picture_get prepares a handler for the target before sending that text.
 */
#include "engine/push/feed_requests.h"

#include "common/asyn_io_frame/http_data_handler.h"
#include "common/asyn_io_frame/proxy_info.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "common/values/url.h"

namespace engine {

namespace {

constexpr char kDefaultNoticesHost[] = "127.0.0.1";
constexpr uint16_t kDefaultNoticesPort = 80;
constexpr char kAcceptEncoding[] = "Accept-Encoding: gzip,deflate";
constexpr char kNoCache[] = "Cache-Control: no-cache";

}  // namespace

request_target notices_target() {
  request_target t{kDefaultNoticesHost, kDefaultNoticesPort, false};
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (s) {
    t.host = s->GetString(setting_name::kPlexa, kNoticesServerKey,
                          kDefaultNoticesHost);
    const int64_t port = s->GetNumber(setting_name::kPlexa, kNoticesPortKey,
                                      kDefaultNoticesPort);
    // The cast would cut a greater number down to 16 bits (65616 would become 80), so a port out
    // of range leaves the default.
    if (port > 0 && port <= 65535)
      t.port = static_cast<uint16_t>(port);
  }
  return t;
}

std::string compose_no_cache_get(const request_target& target,
                                 const std::string& path_query) {
  std::string text = compose_get_text(target, path_query);
  // When the header line is not found, the text is returned as composed, without the no-cache
  // line.
  const size_t at = text.find(kAcceptEncoding);
  if (at != std::string::npos)
    text.replace(at, sizeof(kAcceptEncoding) - 1, kNoCache);
  return text;
}

bool picture_target(const std::string& url,
                    request_target* target,
                    std::string* path) {
  url_parts parts;
  // The outputs are written only after this check, so a failed call leaves them as they were.
  if (url.empty() || !parse_url(url, &parts) || parts.port == 0 ||
      parts.port > 65535 || parts.host.empty()) {
    return false;
  }
  const int scheme = get_url_scheme(parts);
  target->host = parts.host;
  target->port = static_cast<uint16_t>(parts.port);
  if (scheme == url_scheme_https)
    target->tls = true;
  else if (scheme == url_scheme_http)
    target->tls = false;
  else
    target->tls = frame_client::use_https_port();
  *path = parts.path.empty() ? std::string("/") : parts.path;
  return true;
}

void send_picture_get(frame_client::http_data_handler* handler,
                      const request_target& target,
                      const std::string& path) {
  handler->set_target(target.host, target.port);
  // Both switches are set on each send, so a handler last used for TLS does not carry that over to
  // a plain address.
  handler->set_force_https(target.tls);
  handler->set_no_https(!target.tls);
  handler->send_request(compose_no_cache_get(target, path));
}

}  // namespace engine
