// How the account, web and storage requests reach their servers: the choice
// between TLS and plain HTTP, the request texts, and the escaping of every
// value placed in a query or a form body.
//
// Transport. A request that carries a token, a session, a password or its
// digest travels over TLS (chain and host name verified by the framework)
// unless the setting "allow_plain_http" of section "plexa" is 1; with that
// setting it follows the engine-wide HTTPS switch as the protocol has it.
// Requests that carry no credential (the captcha picture, the connectivity
// test) keep the protocol's own rule. Over TLS the request names the port of
// setting "https_port" of section "plexa" (443 when unreadable), which is the
// port the handlers connect to.
//
// Values. Every value written into a query or a form body is escaped with
// escape_form_value: letters, digits and ! $ ' ( ) * , - . / _ stay, every
// other byte becomes "%" and two lower-case hex digits. Plain values (digits,
// hex, names without blanks) so read exactly as they stand. A value that
// holds CR or LF is refused outright: query_builder then reports failure and
// the request is not sent.
//
//   query_builder q("/interface/client/websms.php");
//   q.add("?phone=", phone).add("&busitype=", "5").add("&sign=", sign);
//   if (!q.ok()) ... refuse the request ...
//   std::string text = compose_post_text(target, q.text());
//
// Thread-safety: pure functions, except that the transport choice reads the
// engine's settings and switches (safe from any thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/asyn_io_frame/http_composer.h"

namespace engine {

inline constexpr char kAllowPlainHttpKey[] = "allow_plain_http";

// True when setting "plexa"/"allow_plain_http" is 1.
bool plain_http_allowed();
// The transport of a request that carries credentials and that the protocol
// would send over plain HTTP unless the engine-wide HTTPS switch is on.
bool credentials_use_tls();

// Letters, digits and ! $ ' ( ) * , - . / _ unchanged; every other byte as
// "%" and two lower-case hex digits.
std::string escape_form_value(std::string_view text);
bool has_line_break(std::string_view text);

// A path with its query, or a form body, built one value at a time.
class query_builder {
 public:
  explicit query_builder(std::string start = {}) : text_(std::move(start)) {}
  // Appends `literal` as it is, then `value` escaped; a value holding CR or
  // LF spoils the whole text (ok() turns false).
  query_builder& add(std::string_view literal, std::string_view value);
  // Appends `literal` as it is (fixed texts of the protocol).
  query_builder& raw(std::string_view literal);
  bool ok() const { return ok_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool ok_ = true;
};

// Where a request goes: host, the target port, and whether it travels over
// TLS (then the text names the "https_port" setting's port).
struct request_target {
  std::string host;
  uint16_t port = 0;
  bool tls = false;
};

// The request texts, with the current proxy setting (an HTTP proxy carries a
// TLS request only as a tunnel, so the text is then in origin form). The
// GET allows a compressed reply, as the protocol's requests do.
std::string compose_get_text(const request_target& target,
                             const std::string& path_query);
// A form POST without body ("Content-Length: 0").
std::string compose_post_text(const request_target& target,
                              const std::string& path_query);
// A form POST with `body` ("application/x-www-form-urlencoded").
std::string compose_form_text(const request_target& target,
                              const std::string& path,
                              const std::string& body);
// A multipart POST with one part "upload" holding `body` (a raw POST with
// the composer's "nocontent" switch).
std::string compose_upload_text(const request_target& target,
                                const std::string& path,
                                const std::string& body);

// A multipart POST of form fields and one part "file" holding `data`.
std::string compose_multipart_file_text(
    const request_target& target,
    const std::string& path,
    const frame_client::http_form_fields& fields,
    const std::string& data);
// A multipart POST of one part "file<i>" per file with data (i counts every
// file, empty ones too).
std::string compose_multipart_files_text(const request_target& target,
                                         const std::string& path,
                                         const frame_client::http_files& files);

}  // namespace engine
