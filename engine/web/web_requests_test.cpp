// Share links and SMS, the captcha and phone requests, public links,
// thumbnails, the connectivity test and the escaping every query uses.
#include <gtest/gtest.h>

#include "common/dll_factory/BaseComFactory.h"
#include "common/utils/base64.h"
#include "engine/web/http_tester.h"
#include "engine/web/phone_handlers.h"
#include "engine/web/public_link_handlers.h"
#include "engine/web/share_link_handlers.h"
#include "engine/web/thumbnail_handler.h"
#include "engine/web/web_test_util.h"
#include "engine/web/web_transport.h"

namespace engine {

namespace {

using web_test::body_of;
using web_test::lines;
using web_test::request_line;

// Adds nothing to the shared fixture; it gives these tests their suite name. The usual order in
// them is reply to set the server's answer, send_request, pump to let the exchange run, and then a
// comparison of io.calls with the expected report lines.
class WebRequestsTest : public web_test::web_fixture {};

TEST(WebTransportTest, EscapeTable) {
  struct {
    // A std::string, since the row with a single zero byte would be empty as a C string.
    std::string in;
    const char* out;
  } cases[] = {
      {"aZ09", "aZ09"},
      {"!$'()*,-./_", "!$'()*,-./_"},
      {"a b+c", "a%20b%2bc"},
      {"&=?#%~:@;", "%26%3d%3f%23%25%7e%3a%40%3b"},
      {std::string("\0", 1), "%00"},
      {"\xE4\xFF", "%e4%ff"},
      {"\r\n", "%0d%0a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_form_value(c.in), c.out) << c.in;

  // add escapes its value but writes the name as given, so "1 2" becomes 1%202. raw escapes
  // nothing, which is why the space in "x y" survives; its callers must pass text that is already
  // fit for a query.
  query_builder q("/p");
  q.add("?a=", "1 2").raw("&b=x y");
  EXPECT_TRUE(q.ok());
  EXPECT_EQ(q.text(), "/p?a=1%202&b=x y");
  // escape_form_value would make %0a of the line break, yet add refuses it all the same and ok()
  // turns false. A single carriage return has the same effect.
  q.add("&c=", "x\ny");
  EXPECT_FALSE(q.ok()) << "a line break spoils the query";
  query_builder r;
  r.add("a=", "x\r");
  EXPECT_FALSE(r.ok());
}

TEST_F(WebRequestsTest, TransportChoice) {
  EXPECT_TRUE(credentials_use_tls());
  // The setting is given in steps: absent means TLS, 1 allows plain HTTP, the engine-wide switch
  // overrides that 1, and the value 2 does not count as permission even with the switch off.
  env.settings().set_number("plexa", "allow_plain_http", 1);
  EXPECT_FALSE(credentials_use_tls());
  frame_client::set_use_https_port(true);
  EXPECT_TRUE(credentials_use_tls()) << "the engine-wide switch still holds";
  env.settings().set_number("plexa", "allow_plain_http", 2);
  frame_client::set_use_https_port(false);
  EXPECT_TRUE(credentials_use_tls()) << "only 1 allows plain HTTP";
}

// ---- share links

TEST_F(WebRequestsTest, ShareLinkQueryEscapesThePathAndSignsItsBytes) {
  vcmd_create_share_link_handler h(links, "web.host", 443);
  // shareId is sent with a fraction on purpose: 12.9 must arrive as 12.
  reply(200, R"({"succ":true,"link":"http://s/1","shareId":12.9,)"
             R"("creator":"bob"})");
  // The path is converted to UTF-8 and escaped byte by byte, giving %c3%a9 for the accented
  // letter, while its slashes stay as they are. In the e-mail the plus sign must become %2b,
  // because a bare plus is commonly read as a space in a query.
  h.send_request(100001, "a+b@c.cn", "00ff", "pc", 0, 1, "beef",
                 u"/a b/\u00e9");
  pump();
  EXPECT_TRUE(made_socket("tls"));
  EXPECT_EQ(request_line(written()),
            "GET /interface/client/clientInteract.php?email=a%2bb%40c.cn"
            "&uid=100001&sessionid=00ff&rid=beef&protocol=get_share_link"
            "&ifjump=0&PLATFORM=pc&PATH=/a%20b/%c3%a9&SHAREID=0&IFFORCENEW=1"
            "&SIGN=3ee3999140a151139dc43ff8b63cddf6 HTTP/1.1");
  EXPECT_NE(written().find("\r\nAccept-Encoding: gzip,deflate\r\n"),
            std::string::npos);
  EXPECT_EQ(io.calls, lines({"share_link_success"}));
  EXPECT_EQ(io.link, "http://s/1");
  EXPECT_EQ(io.share_id, 12u);
  EXPECT_EQ(io.creator, "bob");
}

TEST_F(WebRequestsTest, ShareLinkReplies) {
  // succ must be a JSON true; the text "true" counts as a refusal, and without an errno it gives
  // 1000. A fractional errno is cut, 3.5 giving 3. A true succ is enough for success, even with no
  // link in the reply.
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {R"({"succ":false,"errno":3})", "share_link_failed 3"},
      {R"({"succ":false,"errno":3.5})", "share_link_failed 3"},
      // A refusal without a reason is not understood (it would read as 0).
      {R"({"succ":"true"})", "share_link_failed 1000"},
      {R"({"succ":false,"errno":0})", "share_link_failed 1000"},
      {"not json", "share_link_failed 1000"},
      {R"({"succ":true})", "share_link_success"},
  };
  // One handler serves all rows, so each row also shows that the previous request has released it;
  // otherwise the answer would be the busy code -1.
  vcmd_create_share_link_handler h(links, "web.host", 443);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    io.calls.clear();
    reply(200, c.body);
    h.send_request(1, "e", "s", "pc", 0, 0, "r", u"/p");
    pump();
    EXPECT_EQ(io.calls, lines({c.line}));
  }
}

// A second request while one is under way is answered at once with -1; the
// first completes; the time limit is 6 s.
TEST_F(WebRequestsTest, ShareLinkBusyAndTimeout) {
  vcmd_create_share_link_handler h(links, "web.host", 443);
  h.send_request(1, "e", "s", "pc", 0, 0, "r", u"/p");
  h.send_request(1, "e", "s", "pc", 0, 0, "r", u"/q");
  // The refusal is reported inside send_request, before the clock moves or the first request ends.
  EXPECT_EQ(io.calls, lines({"share_link_failed -1"}));
  // One millisecond short of the limit nothing more is reported; the next millisecond brings 13,
  // the code for no reply in time.
  env.frame().advance(5999);
  EXPECT_EQ(io.calls.size(), 1u);
  env.frame().advance(1);
  EXPECT_EQ(io.calls, lines({"share_link_failed -1", "share_link_failed 13"}));
  EXPECT_FALSE(h.in_flight());

  io.calls.clear();
  // The line break in the e-mail spoils the query, so the request ends with 12 before sending and
  // the handler is free again.
  h.send_request(1, "e\r\n", "s", "pc", 0, 0, "r", u"/p");
  EXPECT_EQ(io.calls, lines({"share_link_failed 12"}));
  EXPECT_FALSE(h.in_flight());
}

// ---- SMS

TEST_F(WebRequestsTest, SmsQuerySignAndReplies) {
  vcmd_send_phone_sms_handler h(links, "web.host", 443);
  reply(200, R"({"status":"0","message":"ok"})");
  // The 42 and the text "back" do not appear in the request; they return in the success report so
  // that the receiver can match it to its call.
  h.send_request(1, "s", "13800138000", "", 42, "back");
  pump();
  // tail 00138000 mod 9973 = 8351; business type 21 (service.ini).
  EXPECT_EQ(request_line(written()),
            "GET /interface/client/websms.php?phone=13800138000&busitype=21"
            "&act=install&ip=&sign=28954B0079476BFDB4866FB2C75308A9 HTTP/1.1");
  EXPECT_EQ(io.calls, lines({"sms_success 42 back"}));
  EXPECT_EQ(io.sms_message, "ok");

  // Success needs both the status text "0" and a message that is not empty. A nonzero status is
  // passed on as the code, so "7" gives 7, and a status that is no number, or not a text, gives
  // 1000.
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {R"({"status":"0","message":""})", "sms_failed 1000"},
      {R"({"status":"7","message":"no"})", "sms_failed 7"},
      {R"({"status":"abc","message":"no"})", "sms_failed 1000"},
      {R"({"status":0,"message":"ok"})", "sms_failed 1000"},
      {"[]", "sms_failed 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    io.calls.clear();
    reply(200, c.body);
    h.send_request(1, "s", "13800138000", "", 0, "");
    pump();
    EXPECT_EQ(io.calls, lines({c.line}));
  }
}

TEST_F(WebRequestsTest, SmsRefusesBadPhonesWithOneReport) {
  // The first two phones have 10 and 12 digits; the other three have the right length of 11 but
  // contain a character that is not a digit. Comparing the whole list of calls makes a second
  // report for the same phone fail too.
  vcmd_send_phone_sms_handler h(links, "web.host", 443);
  for (const char* phone : {"1380013800", "138001380000", "138x0138000",
                            "138-0138000", "13800138 00"}) {
    SCOPED_TRACE(phone);
    io.calls.clear();
    h.send_request(1, "s", phone, "", 0, "");
    EXPECT_EQ(io.calls, lines({"sms_failed 12"}));
  }
  EXPECT_TRUE(net.w().log.empty()) << "nothing was sent";
}

// ---- captcha, registration, phone code

TEST_F(WebRequestsTest, CaptchaKeepsItsPathAndReportsEveryOutcome) {
  get_login_captcha_handler h(links, "captcha.host", 80);
  // An empty path means the last one used, and a new handler has none, so the call returns false.
  // It still reports an empty list, as the failures further down do.
  EXPECT_FALSE(h.send_request("", 0)) << "no path yet";
  EXPECT_EQ(io.calls, lines({"captcha 0"}));

  io.calls.clear();
  // The explicit length keeps the zero byte inside the picture; as a C string it would end after
  // four bytes. The received bytes are compared in the same way.
  reply(200, std::string("\x89PNG\0\x01", 6));
  EXPECT_TRUE(h.send_request("/captcha/c1.png", 20014));
  pump();
  EXPECT_EQ(request_line(written()), "GET /captcha/c1.png HTTP/1.1");
  EXPECT_FALSE(made_socket("tls")) << "no credential, no engine switch";
  ASSERT_EQ(io.images.size(), 1u);
  EXPECT_EQ(io.images[0].bytes, std::string("\x89PNG\0\x01", 6));
  EXPECT_EQ(io.images[0].context, 20014);

  // An empty path fetches the same picture again, with the new number.
  forget_wire();
  reply(200, "img");
  EXPECT_TRUE(h.send_request("", 0));
  pump();
  EXPECT_EQ(request_line(written()), "GET /captcha/c1.png HTTP/1.1");
  EXPECT_EQ(io.images[0].context, 0);

  // Failures are an empty list, so the caller's mark is released.
  io.calls.clear();
  // The four empty lists expected below come, in order, from the 404 reply, the 10 s time-out of a
  // request without a reply, the path with a space and the absolute address. The last two return
  // false but report as well.
  reply(404, "");
  h.send_request("", 0);
  pump();
  h.send_request("", 0);
  env.frame().advance(10000);
  EXPECT_FALSE(h.send_request("/a b", 0)) << "not a plain path";
  EXPECT_FALSE(h.send_request("http://elsewhere/x", 0));
  EXPECT_EQ(io.calls,
            lines({"captcha 0", "captcha 0", "captcha 0", "captcha 0"}));
}

TEST_F(WebRequestsTest, PhoneRegistrationCommandAndResults) {
  // The peer id is process-wide and goes into the command and its digest, so it is fixed here and
  // cleared at the end. The test uses EXPECT throughout, because an ASSERT would leave early and
  // carry the id into later tests.
  dll_factory::peer_id_text_set("PEER");
  register_phone_handler h(links, "web.host", 80);
  reply(200, R"({"ERRNO":"0"})");
  h.send_request("13800138000", "0123456789abcdef0123456789abcdef", "4711");
  pump();
  // The handler was made with port 80, so TLS follows from what the request carries and not from
  // the port.
  EXPECT_TRUE(made_socket("tls")) << "a password digest travels";
  EXPECT_EQ(request_line(written()), "POST /client1 HTTP/1.1");
  // Channel 10001 (nothing installed), peer id PEER: MD5 three times.
  EXPECT_NE(body_of(written()).find(
                R"({"ACTION":"phoneReg","PARA":{"user":"13800138000",)"
                R"("pwd":"0123456789abcdef0123456789abcdef","v":"10001",)"
                R"("p":"PEER","s":"a5076a68e5f5aefbeb6cdcaaeb6aee08",)"
                R"("phoneCode":"4711","busiType":"5"}})"),
            std::string::npos)
      << written();
  EXPECT_EQ(io.calls, lines({"register_success 13800138000"}));

  // Some server codes are translated for the client: "10201" becomes 151, while "2" and "10246"
  // both become 154. Others such as "7" pass unchanged, and a reply that cannot be read gives 153.
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {R"({"ERRNO":"10201"})", "register_result 151"},
      {R"({"ERRNO":"2"})", "register_result 154"},
      {R"({"ERRNO":"10246"})", "register_result 154"},
      {R"({"ERRNO":"7"})", "register_result 7"},
      {R"({"ERRNO":0})", "register_result 153"},
      {R"({"ERRNO":""})", "register_result 153"},
      // Not a number: not understood, never taken for success.
      {R"({"ERRNO":"abc"})", "register_result 153"},
      {"<", "register_result 153"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    io.calls.clear();
    reply(200, c.body);
    h.send_request("u", "d", "c");
    pump();
    EXPECT_EQ(io.calls, lines({c.line}));
  }
  io.calls.clear();
  h.send_request("u", "d", "c");
  // After 10 s without a reply this handler reports 152, not the 13 that the share link request
  // uses.
  env.frame().advance(10000);
  EXPECT_EQ(io.calls, lines({"register_result 152"}));
  dll_factory::peer_id_text_set(std::string());
}

TEST_F(WebRequestsTest, PhoneCodeRequest) {
  send_phone_code_handler h(links, "web.host", 443);
  // A bad phone makes send_request return false without a report; the list of calls at the end,
  // which is not cleared in between, has no line for these three.
  for (const char* phone : {"1380013800", "138001380000", "138a0138000"})
    EXPECT_FALSE(h.send_request(phone)) << phone;
  EXPECT_TRUE(net.w().log.empty());

  reply(200, R"({"status":"0"})");
  EXPECT_TRUE(h.send_request("13800138000"));
  pump();
  EXPECT_EQ(request_line(written()),
            "POST /interface/client/websms.php?phone=13800138000&busitype=5"
            "&act=send&ip=&sign=0A71DA0914B3C481BB47AB866D1BB7DB HTTP/1.1");
  // The parameters travel in the address and the body is empty, but a POST still has to state its
  // length so that the server does not wait for a body.
  EXPECT_NE(written().find("\r\nContent-Length: 0\r\n"), std::string::npos);
  EXPECT_TRUE(body_of(written()).empty());
  struct Case {
    const char* body;
    int32_t code;
  } cases[] = {{R"({"status":"12"})", 12},
               {R"({"status":""})", 999},
               {R"({"status":"x"})", 999},
               {R"({"status":3})", 999},
               {"", 999}};
  for (const Case& c : cases) {
    reply(200, c.body);
    EXPECT_TRUE(h.send_request("13800138000"));
    pump();
  }
  // No reply is set for this request, so the 10 s limit ends it. Its 999 is the same code as for
  // an unreadable status, and the receiver cannot tell the two apart.
  EXPECT_TRUE(h.send_request("13800138000"));
  env.frame().advance(10000);
  EXPECT_EQ(io.calls, lines({"phone_code 0", "phone_code 12", "phone_code 999",
                             "phone_code 999", "phone_code 999",
                             "phone_code 999", "phone_code 999"}));
}

// ---- public links

TEST_F(WebRequestsTest, PublicLinkTargets) {
  public_link_open_request open;
  open.user_name = "bob smith";
  open.user_id = 100001;
  // Both ids are raw bytes, given with their length because one holds a zero. They are written in
  // hexadecimal with different letter case: sid AB becomes ab, while gcid 0f a0 becomes 0FA0.
  open.sid = std::string("\x00\xAB", 2);
  open.gcid = std::string("\x0f\xa0", 2);
  open.django_id = "d1";
  // Converted to UTF-8 before escaping, and the slashes are kept. The ip, platform and
  // protocolVersion values in the expected target are not set by this test.
  open.file_path = u"/home/u/a b/\u00e9.txt";
  open.file_host = "my host";
  open.file_size = 12;
  open.update_time = 1700000000;
  open.platform_version = 3;
  std::string target;
  ASSERT_TRUE(public_link_open_target(open, &target));
  EXPECT_EQ(target,
            "/interface/sharelink.php?m=open&userid=100001&sid=00ab"
            "&ip=127.0.0.1&userName=bob%20smith&gcid=0FA0&django_id=d1"
            "&filePath=/home/u/a%20b/%c3%a9.txt&fileHost=my%20host"
            "&fileSize=12&updateTime=1700000000&platform=pc"
            "&platformVersion=3&protocolVersion=2");
  public_link_close_request close;
  close.user_id = 7;
  // The single byte 1 is written as the two digits 01.
  close.sid = "\x01";
  close.share_key = "k+1";
  ASSERT_TRUE(public_link_close_target(close, &target));
  EXPECT_EQ(target,
            "/interface/sharelink.php?m=cancel&userid=7&sid=01&ip=127.0.0.1"
            "&shareKey=k%2b1");
  // A line break makes the function return false, the same rule that query_builder applies to its
  // values.
  close.share_key = "k\n";
  EXPECT_FALSE(public_link_close_target(close, &target));
}

TEST_F(WebRequestsTest, PublicLinkReplies) {
  // The bytes of a UTF-8 message in base-64, the form that goes with the error code "000000" in
  // the table.
  const std::string message = base64_encode("\xE5\xA4\xB1\xE8\xB4\xA5");
  // With "000000" the message is decoded from base-64 and the code reported is 1; with another
  // code such as "20001" both are passed on as they came. A success needs a shareKey that is not
  // empty, while a missing status reads as 0. An empty error message makes the whole refusal count
  // as not understood, giving 11.
  struct Case {
    std::string body;
    const char* line;
  } cases[] = {
      {R"({"ret":true,"res":{"shareUrl":"http://s/k","shareKey":"k",)"
       R"("status":2}})",
       "public_link_success http://s/k k 2"},
      {R"({"ret":true,"res":{"shareUrl":"u","shareKey":"k"}})",
       "public_link_success u k 0"},
      {R"({"ret":true,"res":{"shareUrl":"u","shareKey":""}})",
       "public_link_result 11 "},
      {R"({"ret":false,"res":{"errorcode":"000000","errormsg":")" + message +
           R"("}})",
       "public_link_result 1 \xE5\xA4\xB1\xE8\xB4\xA5"},
      {R"({"ret":false,"res":{"errorcode":"20001","errormsg":"busy"}})",
       "public_link_result 20001 busy"},
      // Not a number, or 0: not understood rather than taken for success.
      {R"({"ret":false,"res":{"errorcode":"abc","errormsg":"m"}})",
       "public_link_result 11 "},
      {R"({"ret":false,"res":{"errorcode":"0","errormsg":"m"}})",
       "public_link_result 11 "},
      {R"({"ret":false,"res":{"errorcode":"5","errormsg":""}})",
       "public_link_result 11 "},
      {R"({"res":{"shareKey":"k"}})", "public_link_result 11 "},
      {R"({"ret":true,"res":{}})", "public_link_result 11 "},
      {"x", "public_link_result 11 "},
  };
  public_link_handler h(links, "share.host", 80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    io.calls.clear();
    reply(200, c.body);
    public_link_open_request r;
    r.sid = "s";
    h.send_request(r);
    pump();
    EXPECT_EQ(io.calls, lines({c.line}));
  }
  // Port 80 was given, yet the connection is encrypted, because plain HTTP has not been allowed in
  // the settings.
  EXPECT_TRUE(made_socket("tls")) << "the session travels";
  EXPECT_NE(written().find("\r\nContent-Length: 0\r\n"), std::string::npos);
}

TEST_F(WebRequestsTest, PublicLinkCancelAndFailures) {
  // Closing a link needs just a true ret; res may be empty or absent. The code "000000" gives 11
  // here, where opening a link turns it into 1 with a decoded message.
  struct Case {
    const char* body;
    const char* line;
  } cases[] = {
      {R"({"ret":true,"res":{}})", "close_link_success 9"},
      {R"({"ret":true})", "close_link_success 9"},
      {R"({"ret":false,"res":{}})", "close_link_result 9 11"},
      {R"({"ret":false,"res":{"errorcode":"404","errormsg":"gone"}})",
       "close_link_result 9 404"},
      {R"({"ret":false,"res":{"errorcode":"000000","errormsg":"eA=="}})",
       "close_link_result 9 11"},
  };
  close_public_link_handler h(links, "share.host", 80);
  public_link_close_request r;
  // The number comes back in every report of this test, which lets the receiver tell which close
  // request has ended.
  r.context = 9;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    io.calls.clear();
    reply(200, c.body);
    h.send_request(r);
    pump();
    EXPECT_EQ(io.calls, lines({c.line}));
  }
  io.calls.clear();
  h.send_request(r);
  // The refused second call returns false and reports nothing: the list below has one line each
  // for the time-out (13), the failed connect (14) and the line break in the key (12).
  EXPECT_FALSE(h.send_request(r)) << "one at a time";
  env.frame().advance(10000);
  net.w().connect_error = 10061;
  h.send_request(r);
  pump();
  r.share_key = "a\r\nb";
  // The connect error is still set, but the bad key is refused before a connection is tried, hence
  // 12 and not 14.
  h.send_request(r);
  EXPECT_EQ(io.calls, lines({"close_link_result 9 13", "close_link_result 9 14",
                             "close_link_result 9 12"}));

  // Plain HTTP when allowed, whatever the engine-wide switch says.
  forget_wire();
  net.w().connect_error = 0;
  env.settings().set_number("plexa", "allow_plain_http", 1);
  // With these same two settings credentials_use_tls() returns true, as TransportChoice shows;
  // closing a link does not follow it here and stays on port 80.
  frame_client::set_use_https_port(true);
  r.share_key = "k";
  reply(200, R"({"ret":true})");
  h.send_request(r);
  pump();
  EXPECT_FALSE(made_socket("tls"));
  EXPECT_TRUE(connected_to("share.host:80"));
}

// ---- thumbnails

TEST_F(WebRequestsTest, ThumbnailQueryCookieAndResult) {
  django_get_thumbnail_handler h(links, "dl.host", 80);
  reply(200, "JPEG");
  // Without a file id the path itself is sent in hexadecimal, "/a.jpg" becoming 2f612e6a7067, and
  // a source parameter is added. The two requests below that give an id send it unchanged and
  // carry no source.
  h.download_thumbnail("/a.jpg", "", THUMB_SMALL);
  pump();
  // 2024-01-01 on the manual clock: 13348540800000000 us since 1601.
  EXPECT_EQ(request_line(written()),
            "GET /rest/1.0/image?token=T0K&fileIds=2f612e6a7067"
            "&timestamp=13348540800000000"
            "&acl=7a2544d69eacb3a427f66b5139cbb49e&zoom=100x100"
            "&source=zembra HTTP/1.1");
  // The match includes the blank line, so the cookie must be the last header.
  EXPECT_NE(written().find("\r\nCookie: DJANGO_UID=uid;DJANGO_ACL=acl\r\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(made_socket("tls")) << "the storage token travels";

  forget_wire();
  reply(200, "BIG");
  h.download_thumbnail("/a.jpg", "F1D", THUMB_LARGE);
  pump();
  EXPECT_EQ(request_line(written()),
            "GET /rest/1.0/image?token=T0K&fileIds=F1D"
            "&timestamp=13348540800000000"
            "&acl=d21141c6ed627faf36118c4d772c79e3&zoom=1200x1200 HTTP/1.1");

  forget_wire();
  reply(200, "");
  // The value 2 is neither the small nor the large size, so zoom is left empty. The reply is a 200
  // without content, which is reported as a failure and not as an empty picture.
  h.download_thumbnail("/b.jpg", "F", 2);
  pump();
  EXPECT_NE(request_line(written()).find("&zoom= HTTP/1.1"), std::string::npos);
  EXPECT_EQ(sync_lines(),
            lines({"thumb_data /a.jpg 0 JPEG", "thumb_data /a.jpg 1 BIG",
                   "thumb_failed /b.jpg 2"}));
}

TEST_F(WebRequestsTest, ThumbnailFailures) {
  django_get_thumbnail_handler h(links, "dl.host", 80);
  // The token is checked first: without one the failure is reported, no connection is made and the
  // handler stays free.
  sync_side.storage_token.clear();
  h.download_thumbnail("/no_token.jpg", "", 0);
  EXPECT_TRUE(net.w().log.empty()) << "no connection without a token";
  EXPECT_FALSE(h.in_flight());
  sync_side.storage_token = "T";

  reply(404, "gone");
  // The status decides here: the 404 carries the body "gone", yet no image data is reported.
  h.download_thumbnail("/404.jpg", "", 0);
  pump();
  h.download_thumbnail("/slow.jpg", "", 1);
  // The handler is still waiting for /slow.jpg, so /busy.jpg fails at once. That is why its line
  // stands before the one for /slow.jpg, which ends after the 20 s limit.
  h.download_thumbnail("/busy.jpg", "", 0);
  env.frame().advance(20000);
  EXPECT_EQ(sync_lines(),
            lines({"thumb_failed /no_token.jpg 0", "thumb_failed /404.jpg 0",
                   "thumb_failed /busy.jpg 0", "thumb_failed /slow.jpg 1"}));
}

// Twenty requests run at once; the 21st fails at once; a finished handler
// takes the next request.
TEST_F(WebRequestsTest, ThumbnailPoolLimit) {
  thumbnail_pool pool(links, "dl.host", 80);
  // With neither a path nor a file id the call takes no handler and reports nothing.
  pool.do_get_thumbnail_io("", 0, "");
  EXPECT_EQ(pool.size(), 0u) << "nothing to fetch";
  for (int i = 0; i < 20; ++i)
    pool.do_get_thumbnail_io(std::string("/").append(std::to_string(i)), 0, "");
  EXPECT_EQ(pool.size(), 20u);
  EXPECT_TRUE(sync_lines().empty());
  // At the limit the request is refused with a report and is not queued; the pool keeps its twenty
  // handlers.
  pool.do_get_thumbnail_io("/21", 0, "");
  EXPECT_EQ(sync_lines(), lines({"thumb_failed /21 0"}));
  EXPECT_EQ(pool.size(), 20u);
  frame_client::scripted::queue().clear();
  env.frame().advance(20000);  // all twenty end
  flush_sync();
  // Drops the reports of the twenty requests that timed out, so that the last comparison sees just
  // the line for /22.
  sync_side.clear();
  reply(200, "x");
  pool.do_get_thumbnail_io("/22", 0, "");
  pump();
  // Finished handlers stay in the pool and are used again, so the size is still 20 and not 21
  // after another request, nor does it shrink when requests end.
  EXPECT_EQ(pool.size(), 20u);
  EXPECT_EQ(sync_lines(), lines({"thumb_data /22 0 x"}));
}

TEST(ThumbnailCookieTest, InsertedBeforeTheHeaderEnd) {
  // The cookie line goes between the last header and the blank line and takes over the line ending
  // in use, CRLF here and a bare LF in the next check. A text without a blank line has no header
  // end to insert at and is returned unchanged.
  EXPECT_EQ(insert_cookie("GET / HTTP/1.1\r\nHost: h\r\n\r\n", "C=1"),
            "GET / HTTP/1.1\r\nHost: h\r\nCookie: C=1\r\n\r\n");
  EXPECT_EQ(insert_cookie("GET / HTTP/1.1\nHost: h\n\n", "C=1"),
            "GET / HTTP/1.1\nHost: h\nCookie: C=1\n\n");
  EXPECT_EQ(insert_cookie("GET / HTTP/1.1", "C=1"), "GET / HTTP/1.1");
}

// ---- connectivity

class recording_test_listener : public http_test_result {
 public:
  // Written as result and id, so "1:3" stands for result 1 from the tester made with id 3.
  void on_test_result(int32_t result, int32_t id) override {
    results.push_back(std::to_string(result) + ":" + std::to_string(id));
  }
  std::vector<std::string> results;
};

TEST_F(WebRequestsTest, TesterConnectsOnceAndSendsNothing) {
  // Declared before the tester, which is given its address, so that it is destroyed after it.
  recording_test_listener listener;
  http_tester t(&listener, 3);
  frame_client::set_use_https_port(true);  // never applies to the tester
  t.Test("conn.host", "/", 18080);
  t.Test("conn.host", "/", 18080);  // busy: ignored
  EXPECT_TRUE(t.busy());
  pump();
  EXPECT_TRUE(connected_to("conn.host:18080"));
  EXPECT_FALSE(made_socket("tls"));
  size_t connects = 0;
  // Adds 1 for each log entry that contains the word, the comparison with npos counting as 0 or 1.
  // The second Test call, made while the first was under way, must not add a connect.
  for (const std::string& e : net.w().log)
    connects += e.find(" connect ") != std::string::npos;
  EXPECT_EQ(connects, 1u);
  // The tester opens the connection and writes nothing to it; reaching the host is the whole
  // result.
  EXPECT_EQ(written(), "");
  EXPECT_EQ(t.path(), "/");
  EXPECT_FALSE(t.busy());
  EXPECT_EQ(t.result(), http_tester::result_reachable);

  // Again on the same target: refused, then silent until the time-out.
  forget_wire();
  net.w().connect_error = 10061;
  // Run takes no target and repeats the one from the last Test call.
  t.Run();
  pump();
  EXPECT_TRUE(connected_to("conn.host:18080")) << "the same target again";
  net.w().connect_error = 0;
  // There is no pump after this call, so the connect stays open until the time limit, which is
  // checked one millisecond before and exactly at its end.
  t.Run();
  env.frame().advance(http_tester::kTimeoutMs - 1);
  EXPECT_TRUE(t.busy());
  env.frame().advance(1);
  EXPECT_FALSE(t.busy());
  // The connect completing after the time-out reports nothing more, nor
  // does the clock running on.
  pump();
  env.frame().advance(3 * http_tester::kTimeoutMs);
  // One line for each of the three runs: reached, connect failed, timed out. The last two share
  // result 2, and a late connect adding a fourth line would fail here.
  EXPECT_EQ(listener.results, lines({"1:3", "2:3", "2:3"}));
  EXPECT_EQ(t.result(), http_tester::result_unreachable);
}

TEST_F(WebRequestsTest, TesterFollowsTheProxySetting) {
  // For the HTTP proxy the connection goes to the proxy's own address; a null socket means that no
  // device is checked for that row.
  struct row {
    int32_t type;
    const char* connected;  // where the connection goes
    const char* socket;     // a device made for it
  };
  const row rows[] = {
      {frame_client::proxy_type_http, "proxy.host:3128", nullptr},
      // The proxy's device is made for the proxy; the connect names the
      // target, which the proxy reaches.
      {frame_client::proxy_type_socks5, "conn.host:18080",
       "socks proxy.host:3128"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.type);
    frame_client::proxy_info proxy;
    proxy.type = r.type;
    proxy.host = "proxy.host";
    proxy.port = 3128;
    // Must be set before Test starts the connection, and it applies to the class, not to one
    // tester.
    frame_client::set_proxy_info_for_testing(proxy);
    // Clears the record of the previous row, whose connections could otherwise satisfy the checks
    // of this one.
    forget_wire();
    recording_test_listener listener;
    http_tester t(&listener, 3);
    t.Test("conn.host", "/", 18080);
    pump();
    EXPECT_TRUE(connected_to(r.connected));
    if (r.socket) {
      EXPECT_TRUE(made_socket(r.socket));
    }
    // Rules out a GET and not every byte, since talking to a proxy can need some bytes of its own.
    EXPECT_EQ(written().find("GET"), std::string::npos);
    EXPECT_EQ(listener.results.size(), 1u);
  }
}

}  // namespace

}  // namespace engine
