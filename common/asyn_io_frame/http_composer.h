// The HTTP/1.1 request texts the engine writes on its own sockets: GET,
// CONNECT, form and raw-body POSTs and three multipart/form-data uploads. Each
// composer returns one complete request (request line, header block, body) as
// a byte string, ready to be written to a connection.
//
//   proxy_info proxy;
//   get_proxy_info(&proxy, nullptr);
//   std::string text = compose_http_get("/x", "h", 8080, proxy, true);
//
// Through an HTTP proxy (type 2) the request line carries the absolute URL
// and "Host" the port; Basic proxy credentials go only to an HTTP proxy.
// CR and LF never reach the request line or a header: they are dropped from
// every text written there, and multipart names are escaped.
//
// The user-agent text is process-wide: the composers re-read "UserAgent" of
// section "http" in "base.ini" beside the module before they write it.
//
// Thread-safety: the composers run on the frame thread; the user-agent text is
// guarded by a lock all the same, so a call from elsewhere is harmless.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/asyn_io_frame/proxy_info.h"

namespace frame_client {

typedef std::vector<std::pair<std::string, std::string>> http_form_fields;
// (file name, data) pairs.
typedef std::vector<std::pair<std::string, std::string>> http_files;

// The built-in user agent, kept until "base.ini" names another.
extern const char kDefaultHttpUserAgent[];

// `text` without CR and LF: what every composer writes into a request line
// or a header, so that no caller text can add a line.
std::string header_safe(const std::string& text);

// The current user-agent text.
std::string http_user_agent();
// Re-reads "UserAgent" of section "http" in "base.ini"; a missing file, key or
// empty value keeps the current text. At most 259 characters are taken.
void load_user_agent();
// "base.ini" is the module folder's file unless a test names another one;
// an empty path restores the module folder's file.
void set_http_base_ini_path(const std::string& path);
std::string http_base_ini_path();

// 16 random bytes (a new version-4 GUID's bytes; tick and time words when the
// random source fails).
void make_random_16(std::string* out);

std::string compose_http_get(const std::string& path,
                             const std::string& host,
                             uint16_t port,
                             const proxy_info& proxy,
                             bool accept_gzip);
// The tunnel request; `path` is not written.
std::string compose_http_connect(const std::string& path,
                                 const std::string& host,
                                 uint16_t port,
                                 const proxy_info& proxy,
                                 bool accept_gzip);
// A form POST with an empty body ("Content-Length: 0").
std::string compose_http_post(const std::string& path,
                              const std::string& host,
                              uint16_t port,
                              const proxy_info& proxy);
// Empty when the body is null or empty.
std::string compose_http_post_form(const std::string& path,
                                   const std::string& host,
                                   uint16_t port,
                                   const void* body,
                                   uint32_t length,
                                   const proxy_info& proxy);
std::string compose_http_post_buffer(const std::string& path,
                                     const std::string& host,
                                     uint16_t port,
                                     const void* body,
                                     uint32_t length,
                                     const proxy_info& proxy);
// One part named "upload"; the file name (random when empty) is
// percent-escaped. With "nocontent" set in "base.ini" the data goes as a raw
// POST instead. Empty when the data is null or empty.
std::string compose_http_multipart_upload(const std::string& path,
                                          const std::string& host,
                                          uint16_t port,
                                          const void* data,
                                          uint32_t length,
                                          const std::u16string& file_name,
                                          const proxy_info& proxy);
// Form fields, then one part named "file" when there is data.
std::string compose_http_multipart_file(const std::string& path,
                                        const std::string& host,
                                        uint16_t port,
                                        const http_form_fields& fields,
                                        const void* data,
                                        uint32_t length,
                                        const proxy_info& proxy);
// Form fields, then a part "file<i>" per file with data (i counts every
// entry, empty ones too); file names percent-escaped.
std::string compose_http_multipart_files(const std::string& path,
                                         const std::string& host,
                                         uint16_t port,
                                         const http_form_fields& fields,
                                         const http_files& files,
                                         const proxy_info& proxy);
// One form-field part of a multipart body.
std::string compose_multipart_part(const std::string& name,
                                   const std::string& value,
                                   const std::string& boundary);
// The escaping of upload file names: letters, digits and $-_.!*'(),/ stay,
// every other byte becomes "%" and two lower-case hex digits.
std::string escape_upload_file_name(const std::string& name);

// Appends the IPv4 address of every physical network adapter (one backed by
// a device) to `out`; false when the adapters cannot be listed.
bool get_adapters_info(std::vector<std::string>* out);
// True when the adapter is backed by a device (not loopback, bridge, tunnel
// or other virtual interface).
bool is_physical_adapter(const std::string& name);

}  // namespace frame_client
