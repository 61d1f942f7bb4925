// Web pages: the request side (parking, the partner pages, signed-out
// requests), the engine's answer turned into signed addresses, and the
// opener getting each address as its one argument.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "client/coresync/event_sinks.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/web_helper.h"
#include "platform/fs/folders.h"
#include "platform/fs/whole_file.h"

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

// The session is never on a command line: the opener gets a page of the
// user's own (0600 in a 0700 folder of the runtime folder) that sends the
// browser on to the signed address, and the page goes after a minute (an
// old one of an earlier run at the next open).
TEST_F(Web, TheSessionReachesTheBrowserOnlyThroughAPrivatePage) {
  SignIn();
  SetOpenHookForTesting(nullptr);
  const std::string folder = runtime_dir_ + "/" + kSignedPageFolder;
  ::mkdir(folder.c_str(), 0700);
  const std::string stale = folder + "/page-old.html";
  std::ofstream(stale) << "old";
  const struct timespec old_times[2] = {{::time(nullptr) - 120, 0},
                                        {::time(nullptr) - 120, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, stale.c_str(), old_times, 0));

  WebPageRequest r(u"https://w.test/interface/client/clientInteract.php");
  r.suffix = u"&protocol=9";
  WebHelper::OpenPage(r, true);
  Answer("s/1", "r 2", "a@x.cn", 42);
  const std::string address =
      "https://w.test/interface/client/clientInteract.php?email=a%40x.cn&"
      "uid=42&sessionid=s%2F1&rid=r%202&protocol=9";
  const std::vector<std::string> lines = Opened(1);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(lines[0].find("sessionid"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].find("s%2F1"), std::string::npos) << lines[0];
  const std::string prefix = "1|" + folder + "/page-";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  const std::string page = lines[0].substr(2);
  struct stat st;
  ASSERT_EQ(0, ::stat(page.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(0, ::stat(folder.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(address, PageAddress(page));
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(page, &text));
  EXPECT_NE(text.find("location.replace(\"" + address + "\")"),
            std::string::npos)
      << text;
  EXPECT_FALSE(platform::path_exists(stale));

  threads_.clock.advance(WebHelper::kSignedPageLifeMs - 1);
  threads_.RunUi();
  EXPECT_TRUE(platform::path_exists(page));
  threads_.clock.advance(1);
  threads_.RunUi();
  EXPECT_FALSE(platform::path_exists(page));
}

// The page's text keeps an address's quotes and brackets out of its
// markup and its script.
TEST_F(Web, ASignedPageQuotesItsAddress) {
  const std::string text = SignedPageText("http://w.test/a?x=\"'<>&y=</script>");
  EXPECT_NE(text.find("url=http://w.test/a?x=&quot;&#39;&lt;&gt;&amp;y=&lt;/"
                      "script&gt;\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("location.replace(\"http://w.test/a?x=\\x22\\x27\\x3c"
                      "\\x3e&y=\\x3c/script\\x3e\");"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("</script>\"", 0), std::string::npos);
}

TEST_F(Web, WithoutAnOpenerNothingOpens) {
  SetOpenHookForTesting(nullptr);
  SetBrowserOpenerForTesting(home_.root + "/no-such-opener");
  EXPECT_FALSE(OpenWithDesktop("http://w.test/"));
  EXPECT_EQ("a%2Bb%26c%23d%40x.cn%20%25~-._",
            EncodeQueryValue("a+b&c#d@x.cn %~-._"));
}

}  // namespace
