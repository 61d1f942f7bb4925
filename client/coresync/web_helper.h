// Pages of the service's web site in the user's browser.
//
//   WebHelper::OpenPage(WebPageRequest(WebSites::Get().www + u"/..."), true);
//
// A page that may be opened anonymously goes straight to the browser. A page
// that needs the signed-in account is parked and the engine is asked for a
// one-time web login (IPlexa2::GetWebLoginUrl); its answer, posted to UI by
// the engine sink, opens every parked page through the site's sign-in
// address ("/loginbyclient.php?email=..&uid=..&sessionid=..&rid=.."), each
// value percent-encoded. With no session in the answer the plain addresses
// open.
//
// The browser is the desktop's opener ("xdg-open"), started with the
// address as its one argument; without an opener nothing opens (logged).
// An address that carries the session is never an argument (another local
// user reads command lines): it goes into a page of its own, mode 0600, in
// the user's private runtime folder ($XDG_RUNTIME_DIR/zembra-pages, as
// platform/ipc/user_socket.h makes it), which sends the browser on to the
// address with a GET, and the opener is given that page. The page is
// removed a minute later (and one left by an earlier run at the next).
//
// Host names are the host's settings, section "web" of i18n_config.ini:
// "www", "www_bare", "help", "forum", "feedback", "passport", "www_secure"
// (each a scheme and host, no trailing "/"); unset ones name the test cloud on
// 127.0.0.1, so nothing outside the machine is addressed unless a setting
// names it.
//
// Thread-safety: UI thread only (the parked list has no lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WebPageRequest {
  WebPageRequest() = default;
  explicit WebPageRequest(std::u16string address) : url(std::move(address)) {}

  std::u16string url;      // the page to open
  std::u16string suffix;   // query text appended to the signed address
  std::string session_id;  // the engine's answer (UTF-8)
  std::string rid;
  std::string account;
  int64_t user_id = 0;
  int32_t result = 0;
  int32_t kind = 0;  // OnRequestOpenWeb only
  bool needs_session = false;
};

struct WebSites {
  std::u16string www;       // scheme and host of the web site
  std::u16string www_bare;  // the site without its "www." host prefix
  std::u16string help;
  std::u16string forum;
  std::u16string feedback;
  std::u16string passport;  // the account partner's passport site
  // The web site over TLS: pages whose address carries the session (the
  // file browser's signed links to an item).
  std::u16string www_secure;

  // The host's settings, read once the engine front end holds the host
  // (defaults until then).
  static const WebSites& Get();
  // Tests: answers `sites` from now on (null: the settings again).
  static void SetForTesting(const WebSites* sites);
};

namespace WebHelper {

// Opens `request.url`, through the engine's web login when `needs_session`
// (see above). The partner's mobile-bind and e-mail-add pages (exact
// addresses) also queue the account model's command 39.
void OpenPage(WebPageRequest request, bool needs_session);
// The engine's web login answer: opens and empties the parked list, unless
// the engine or its web session is not there (then the list stays).
void OnGetWebLoginUrl(WebPageRequest answer);
// How long a page of a signed address stays on disk.
inline constexpr int64_t kSignedPageLifeMs = 60000;
// The signed-in page "/loginbyclient.php?jump=" + page of the web site.
std::u16string SignedInPage(const std::u16string& page);

// Tests: the parked requests.
const std::vector<WebPageRequest>& ParkedForTesting();
void ClearParkedForTesting();

}  // namespace WebHelper

// The signed pages' private folder, and the text of the page that sends the
// browser on to `address` (a refresh and a script, both to the address as
// it is).
inline constexpr char kSignedPageFolder[] = "zembra-pages";
std::string SignedPageText(const std::string& address);
// Writes the page of `address` and hands it to the desktop's opener; false
// (logged) when it cannot be written or opened.
bool OpenSignedAddress(const std::string& address);
// Hands `url` to the desktop's opener as one argument; nothing is reported
// to the user when there is none or it cannot start (logged).
void OpenUrlInDefaultBrowser(const std::u16string& url);
// Hands `target` (an address or a file) to the desktop's opener as its one
// argument; false (logged) when there is none or it cannot start.
bool OpenWithDesktop(const std::string& target);
// Tests: the opener program (empty: xdg-open in the standard folders).
void SetBrowserOpenerForTesting(const std::string& program);
// Tests: OpenWithDesktop answers `open` (null: the opener program again).
void SetOpenHookForTesting(bool (*open)(const std::string& target));

// Percent-encodes every byte of the UTF-8 form except A-Z a-z 0-9 - . _ ~.
std::string EncodeQueryValue(const std::string& value);
