/*
 * Opens web pages in the user's browser, signed in where asked. OpenPage opens a plain address at
 * once; one that needs a session is parked while the engine is asked for a web login.
 * OnGetWebLoginUrl then takes all parked requests, adds the account and session values to their
 * addresses and opens them. Such an address goes into a short-lived private HTML page that
 * forwards the browser, so the opener's command line carries a file path and not the session id.
 * The site bases come from WebSites::Get, which reads the host's settings with local defaults.
 */
#include "client/coresync/web_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <string_view>

#include "client/common/check.h"
#include "client/common/zembra_thread.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "common/com_utility/setter.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
#include "platform/ipc/user_socket.h"
#include "platform/log/log.h"
#include "platform/process/process.h"
#include "platform/text/utf.h"

namespace {

const WebSites* g_test_sites = nullptr;
std::string g_test_opener;
bool (*g_test_open)(const std::string&) = nullptr;

// UI thread only.
std::vector<WebPageRequest>& Parked() {
  static auto* parked = new std::vector<WebPageRequest>();
  return *parked;
}

// A missing settings object, a failed read and an empty value all give the fallback, so storing an
// empty string cannot blank a setting.
std::u16string Setting(ISetting* settings,
                       const char* key,
                       const char* fallback) {
  std::string value;
  if (settings) {
    CStringSetter setter(value);
    const std::string section = "web";
    const std::string name = key;
    if (FAILED(settings->GetString(
            static_cast<uint32_t>(section.size()), section.data(),
            static_cast<uint32_t>(name.size()), name.data(), &setter)))
      value.clear();
  }
  return platform::utf8_to_utf16(value.empty() ? fallback : value);
}

WebSites ReadSites() {
  platform::com_ptr<ISetting> settings;
  if (IDownloadLib* host = DownloadService::GetInstance()->host()) {
    ISetting* s = nullptr;
    if (SUCCEEDED(
            host->QueryService(SID_Setting, reinterpret_cast<void**>(&s))))
      settings.attach(s);
  }
  WebSites sites;
  sites.www = Setting(settings.get(), "www", "http://127.0.0.1:18080");
  sites.www_bare =
      Setting(settings.get(), "www_bare", "https://127.0.0.1:18443");
  sites.help = Setting(settings.get(), "help", "http://127.0.0.1:18080");
  sites.forum = Setting(settings.get(), "forum", "http://127.0.0.1:18080");
  sites.feedback =
      Setting(settings.get(), "feedback", "http://127.0.0.1:18080");
  sites.passport =
      Setting(settings.get(), "passport", "https://127.0.0.1:18443");
  sites.www_secure =
      Setting(settings.get(), "www_secure", "https://127.0.0.1:18443");
  return sites;
}

std::u16string Encode(const std::string& value) {
  return platform::utf8_to_utf16(EncodeQueryValue(value));
}

std::u16string Encode16(const std::u16string& value) {
  return Encode(platform::utf16_to_utf8(value));
}

// "<base>?email=E&uid=U&sessionid=I&rid=R", each value encoded.
std::u16string Signed(const std::u16string& base, const WebPageRequest& a) {
  // A 64-bit number needs at most 20 characters, sign included, plus the closing null.
  char uid[32];
  std::snprintf(uid, sizeof uid, "%" PRId64, a.user_id);
  return base + u"?email=" + Encode(a.account) + u"&uid=" +
         platform::utf8_to_utf16(uid) + u"&sessionid=" + Encode(a.session_id) +
         u"&rid=" + Encode(a.rid);
}

// Works one character at a time, so the & of an added entity is not escaped again. Both quote
// kinds are covered, which lets the result stand inside an attribute.
std::string HtmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A script's string literal: only letters, digits and a few plain marks
// as they are, every other byte as \xHH (no quote, "<" or line ends).
std::string ScriptString(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Unsigned, so c >> 4 stays within 0 to 15 for bytes above 0x7F. A quote, 0x22, comes out as
  // \x22 and cannot end the literal.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || std::string_view(":/.?=&%-_~+#@,;").find(
                                      static_cast<char>(c)) !=
                                      std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + "\"";
}

// write() may take fewer bytes than asked, so the loop goes on from done until nothing is left. A
// result of 0 or less gives up, and the caller removes the partial file.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Pages of an earlier run (one that ended within the page's minute).
void RemoveOldPages(const std::string& folder) {
  const int64_t now = static_cast<int64_t>(::time(nullptr));
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("page-", 0) != 0)
      continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    // lstat does not follow a link, so a symbolic link with a matching name fails the regular-file
    // test and is left alone.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        now - static_cast<int64_t>(st.st_mtime) >=
            WebHelper::kSignedPageLifeMs / 1000)
      ::unlink(path.c_str());
  }
}

}  // namespace

std::string SignedPageText(const std::string& address) {
  // The address is used three ways: a refresh, a script, and a link for when neither runs. The
  // attributes need HTML escaping, the script its own. location.replace keeps this page out of the
  // browser's history.
  const std::string attribute = HtmlEscaped(address);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + attribute +
         "\">\n<title>Zembra</title>\n<script>location.replace(" +
         ScriptString(address) +
         ");</script>\n</head><body><a href=\"" + attribute +
         "\">Zembra</a></body></html>\n";
}

bool OpenSignedAddress(const std::string& address) {
  std::string error;
  const int folder =
      platform::open_private_folder(kSignedPageFolder, true, &error);
  if (folder < 0) {
    ZLOG_WARNING("no private folder for the web page: " + error);
    return false;
  }
  const std::string path_of_folder = FolderOf(folder);
  std::random_device random;
  char name[64];
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    std::snprintf(name, sizeof name, "page-%08x%08x.html", random(), random());
    // O_EXCL makes an existing name fail, so the loop tries a new random one, up to 8 times. Mode
    // 0600 keeps the page, which holds the session id, to the user's own account.
    fd = ::openat(folder, name,
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  ::close(folder);
  if (fd < 0 || path_of_folder.empty()) {
    if (fd >= 0)
      ::close(fd);
    ZLOG_WARNING("the web page could not be written");
    return false;
  }
  const bool written = WriteAll(fd, SignedPageText(address));
  ::close(fd);
  const std::string path = path_of_folder + "/" + name;
  if (!written) {
    ::unlink(path.c_str());
    ZLOG_WARNING("the web page could not be written");
    return false;
  }
  // Runs after the write; the new page is too fresh to meet the age test.
  RemoveOldPages(path_of_folder);
  // The browser may read the file some time after the opener starts, so removal waits. If the
  // client ends first, the page is left for RemoveOldPages on a later call.
  ZembraThread::PostDelayedTask(
      ZembraThread::UI, FROM_HERE_NAMED("WebHelper::RemoveSignedPage"),
      [path] { ::unlink(path.c_str()); }, WebHelper::kSignedPageLifeMs);
  return OpenWithDesktop(path);
}

// Do not keep the returned reference across calls: a later call may delete the object and read
// again. That happens when the host appears after defaults were handed out; from then on changed
// settings are not picked up.
const WebSites& WebSites::Get() {
  if (g_test_sites)
    return *g_test_sites;
  // Read once the host is there; until then the defaults, read again later.
  static WebSites* sites = nullptr;
  static bool from_host = false;
  if (!sites || (!from_host && DownloadService::GetInstance()->host())) {
    from_host = DownloadService::GetInstance()->host() != nullptr;
    delete sites;
    sites = new WebSites(ReadSites());
  }
  return *sites;
}

void WebSites::SetForTesting(const WebSites* sites) {
  g_test_sites = sites;
}

// Works on bytes, so a multi-byte UTF-8 character gives one %HH for each of its bytes. A space
// becomes %20, not +, and @ becomes %40.
std::string EncodeQueryValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void SetBrowserOpenerForTesting(const std::string& program) {
  g_test_opener = program;
}

void SetOpenHookForTesting(bool (*open)(const std::string& target)) {
  g_test_open = open;
}

bool OpenWithDesktop(const std::string& target) {
  if (g_test_open)
    return g_test_open(target);
  const std::string opener =
      g_test_opener.empty() ? platform::desktop_opener_path() : g_test_opener;
  if (opener.empty()) {
    ZLOG_WARNING("no xdg-open is installed: nothing is opened");
    return false;
  }
  std::string error;
  // A result of 0 or more means the opener was started, not that the page was shown.
  if (platform::spawn_process(opener, {opener, target},
                              platform::spawn_options(), &error) < 0) {
    ZLOG_WARNING("the desktop's opener could not be started: " + error);
    return false;
  }
  return true;
}

void OpenUrlInDefaultBrowser(const std::u16string& url) {
  if (url.empty()) {
    ZLOG_INFO("no address to open");
    return;
  }
  OpenWithDesktop(platform::utf16_to_utf8(url));
}

namespace WebHelper {

std::u16string SignedInPage(const std::u16string& page) {
  // page goes in unencoded; OnGetWebLoginUrl looks for ?jump= and encodes the page itself, so
  // encoding it here would do it twice.
  return WebSites::Get().www + u"/loginbyclient.php?jump=" + page;
}

void OpenPage(WebPageRequest request, bool needs_session) {
  const WebSites& sites = WebSites::Get();
  if (request.url == sites.passport + u"/ac/mobile_bind.htm?fromSite=11" ||
      request.url == sites.passport + u"/ac/email_add.htm?fromSite=11")
    UserMgr::CommandAsync(39, 0, 0);
  if (!needs_session) {
    OpenUrlInDefaultBrowser(request.url);
    return;
  }
  request.needs_session = true;
  UserInfo info;
  if (!UserMgr::GetUserInfo(&info) || !info.signed_in) {
    // Without a signed-in user the main site opens, not the requested page.
    OpenUrlInDefaultBrowser(sites.www);
    return;
  }
  // Parked before the engine is asked, so the answer finds it. Without an engine the request stays
  // parked until some later answer.
  Parked().push_back(std::move(request));
  if (IPlexa2* engine = DownloadService::GetInstance()->plexa2())
    engine->GetWebLoginUrl();
}

void OnGetWebLoginUrl(WebPageRequest answer) {
  std::vector<WebPageRequest>& parked = Parked();
  if (parked.empty())
    return;
  IPlexa2* engine = DownloadService::GetInstance()->plexa2();
  if (!ZDCHECK(engine))
    return;
  std::string name;
  std::string token;
  ClientStringSetter* name_setter = ClientStringSetter::Create(&name);
  ClientStringSetter* token_setter = ClientStringSetter::Create(&token);
  const HRESULT hr = engine->GetWebSessionInfo(name_setter, token_setter);
  name_setter->Release();
  token_setter->Release();
  if (!ZDCHECK(hr == S_OK))
    return;
  const bool with_session =
      !answer.session_id.empty() && !answer.account.empty();
  const std::u16string login = WebSites::Get().www + u"/loginbyclient.php";
  std::vector<WebPageRequest> requests;
  // Emptied after the checks above, whose early returns keep the requests parked. With the list
  // swapped out, a page parked during the loop does not disturb it, and a second answer does not
  // open the same pages again.
  requests.swap(parked);
  for (const WebPageRequest& r : requests) {
    std::u16string address = r.url;
    if (with_session) {
      // A login address is rebuilt from its bare base: the signed values come first, then the
      // suffix or the jump page.
      if (r.url.find(u"?jump=") != std::u16string::npos) {
        if (!r.suffix.empty()) {
          address = Signed(login, answer) + r.suffix;
        } else {
          // Takes what follows the last =, so ?jump=/vip gives /vip, which is sent as
          // &jump=%2Fvip.
          const std::u16string page = r.url.substr(r.url.rfind(u'=') + 1);
          address = Signed(login, answer) + u"&jump=" + Encode16(page);
        }
      } else {
        address = Signed(r.url, answer) + r.suffix;
      }
      OpenSignedAddress(platform::utf16_to_utf8(address));
      continue;
    }
    // Without both account and session id the plain address opens and the suffix is not used.
    OpenUrlInDefaultBrowser(address);
  }
}

const std::vector<WebPageRequest>& ParkedForTesting() {
  return Parked();
}

void ClearParkedForTesting() {
  Parked().clear();
}

}  // namespace WebHelper
