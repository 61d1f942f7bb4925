/*
 * Posts one body over HTTP or HTTPS with libcurl and blocks until the exchange ends.
 * WinInetRequest splits and checks the URL with crack_url, sets up a handle of its own for the
 * call, and lets curl_easy_perform drive on_header and on_body, which share one exchange on the
 * caller's stack. on_header must see the status line first, because on_body decides by the status
 * whether to collect or to stop. The collected body reaches the caller only after the transfer has
 * ended well.
 */
#include "stat/wininet_request.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/asyn_io_frame/proxy_info.h"
#include "platform/text/utf.h"

namespace stat_service {

namespace {

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 5.1) AppleWebKit/535.11 (KHTML, like Gecko) "
    "Chrome/17.0.963.56 Safari/535.11";

// Longest parts of a URL taken (the terminating zero of a C buffer of 16,
// 256 and 256 bytes not counted).
constexpr size_t kMaxScheme = 15;
constexpr size_t kMaxHost = 255;
// The query counts towards this limit, as crack_url adds it to the path before measuring.
constexpr size_t kMaxPath = 255;

// What the two callbacks and WinInetRequest share during a transfer. status points at the caller's
// variable (or a local one), so it is set as soon as the line is read; body is held back here so
// that a failed transfer leaves the caller's text alone.
struct exchange {
  int* status = nullptr;
  bool status_read = false;
  std::string body;
};

// libcurl calls this once per header line, with data that has no terminating zero, hence the copy.
// For "HTTP/1.1 404 Not Found" the first blank is at 8, and atoi reads 404 from index 9 and stops
// at the next blank.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<exchange*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const size_t blank = line.find(' ');
    int code = 0;
    if (blank != std::string::npos)
      code = std::atoi(line.c_str() + blank + 1);
    // Interim 1xx answers are not the reply's status.
    if (code >= 200 || code < 100) {
      *x->status = code;
      x->status_read = true;
    }
  }
  // Any other count than the one received would make libcurl abort the transfer.
  return size * count;
}

// Returning 0 for received data makes curl_easy_perform fail with a write error; WinInetRequest
// still returns true then, since the status has been read.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<exchange*>(user);
  // Only a 200 reply's body is read; any other ends the exchange here.
  if (!x->status_read || *x->status != 200)
    return 0;
  x->body.append(data, size * count);
  return size * count;
}

struct url_parts {
  std::string scheme, host, path;
};

bool crack_url(const std::string& url, url_parts* out) {
  CURLU* u = curl_url();
  if (!u)
    return false;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> hold(u, curl_url_cleanup);
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  auto part = [u](CURLUPart which, std::string* text) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) != CURLUE_OK)
      return false;
    *text = value;
    // curl_url_get hands out an allocated string that the caller must free.
    curl_free(value);
    return true;
  };
  std::string query;
  if (!part(CURLUPART_SCHEME, &out->scheme) ||
      !part(CURLUPART_HOST, &out->host) || !part(CURLUPART_PATH, &out->path))
    return false;
  // A missing query is no failure; the path then stays as it is.
  if (part(CURLUPART_QUERY, &query))
    out->path += "?" + query;
  return out->scheme.size() <= kMaxScheme && out->host.size() <= kMaxHost &&
         out->path.size() <= kMaxPath;
}

// Owns one transfer handle and closes it when it goes out of scope; an
// empty one is not closed.
class InternetHandle {
 public:
  InternetHandle() : handle_(curl_easy_init()) {}
  ~InternetHandle() {
    if (handle_)
      curl_easy_cleanup(handle_);
  }
  // A copy would clean up the same handle twice.
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  CURL* get() const { return handle_; }

 private:
  CURL* const handle_;
};

// call_once keeps concurrent first requests from initialising libcurl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::u16string Utf8ToWide(const std::string& text) {
  return platform::utf8_to_utf16(text);
}

std::string WideToUtf8(const std::u16string& text) {
  return platform::utf16_to_utf8(text);
}

bool WinInetRequest(const std::u16string& url,
                    const std::string& body,
                    const uint32_t* timeout_ms,
                    std::u16string* response,
                    int* status,
                    const std::string& ca_file) {
  int ignored_status = 0;
  if (!status)
    status = &ignored_status;
  *status = 0;
  url_parts parts;
  const std::string narrow = WideToUtf8(url);
  if (!crack_url(narrow, &parts))
    return false;
  if (parts.scheme != "https" && parts.scheme != "http")
    return false;
  global_init();
  const InternetHandle handle;
  CURL* const curl = handle.get();
  if (!curl)
    return false;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: multipart/form-data");
  headers = curl_slist_append(headers, "Accept: */*");
  // The body goes at once, never after a "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold_headers(
      headers, curl_slist_free_all);
  if (!headers)
    return false;

  exchange x;
  x.status = status;
  curl_easy_setopt(curl, CURLOPT_URL, narrow.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its time-outs, which matters as the call may come from
  // any thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so it must live until the transfer ends. The explicit size
  // below lets it hold zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(body.size()));
  // The module's proxy (the user's, or the system's with no_proxy taken
  // into account): the library is told it, never left to read the
  // environment on its own.
  frame_client::proxy_info proxy;
  frame_client::get_proxy_info_for(parts.host, &proxy);
  std::string proxy_url;
  // With "socks5h" the proxy resolves the host name; plain "socks5" would resolve it on this
  // machine.
  if (proxy.type == frame_client::proxy_type_socks5 && !proxy.host.empty())
    proxy_url = "socks5h://" + proxy.host + ":" + std::to_string(proxy.port);
  else if (proxy.type == frame_client::proxy_type_http && !proxy.host.empty())
    proxy_url = "http://" + proxy.host + ":" + std::to_string(proxy.port);
  // The empty string is set on purpose when there is no proxy: it turns proxies off, while leaving
  // the option unset would let libcurl look at the environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy_url.c_str());
  if (!proxy_url.empty() && !proxy.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, nullptr);
  // A redirect is not followed, so its 3xx code is the status the caller gets.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  if (timeout_ms) {
    if (curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(*timeout_ms)) != CURLE_OK)
      std::fputs("Could not unset send timeout, continuing...\n", stderr);
    // This limit covers the whole transfer, connecting included; a value of 0 means no limit to
    // libcurl.
    if (curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(*timeout_ms)) != CURLE_OK)
      std::fputs("Could not unset receive timeout, continuing...\n", stderr);
  }

  const CURLcode rc = curl_easy_perform(curl);
  // The test is on the status and not on rc: a 404 with a body ends in a write error and still
  // counts as answered.
  if (!x.status_read)
    return false;
  // A body cut short of its length, or one that failed on its way, leaves
  // the response text as it was.
  if (*status == 200 && rc == CURLE_OK && response)
    *response = Utf8ToWide(x.body);
  return true;
}

}  // namespace stat_service
