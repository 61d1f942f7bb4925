// A small blocking HTTP(S) POST client (libcurl) with which the track
// reporter posts one batch at shutdown and learns the HTTP status.
//
// WinInetRequest posts `body` unchanged to `url` ("http" or "https" only;
// anything else, or a scheme, host or path too long to take, returns false
// before anything is opened) with the headers "Content-Type:
// multipart/form-data" and "Accept: */*" and a fixed browser user agent,
// through the module's proxy setting (frame_client::get_proxy_info_for: the
// user's, or the system's from the environment with no_proxy; a SOCKS5 or an
// HTTP proxy with its credentials; none means direct, whatever the
// environment says). TLS peers are verified (chain and host name) against
// the system's store, or `ca_file` when one is named.
//
// The status is set to 0 first and to the reply's status code once its
// status line has been read; from then on the result is true, whatever the
// code. Only a 200 reply's body is read; it reaches `response` (converted
// from UTF-8) only when it was read whole (as long as its Content-Length
// says, or until the connection ended). `timeout_ms`, when given, bounds
// the whole exchange (connection, sending and receiving); without it only
// the library's own limits apply.
//
// Nothing is thrown and nothing is logged, except that an option that cannot
// be set writes "Could not unset send timeout, continuing...\n" or "Could not
// unset receive timeout, continuing...\n" to the standard error stream.
//
// Thread-safety: blocking; any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>

namespace stat_service {

bool WinInetRequest(const std::u16string& url,
                    const std::string& body,
                    const uint32_t* timeout_ms,
                    std::u16string* response,
                    int* status,
                    const std::string& ca_file = std::string());

std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

}  // namespace stat_service
