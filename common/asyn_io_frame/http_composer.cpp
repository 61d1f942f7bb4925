/*
 * Builds complete HTTP/1.1 requests as byte strings and lists the IPv4 addresses of device-backed
 * network adapters. A request composer settles the body and hands over to post_request or
 * bodiless_request; there start_request makes the request line and first headers, further headers
 * join the same header_list, and finish puts line, headers and body together. Multipart composers
 * first draw a random boundary, which goes into both the body and the Content-Type header. The
 * user-agent text and the INI path override are shared state behind one mutex. A changed user
 * agent is seen only if load_user_agent runs before start_request copies the text.
 */
#include "common/asyn_io_frame/http_composer.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "common/dll_factory/dll_utility.h"
#include "common/utils/app_path.h"
#include "common/utils/base64.h"
#include "common/utils/hex_convert.h"
#include "common/utils/string_convert.h"
#include "platform/text/utf.h"

namespace frame_client {

const char kDefaultHttpUserAgent[] =
    "Mozilla/5.0 (Windows NT 5.1) AppleWebKit/535.11 (KHTML, like Gecko) "
    "Chrome/17.0.963.56 Safari/535.11";

// Joins what surrounds the dropped characters: "h\r\nY: 2" becomes "hY: 2". Other control
// characters pass unchanged.
std::string header_safe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n')
      out.push_back(c);
  return out;
}

namespace {

// Function-local statics are built on first use, so a call during another file's static
// initialisation still finds a live mutex and text. The mutex is not recursive: code holding it
// must not call http_user_agent or http_base_ini_path.
std::mutex& agent_lock() {
  static std::mutex lock;
  return lock;
}
// Returns a reference to the shared string itself, so the lock has to be held until its last use;
// http_user_agent hands out a copy for that reason.
std::string& agent_text() {  // guarded by agent_lock()
  static std::string text = kDefaultHttpUserAgent;
  return text;
}
std::string& ini_override() {  // guarded by agent_lock()
  static std::string path;
  return path;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Blank text is caught here, because both searches would give npos and the length below would
  // make no sense.
  if (b == std::string::npos)
    return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Reads one value of an INI file the way the profile readers do: sections
// and keys without regard to case, the first match wins; false when the file,
// section or key is missing.
bool read_ini(const std::string& path,
              const std::string& section,
              const std::string& key,
              std::string* value) {
  std::ifstream in(path);
  if (!in)
    return false;
  std::string line;
  bool in_section = false;
  // in_section is set anew at each header line, so a section that appears twice is searched in
  // both places, and keys ahead of the first header are ignored.
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == ';')
      continue;
    if (t[0] == '[') {
      size_t close = t.find(']');
      // For "[http]" close is 5 and substr(1, 4) gives "http". A header without ']' matches
      // nothing, so the keys under it are skipped until the next header.
      in_section = close != std::string::npos &&
                   string_iequals(trim(t.substr(1, close - 1)), section);
      continue;
    }
    if (!in_section)
      continue;
    // Only the first '=' splits the line: "a=b=c" gives key "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string::npos)
      continue;
    if (string_iequals(trim(t.substr(0, eq)), key)) {
      *value = trim(t.substr(eq + 1));
      // Also true for an empty value; a caller that minds has to check for it, as load_user_agent
      // does.
      return true;
    }
  }
  return false;
}

// Gives 0, which keeps uploads in multipart form, when the file or key is missing and also when
// the value does not start with a number. The file is read at each call, so an edit takes effect
// with the next upload.
int read_nocontent() {
  std::string value;
  if (!read_ini(http_base_ini_path(), "http", "nocontent", &value))
    return 0;
  return std::atoi(value.c_str());
}

// A header list: set() replaces a name already present (without regard to
// case) in place, else appends.
class header_list {
 public:
  void set(const std::string& name, const std::string& value) {
    // Cleaning happens here, so callers may pass raw text, and the comparison below sees the name
    // as it will be written.
    std::string n = header_safe(name);
    std::string v = header_safe(value);
    for (auto& h : headers_)
      if (string_iequals(h.first, n)) {
        h.second = v;
        return;
      }
    headers_.emplace_back(n, v);
  }
  // Headers go out in the order of their first set(). An empty value is written as "Name:" without
  // a trailing space, and the last CRLF ends the header block even if the list is empty.
  void write(std::string* out) const {
    for (const auto& h : headers_) {
      *out += h.first;
      *out += ':';
      if (!h.second.empty()) {
        *out += ' ';
        *out += h.second;
      }
      *out += "\r\n";
    }
    *out += "\r\n";
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Request line and the first headers shared by every composer.
std::string start_request(const char* method,
                          const std::string& path,
                          const std::string& host,
                          uint16_t port,
                          const proxy_info& proxy,
                          header_list* headers) {
  // Host and path go into the request line directly, past header_list and its cleaning.
  const std::string h = header_safe(host);
  const std::string p = header_safe(path);
  const std::string port_text = std::to_string(port);
  std::string line = method;
  // Other proxy types, SOCKS included, get the same text as a direct connection.
  const bool via_http_proxy = proxy.type == proxy_type_http;
  const bool connect = std::string(method) == "CONNECT";
  if (via_http_proxy) {
    if (connect)
      line += " " + h + ":" + port_text;
    else
      line += " http://" + h + ":" + port_text + p;
    headers->set("Host", h + ":" + port_text);
  } else {
    line += " " + p;
    headers->set("Host", h);
  }
  line += " HTTP/1.1\r\n";
  headers->set("User-Agent", http_user_agent());
  if (via_http_proxy)
    headers->set("Proxy-Connection", "Keep-Alive");
  else
    headers->set("Connection", "Keep-Alive");
  // An empty user suppresses the header even when a password is set. User "a" with password "b" is
  // sent as "a:b" encoded, "YTpi".
  if (via_http_proxy && !proxy.user.empty())
    headers->set("Proxy-Authorization",
                 "Basic " + base64_encode(proxy.user + ":" + proxy.password));
  // The line is returned apart from the headers so that callers can still add some before finish
  // writes the block.
  return line;
}

std::string hex32(const std::string& bytes) {
  return hex_encode_lower(bytes.data(), bytes.size());
}

// '%' and two lower-case digits of `c`.
void append_percent_escape(unsigned char c, std::string* out) {
  // The byte is unsigned so that both indexes stay within 0 to 15: '+' is 0x2b, giving indexes 2
  // and 11 and the text "%2b". A negative char would index before the table.
  static const char kHex[] = "0123456789abcdef";
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

// The body may come in pieces, appended in order: a request carrying a
// 4 MiB block is then one copy of it, not one per assembly step.
std::string finish(std::string line,
                   const header_list& headers,
                   std::initializer_list<std::string_view> body) {
  // The header block is added first, so size covers everything ahead of the body and one reserve
  // is enough for all pieces. The pieces are views: what they point to has to live until this
  // returns.
  headers.write(&line);
  size_t size = line.size();
  for (std::string_view piece : body)
    size += piece.size();
  line.reserve(size);
  for (std::string_view piece : body)
    line.append(piece);
  return line;
}

size_t total_size(std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces)
    size += piece.size();
  return size;
}

const char kFormContentType[] = "application/x-www-form-urlencoded";

// A POST carrying `body`: Content-Type (when given), Accept and
// Content-Length follow the first headers, in that order.
std::string post_request(const std::string& path,
                         const std::string& host,
                         uint16_t port,
                         const proxy_info& proxy,
                         const char* content_type,
                         std::initializer_list<std::string_view> body) {
  header_list headers;
  std::string line = start_request("POST", path, host, port, proxy, &headers);
  // Null for raw-body posts, which then carry no Content-Type at all.
  if (content_type)
    headers.set("Content-Type", content_type);
  headers.set("Accept", "*/*");
  // Summed over the same list that finish appends, so the declared length matches the bytes that
  // follow the headers.
  headers.set("Content-Length", std::to_string(total_size(body)));
  return finish(std::move(line), headers, body);
}

// A GET or CONNECT: no body, the browser-like Accept headers.
std::string bodiless_request(const char* method,
                             const std::string& path,
                             const std::string& host,
                             uint16_t port,
                             const proxy_info& proxy,
                             bool accept_gzip) {
  // Has to come before start_request, which copies the current agent text into the headers.
  load_user_agent();
  header_list headers;
  std::string line = start_request(method, path, host, port, proxy, &headers);
  headers.set("Accept", "*/*");
  if (accept_gzip)
    headers.set("Accept-Encoding", "gzip,deflate");
  headers.set("Accept-Language", "zh-CN,zh");
  return finish(std::move(line), headers, {});
}

std::string multipart_request(const std::string& path,
                              const std::string& host,
                              uint16_t port,
                              const proxy_info& proxy,
                              const std::string& boundary,
                              std::initializer_list<std::string_view> body) {
  const std::string content_type = "multipart/form-data; boundary=" + boundary;
  return post_request(path, host, port, proxy, content_type.c_str(), body);
}

// A multipart boundary over 16 fresh random bytes, handed out in `random` for
// the callers that name a file after them.
std::string new_boundary(std::string* random) {
  // Sixteen bytes become 32 hex digits, so a boundary has 40 characters. Within a body each
  // delimiter puts two more dashes in front, and the closing one two more behind.
  make_random_16(random);
  return "--------" + hex32(*random);
}

// A form field's name sits inside a quoted header value: quote, CR and LF
// are escaped so that it can neither end the value nor the line.
std::string quoted_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // '%' is escaped too, so a name already holding "%22" becomes "%2522" and stays distinct from
    // an escaped quote.
    if (c == '"' || c == '\r' || c == '\n' || c == '%') {
      append_percent_escape(c, &out);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string http_user_agent() {
  std::lock_guard<std::mutex> g(agent_lock());
  return agent_text();
}

void set_http_base_ini_path(const std::string& path) {
  std::lock_guard<std::mutex> g(agent_lock());
  ini_override() = path;
}

std::string http_base_ini_path() {
  {
    std::lock_guard<std::mutex> g(agent_lock());
    if (!ini_override().empty())
      return ini_override();
  }
  return get_module_dir() + "base.ini";
}

void load_user_agent() {
  std::string value;
  // The file is read before the lock is taken: http_base_ini_path locks the same mutex, so calling
  // it with the lock held would deadlock.
  if (!read_ini(http_base_ini_path(), "http", "UserAgent", &value))
    return;
  // The cut counts bytes and comes before the cleaning, so a CR that is dropped afterwards still
  // counts toward the 259.
  if (value.size() > 259)
    value.resize(259);
  value = header_safe(value);
  if (value.empty())
    return;
  std::lock_guard<std::mutex> g(agent_lock());
  agent_text() = value;
}

void make_random_16(std::string* out) {
  *out = dll_factory::new_guid_bytes();
}

std::string compose_http_get(const std::string& path,
                             const std::string& host,
                             uint16_t port,
                             const proxy_info& proxy,
                             bool accept_gzip) {
  return bodiless_request("GET", path, host, port, proxy, accept_gzip);
}

std::string compose_http_connect(const std::string& path,
                                 const std::string& host,
                                 uint16_t port,
                                 const proxy_info& proxy,
                                 bool accept_gzip) {
  return bodiless_request("CONNECT", path, host, port, proxy, accept_gzip);
}

std::string compose_http_post(const std::string& path,
                              const std::string& host,
                              uint16_t port,
                              const proxy_info& proxy) {
  load_user_agent();
  return post_request(path, host, port, proxy, kFormContentType, {});
}

std::string compose_http_post_form(const std::string& path,
                                   const std::string& host,
                                   uint16_t port,
                                   const void* body,
                                   uint32_t length,
                                   const proxy_info& proxy) {
  load_user_agent();
  // The empty string is the failure result and cannot be confused with a request, which has at
  // least its request line. Callers have to test for it before writing.
  if (!body || !length)
    return std::string();
  return post_request(
      path, host, port, proxy, kFormContentType,
      {std::string_view(static_cast<const char*>(body), length)});
}

std::string compose_http_post_buffer(const std::string& path,
                                     const std::string& host,
                                     uint16_t port,
                                     const void* body,
                                     uint32_t length,
                                     const proxy_info& proxy) {
  load_user_agent();
  if (!body || !length)
    return std::string();
  // The explicit length keeps NUL bytes in the body, and the view avoids a copy before finish
  // joins the pieces.
  return post_request(
      path, host, port, proxy, nullptr,
      {std::string_view(static_cast<const char*>(body), length)});
}

std::string escape_upload_file_name(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Works byte by byte, so one UTF-8 character may give several escapes: U+4E2D becomes
    // "%e4%b8%ad". '%' is not kept, so escaping a text twice changes it again.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (c >= '0' && c <= '9') || c == '$' || c == '-' || c == '_' ||
                c == '.' || c == '!' || c == '*' || c == '\'' || c == '(' ||
                c == ')' || c == ',' || c == '/';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      append_percent_escape(c, &out);
    }
  }
  return out;
}

std::string compose_multipart_part(const std::string& name,
                                   const std::string& value,
                                   const std::string& boundary) {
  // The empty line separates the part's header from its value. The closing CRLF lets the next
  // delimiter start on a line of its own.
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
         quoted_name(name) + "\"\r\n\r\n" + value + "\r\n";
}

std::string compose_http_multipart_upload(const std::string& path,
                                          const std::string& host,
                                          uint16_t port,
                                          const void* data,
                                          uint32_t length,
                                          const std::u16string& file_name,
                                          const proxy_info& proxy) {
  load_user_agent();
  // May run ahead of the data check because compose_http_post_buffer makes the same check, so
  // missing data gives an empty string either way.
  if (read_nocontent() != 0)
    return compose_http_post_buffer(path, host, port, data, length, proxy);
  if (!data || !length)
    return std::string();
  std::string random;
  const std::string boundary = new_boundary(&random);
  const std::string name = escape_upload_file_name(
      file_name.empty() ? hex32(random) : platform::utf16_to_utf8(file_name));
  std::string body = "--" + boundary + "\r\n" +
                     "Content-Disposition: form-data; name=\"upload\"; "
                     "filename=\"" +
                     name + "\"\r\n" +
                     "Content-Type: application/octet-stream\r\n"
                     "Content-Transfer-Encoding: binary\r\n\r\n";
  body.append(static_cast<const char*>(data), length);
  body += "\r\n--" + boundary + "--\r\n";
  return multipart_request(path, host, port, proxy, boundary, {body});
}

std::string compose_http_multipart_file(const std::string& path,
                                        const std::string& host,
                                        uint16_t port,
                                        const http_form_fields& fields,
                                        const void* data,
                                        uint32_t length,
                                        const proxy_info& proxy) {
  std::string random;
  const std::string boundary = new_boundary(&random);
  std::string head;
  for (const auto& f : fields)
    head += compose_multipart_part(f.first, f.second, boundary);
  // Stays empty when there is no data; finish then appends nothing for it, and the body is the
  // fields plus the closing delimiter.
  std::string_view bytes;
  std::string tail;
  if (data && length) {
    head += "--" + boundary + "\r\n" +
            "Content-Disposition: form-data; name=\"file\"; filename=\"" +
            hex32(random) +
            "\"\r\nContent-Type: application/octet-stream\r\n"
            "Content-Transfer-Encoding: binary\r\n\r\n";
    bytes = std::string_view(static_cast<const char*>(data), length);
    // Ends the data before the closing delimiter. Without data it must be left out, as each field
    // part already ends in its own CRLF.
    tail = "\r\n";
  }
  tail += "--" + boundary + "--\r\n";
  // The three pieces are passed as views, so the caller's data is copied once, straight into the
  // final request.
  return multipart_request(path, host, port, proxy, boundary,
                           {head, bytes, tail});
}

std::string compose_http_multipart_files(const std::string& path,
                                         const std::string& host,
                                         uint16_t port,
                                         const http_form_fields& fields,
                                         const http_files& files,
                                         const proxy_info& proxy) {
  std::string random;
  const std::string boundary = new_boundary(&random);
  std::string body;
  for (const auto& f : fields)
    body += compose_multipart_part(f.first, f.second, boundary);
  // The number names the entry, not the part: if the second of three is empty, the parts are file0
  // and file2, and each number still leads back to its place in files.
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].second.empty())
      continue;
    body += "--" + boundary + "\r\n" +
            "Content-Disposition: form-data; name=\"file" + std::to_string(i) +
            "\";filename=\"" + escape_upload_file_name(files[i].first) +
            "\"\r\nContent-Transfer-Encoding: binary\r\n\r\n" +
            files[i].second + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return multipart_request(path, host, port, proxy, boundary, {body});
}

bool is_physical_adapter(const std::string& name) {
  // The name becomes one component of a path; a slash or a dot name would make stat look in
  // another directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "." ||
      name == "..")
    return false;
  struct stat st;
  // Any stat failure counts as not physical, whatever its cause.
  return ::stat(("/sys/class/net/" + name + "/device").c_str(), &st) == 0;
}

bool get_adapters_info(std::vector<std::string>* out) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return false;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The list has one entry per address, so an adapter with two IPv4 addresses adds both.
    // ifa_addr is null for an entry without an address and must be tested before its family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name)
      continue;
    if (!is_physical_adapter(a->ifa_name))
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)))
      out->push_back(text);
  }
  ::freeifaddrs(list);
  return true;
}

}  // namespace frame_client
