// The request texts of the notice feed, the banner list and the pictures:
// GETs that ask for an uncompressed, uncached answer.
//
// The notices host (which also serves the banner list) is the setting
// "notices_server" of section "plexa" (default 127.0.0.1) with port
// "notices_port" (default 80), so that a test can point it at its own
// server.
//
// Thread-safety: pure functions, except that the target reads the settings
// and the proxy setting (safe from any thread).
#pragma once

#include <cstdint>
#include <string>

#include "engine/web/web_transport.h"

namespace frame_client {
class http_data_handler;
}

namespace engine {

inline constexpr char kNoticesServerKey[] = "notices_server";
inline constexpr char kNoticesPortKey[] = "notices_port";

request_target notices_target();

// A GET for `path_query`, with the composer's "Accept-Encoding:
// gzip,deflate" replaced by "Cache-Control: no-cache".
std::string compose_no_cache_get(const request_target& target,
                                 const std::string& path_query);

// Splits a picture address into where it is fetched from: "https://" over
// TLS, "http://" plain, another scheme by the engine-wide HTTPS switch.
// False when the address cannot be split.
bool picture_target(const std::string& url,
                    request_target* target,
                    std::string* path);

// Sends the no-cache GET of a picture from `handler` to `target`, over TLS
// exactly when the target says so.
void send_picture_get(frame_client::http_data_handler* handler,
                      const request_target& target,
                      const std::string& path);

}  // namespace engine
