// Web pages: the request side (parking, the partner pages, signed-out
// requests), the engine's answer turned into signed addresses, and the
// opener getting each address as its one argument.
#include <gtest/gtest.h>

#include "client/coresync/event_sinks.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/web_helper.h"

namespace {

using client_test::EventsTest;

class Web : public EventsTest {
 protected:
  // The engine's answer, as the sink posts it.
  void Answer(const std::string& session,
              const std::string& rid,
              const std::string& account,
              int64_t uid) {
    SyncEventsNotify* sink = nullptr;
    ASSERT_EQ(S_OK, SyncEventsNotify::Create(&sink));
    OnEngineThread([&] {
      // Not terminated: the lengths count.
      std::string s = session + "#", r = rid + "#", a = account + "#";
      sink->OnGetWebLoginUrl(140, static_cast<uint32_t>(session.size()),
                             s.data(), uid, static_cast<uint32_t>(rid.size()),
                             r.data(), static_cast<uint32_t>(account.size()),
                             a.data());
      s.assign(s.size(), 'X');  // the engine's buffers change at once
      r.assign(r.size(), 'X');
      a.assign(a.size(), 'X');
    });
    sink->Release();
    threads_.RunUi();
  }
};

TEST_F(Web, ParkedRequestsOpenSignedWithEachValueEncoded) {
  SignIn();
  struct Case {
    const char* name;
    std::u16string url;
    std::u16string suffix;
    std::string opened;
  } cases[] = {
      {"jump page without suffix: only the page name travels",
       u"http://w.test/html/jump.html?jump=login", u"",
       "http://w.test/loginbyclient.php?email=a%2Bb%26c%23d%40x.cn&uid=42&"
       "sessionid=s%2F1&rid=r%202&jump=login"},
      {"sign-in page with a jump",
       u"http://w.test/loginbyclient.php?jump=vip_order", u"",
       "http://w.test/loginbyclient.php?email=a%2Bb%26c%23d%40x.cn&uid=42&"
       "sessionid=s%2F1&rid=r%202&jump=vip_order"},
      {"page name with a blank", u"http://w.test/html/jump.html?jump=task ",
       u"",
       "http://w.test/loginbyclient.php?email=a%2Bb%26c%23d%40x.cn&uid=42&"
       "sessionid=s%2F1&rid=r%202&jump=task%20"},
      {"jump page with a suffix: no jump, the suffix follows rid",
       u"http://w.test/html/jump.html?jump=login", u"&protocol=7",
       "http://w.test/loginbyclient.php?email=a%2Bb%26c%23d%40x.cn&uid=42&"
       "sessionid=s%2F1&rid=r%202&protocol=7"},
      {"any other page gets the values and its suffix",
       u"https://w.test/interface/client/clientInteract.php", u"&protocol=9",
       "https://w.test/interface/client/clientInteract.php?email=a%2Bb%26c%23d"
       "%40x.cn&uid=42&sessionid=s%2F1&rid=r%202&protocol=9"},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    WebPageRequest r(c.url);
    r.suffix = c.suffix;
    WebHelper::OpenPage(r, true);
    ASSERT_EQ(1u, WebHelper::ParkedForTesting().size()) << c.name;
    EXPECT_TRUE(WebHelper::ParkedForTesting()[0].needs_session);
    Answer("s/1", "r 2", "a+b&c#d@x.cn", 42);
    EXPECT_TRUE(WebHelper::ParkedForTesting().empty()) << c.name;
    ASSERT_EQ(++n, opens().size()) << c.name;
    EXPECT_EQ(c.opened, opens().back()) << c.name;
  }
  EXPECT_EQ(static_cast<int>(n), engine().Count("GetWebSessionInfo"));
}

TEST_F(Web, ParkedRequestsShareOneAnswerInOrder) {
  SignIn();
  WebPageRequest first(u"http://w.test/a");
  first.suffix = u"&x=1";
  WebHelper::OpenPage(first, true);
  WebHelper::OpenPage(WebPageRequest(u"http://w.test/b"), true);
  EXPECT_EQ(2u, WebHelper::ParkedForTesting().size());
  // An answer without a session opens the plain addresses, no suffix.
  Answer("", "r", "ann", 1);
  EXPECT_EQ((std::vector<std::string>{"http://w.test/a", "http://w.test/b"}),
            opens());
  EXPECT_TRUE(WebHelper::ParkedForTesting().empty());
  // With nothing parked an answer does nothing.
  Answer("s", "r", "ann", 1);
  EXPECT_EQ(1, engine().Count("GetWebSessionInfo"));
}

TEST_F(Web, AFailedSessionQueryKeepsTheRequestsParked) {
  SignIn();
  engine().session_result = E_FAIL;
  WebHelper::OpenPage(WebPageRequest(u"http://w.test/a"), true);
  Answer("s", "r", "ann", 1);
  EXPECT_EQ(1u, WebHelper::ParkedForTesting().size());
  engine().session_result = S_OK;
  Answer("s", "r", "ann", 1);
  EXPECT_EQ(std::vector<std::string>{"http://w.test/a?email=ann&uid=1&"
                                     "sessionid=s&rid=r"},
            opens());
}

TEST_F(Web, RequestsThatNeedNoSessionOrFindNoAccountOpenAtOnce) {
  // Signed out: the site's home page, nothing parked.
  WebHelper::OpenPage(WebPageRequest(u"http://w.test/vip"), true);
  EXPECT_TRUE(WebHelper::ParkedForTesting().empty());
  // The partner's pages queue command 39 and still open; a longer address
  // that only begins like one does not.
  trace_.Clear();
  WebHelper::OpenPage(
      WebPageRequest(u"https://p.test/ac/mobile_bind.htm?fromSite=11"), false);
  WebHelper::OpenPage(
      WebPageRequest(u"https://p.test/ac/email_add.htm?fromSite=11"), false);
  WebHelper::OpenPage(
      WebPageRequest(u"https://p.test/ac/mobile_bind.htm?fromSite=11&a=1"),
      false);
  threads_.RunUi();
  EXPECT_EQ(2, trace_.Count("command 39 (0, 0)"));
  EXPECT_EQ(
      (std::vector<std::string>{
          "http://w.test", "https://p.test/ac/mobile_bind.htm?fromSite=11",
          "https://p.test/ac/email_add.htm?fromSite=11",
          "https://p.test/ac/mobile_bind.htm?fromSite=11&a=1"}),
      opens());
}

TEST_F(Web, TheOpenerGetsTheAddressAsItsOneArgument) {
  SetOpenHookForTesting(nullptr);
  // Blanks, quotes and shell characters stay inside the one argument.
  OpenUrlInDefaultBrowser(u"http://w.test/a b;c'd $(x)");
  EXPECT_EQ(std::vector<std::string>{"1|http://w.test/a b;c'd $(x)"},
            Opened(1));
  // An empty address opens nothing.
  OpenUrlInDefaultBrowser(u"");
  OpenUrlInDefaultBrowser(u"http://w.test/2");
  EXPECT_EQ((std::vector<std::string>{"1|http://w.test/a b;c'd $(x)",
                                      "1|http://w.test/2"}),
            Opened(2));
}

TEST_F(Web, WithoutAnOpenerNothingOpens) {
  SetOpenHookForTesting(nullptr);
  SetBrowserOpenerForTesting(home_.root + "/no-such-opener");
  EXPECT_FALSE(OpenWithDesktop("http://w.test/"));
  EXPECT_EQ("a%2Bb%26c%23d%40x.cn%20%25~-._",
            EncodeQueryValue("a+b&c#d@x.cn %~-._"));
}

}  // namespace
