#include "client/coresync/web_helper.h"

#include <cinttypes>
#include <cstdio>

#include "client/common/check.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/coresync/system_utils.h"
#include "common/com_utility/setter.h"
#include "interfaces/plexa.h"
#include "interfaces/surfload.h"
#include "platform/com/object.h"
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
  char uid[32];
  std::snprintf(uid, sizeof uid, "%" PRId64, a.user_id);
  return base + u"?email=" + Encode(a.account) + u"&uid=" +
         platform::utf8_to_utf16(uid) + u"&sessionid=" + Encode(a.session_id) +
         u"&rid=" + Encode(a.rid);
}

}  // namespace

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
    OpenUrlInDefaultBrowser(sites.www);
    return;
  }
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
  requests.swap(parked);
  for (const WebPageRequest& r : requests) {
    std::u16string address = r.url;
    if (with_session) {
      if (r.url.find(u"?jump=") != std::u16string::npos) {
        if (!r.suffix.empty()) {
          address = Signed(login, answer) + r.suffix;
        } else {
          const std::u16string page = r.url.substr(r.url.rfind(u'=') + 1);
          address = Signed(login, answer) + u"&jump=" + Encode16(page);
        }
      } else {
        address = Signed(r.url, answer) + r.suffix;
      }
    }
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
