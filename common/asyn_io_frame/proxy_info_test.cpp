#include "common/asyn_io_frame/proxy_info.h"
#include "common/asyn_io_frame/proxy_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/utils/base64.h"
#include "interfaces/framework.h"

namespace frame_client {

namespace {

TEST(ProxyAddress, ParsesSchemeHostAndPort) {
  struct row {
    const char* text;
    proxy_info expected;
  };
  const row rows[] = {
      {"http://h:8080", test_proxy(2, "h", 8080)},
      {"ftp://f:21", test_proxy(3, "f", 21)},
      {"socks://s:1080", test_proxy(0, "s", 1080)},
      {"h:3128", test_proxy(4, "h", 3128)},
      {"hostonly", test_proxy(0, "", 0)},
      {"http://hostonly", test_proxy(0, "", 0)},
      {"h:99999", test_proxy(4, "h", 0)},
      {"h:80x", test_proxy(4, "h", 0)},
  };
  for (const row& r : rows)
    EXPECT_EQ(parse_proxy_address(r.text), r.expected) << r.text;
}

TEST(SystemProxyList, SelectionRule) {
  const proxy_info before = test_proxy(2, "old", 1);
  struct row {
    const char* list;
    proxy_info expected;
  };
  const row rows[] = {
      {"h:8080", test_proxy(2, "h", 8080)},
      {"http://h:81", test_proxy(2, "h", 81)},
      {"ftp=f:21 socks=s:1080", test_proxy(1, "s", 1080)},
      {"https=h:443", before},
      {"http=p:3128 socks=s:1080", test_proxy(2, "p", 3128)},
      {"socks=nocolon http=p:1", before},  // the first entry decides
      {"nocolon", before},
      {"", proxy_info()},
  };
  for (const row& r : rows) {
    proxy_info current = before;
    apply_system_proxy_list(r.list, &current);
    EXPECT_EQ(current, r.expected) << r.list;
  }
}

TEST(SystemProxyList, FromEnvironmentVariables) {
  for (const char* v :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
        "FTP_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
  std::string list;
  EXPECT_FALSE(system_proxy_list(&list));
  EXPECT_EQ(list, "");

  setenv("HTTPS_PROXY", "http://user:pw@secure:8443/", 1);
  setenv("all_proxy", "socks5h://s:1080", 1);
  ASSERT_TRUE(system_proxy_list(&list));
  EXPECT_EQ(list, "https=secure:8443 socks=s:1080");
  proxy_info p;
  apply_system_proxy_list(list, &p);
  EXPECT_EQ(p, test_proxy(1, "s", 1080));

  setenv("http_proxy", "http://127.0.0.1:3128/", 1);
  ASSERT_TRUE(system_proxy_list(&list));
  EXPECT_EQ(list, "http=127.0.0.1:3128 https=secure:8443 socks=s:1080");
  apply_system_proxy_list(list, &p);
  EXPECT_EQ(p, test_proxy(2, "127.0.0.1", 3128));

  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  setenv("all_proxy", "http://h:8000", 1);
  ASSERT_TRUE(system_proxy_list(&list));
  EXPECT_EQ(list, "http://h:8000");
  unsetenv("all_proxy");
}

void clear_proxy_environment() {
  for (const char* v :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
        "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(v);
}

// The system's proxy here: the selection rule, then https_proxy alone as
// the HTTP proxy; the chosen variable's credentials; no_proxy's entries.
TEST(SystemProxy, FromTheEnvironmentWithCredentialsAndBypass) {
  clear_proxy_environment();
  proxy_info p = test_proxy(2, "old", 1);
  std::vector<std::string> bypass = {"stale"};
  EXPECT_FALSE(system_proxy(&p, &bypass));
  EXPECT_EQ(p, proxy_info());
  EXPECT_TRUE(bypass.empty());

  setenv("https_proxy", "http://pat:p%40ss%3Aw@127.0.0.1:3128/", 1);
  setenv("NO_PROXY", "localhost, .lan,10.0.0.0/8", 1);
  ASSERT_TRUE(system_proxy(&p, &bypass));
  EXPECT_EQ(p, test_proxy(2, "127.0.0.1", 3128, "pat", "p@ss:w"));
  EXPECT_EQ(bypass, (std::vector<std::string>{"localhost", ".lan",
                                              "10.0.0.0/8"}));

  // A SOCKS all_proxy wins over https_proxy, with its own credentials
  // (none here).
  setenv("all_proxy", "socks5://127.0.0.2:1080", 1);
  ASSERT_TRUE(system_proxy(&p, &bypass));
  EXPECT_EQ(p, test_proxy(1, "127.0.0.2", 1080));
  // http_proxy wins over both.
  setenv("HTTP_PROXY", "http://ann@127.0.0.3:8080", 1);
  ASSERT_TRUE(system_proxy(&p, &bypass));
  EXPECT_EQ(p, test_proxy(2, "127.0.0.3", 8080, "ann", ""));
  clear_proxy_environment();
}

TEST(SystemProxy, NoProxyEntries) {
  const std::vector<std::string> bypass = {"localhost", ".lan", "example.org",
                                           "127.0.0.0/8", "10.1.2.3:80"};
  struct row {
    const char* host;
    bool direct;
  } rows[] = {
      {"localhost", true},        {"LOCALHOST", true},
      {"a.lan", true},            {"lan", true},
      {"alan", false},            {"www.example.org", true},
      {"example.org:443", true},  {"example.org.evil", false},
      {"127.0.0.1", true},        {"127.255.0.9", true},
      {"128.0.0.1", false},       {"10.1.2.3", true},
      {"10.1.2.4", false},        {"[::1]:80", false},
      {"", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(bypass_matches(bypass, r.host), r.direct) << r.host;
  EXPECT_TRUE(bypass_matches({"*"}, "anything"));
  EXPECT_FALSE(bypass_matches({}, "anything"));
  EXPECT_FALSE(bypass_matches({"127.0.0.0/33"}, "127.0.0.1"));
  EXPECT_TRUE(bypass_matches({"0.0.0.0/0"}, "8.8.8.8"));
}

TEST(ProxyUsable, TypeNoneOrHostAndPort) {
  EXPECT_TRUE(proxy_info().is_usable());
  EXPECT_TRUE(test_proxy(2, "h", 1).is_usable());
  EXPECT_FALSE(test_proxy(2, "", 1).is_usable());
  EXPECT_FALSE(test_proxy(1, "h", 0).is_usable());
}

TEST(ProxyRecord, LayoutAndCut) {
  proxy_record r;
  test_proxy(2, "host", 8080, std::string(300, 'u'), "pw").to_proxy_record(&r);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  const unsigned char head[] = {2, 0, 0, 0, 4, 0, 0, 0, 'h', 'o', 's', 't', 0};
  EXPECT_EQ(std::memcmp(bytes, head, sizeof(head)), 0);
  const unsigned char port[] = {0x90, 0x1F, 0, 0, 0, 1, 0, 0, 'u'};
  EXPECT_EQ(std::memcmp(bytes + 264, port, sizeof(port)), 0);
  const unsigned char pw[] = {2, 0, 0, 0, 'p', 'w', 0};
  EXPECT_EQ(std::memcmp(bytes + 528, pw, sizeof(pw)), 0);
  EXPECT_EQ(bytes + 787, bytes + sizeof(r) - 1);
}

TEST(SavedProxy, FormAndRoundTrip) {
  std::string text;
  ASSERT_TRUE(write_saved_proxy(test_proxy(1, "s", 1080), false, &text));
  EXPECT_EQ(text, "1;s;1080;;;0;");

  ASSERT_TRUE(write_saved_proxy(test_proxy(2, "h", 8080, "bob", "se;cret"),
                                true, &text));
  ASSERT_EQ(text.rfind("2;h;8080;bob;", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), ";1;");
  // The password is sealed, never in the clear.
  EXPECT_EQ(text.find("se;cret"), std::string::npos);
  const std::string field = text.substr(13, text.size() - 16);
  EXPECT_EQ(base64_decode(field).rfind("ZSEC", 0), 0u);

  proxy_info back;
  bool system = false;
  ASSERT_TRUE(read_saved_proxy(text, &back, &system));
  EXPECT_EQ(back, test_proxy(2, "h", 8080, "bob", "se;cret"));
  EXPECT_TRUE(system);

  // A clear-text password left in the field is not taken as the password.
  ASSERT_TRUE(read_saved_proxy("2;h;8080;bob;" + base64_encode("plain") + ";0;",
                               &back, &system));
  EXPECT_EQ(back.password, "");
  EXPECT_FALSE(read_saved_proxy("2;h;8080;bob;0;", &back, &system));
}

TEST(SavedProxy, SeparatorInHostOrUserIsRefused) {
  std::string text = "x";
  EXPECT_FALSE(write_saved_proxy(test_proxy(2, "h;1", 80), false, &text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(write_saved_proxy(test_proxy(2, "h", 80, "a;b"), false, &text));
  EXPECT_FALSE(write_saved_proxy(test_proxy(2, "h\r\n", 80), false, &text));
  // set_proxy_info refuses it before touching anything.
  set_proxy_info(test_proxy(2, "h;1", 80), false);
  proxy_info now;
  get_proxy_info(&now, nullptr);
  EXPECT_EQ(now, proxy_info());
}

TEST(HttpsSwitch, OffUntilSet) {
  EXPECT_FALSE(use_https_port());
  set_use_https_port(true);
  EXPECT_TRUE(use_https_port());
  set_use_https_port(false);
}

}  // namespace

}  // namespace frame_client
