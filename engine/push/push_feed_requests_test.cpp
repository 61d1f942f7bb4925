// The feed, banner and picture requests on the manual frame with the frame
// client's scripted sockets: the request texts, the decoders, and one
// report for every request accepted.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/push/banner_handlers.h"
#include "engine/push/feed_requests.h"
#include "engine/push/notification_image_handler.h"
#include "engine/push/push_feed_test_util.h"
#include "engine/push/push_msg_activities.h"
#include "engine/web/web_test_util.h"
#include "platform/fs/whole_file.h"

namespace engine {
namespace {

using web_test::lines;
using web_test::request_line;

// Each test makes its handler as a local, so the handler goes before the fixture's receiver does,
// as push_feed_results requires.
class FeedRequestsTest : public web_test::web_fixture {
 protected:
  void SetUp() override {
    web_fixture::SetUp();
    // The feed test expects its connection at this host and port. The banner test expects the same
    // host but port 8443, so the port set here does not reach the TLS side.
    env.settings().set_text("plexa", kNoticesServerKey, "notices.host");
    env.settings().set_number("plexa", kNoticesPortKey, 8080);
  }
  // Reports arrive as tasks on the sync thread, so that thread is flushed before the lines are
  // read. The lines are not cleared by reading: a second call returns the earlier ones too.
  std::vector<std::string> results() {
    flush_sync();
    return feed.lines();
  }
  feed_test::recording_feed_results feed;
};

// The four values of a paging entry are the oldest id, the newest id, whether older notices can be
// fetched and whether newer ones can: {1, 9, false, true} is a type that holds ids 1 to 9 and may
// ask for newer.
activities_req_params params(bool force, activity_paging_map paging) {
  activities_req_params p;
  p.force = force;
  p.paging = std::move(paging);
  return p;
}

// One request asks for one type in one direction. In the second case "a" has only its newer flag
// set, so the path carries its newest id, 9, and "b" is not asked for although its older flag is
// set. An older request carries the oldest id instead, as with id=4 in the third case.
TEST(FeedRequestPathTest, PathFromPaging) {
  struct {
    const char* name;
    activities_req_params params;
    const char* path;  // null: nothing to send
    // In order: whether a type was named, whether newer notices were asked for, the id and the
    // type as it was before escaping. A request without a type counts as one for newer notices.
    last_req_params asked;
  } cases[] = {
      {"no types",
       params(false, {}),
       "/notifications.json?uid=42",
       {false, true, 0, ""}},
      {"first type in byte order, newer",
       params(false, {{"a", {1, 9, false, true}}, {"b", {3, 8, true, false}}}),
       "/notifications.json?uid=42&id=9&type=a&fetch_more=new",
       {true, true, 9, "a"}},
      {"older wins within a type",
       params(false, {{"a", {4, 9, true, true}}}),
       "/notifications.json?uid=42&id=4&type=a&fetch_more=old",
       {true, false, 4, "a"}},
      {"a type without flags is passed over",
       params(false, {{"a", {1, 2, false, false}}, {"b", {3, 8, true, false}}}),
       "/notifications.json?uid=42&id=3&type=b&fetch_more=old",
       {true, false, 3, "b"}},
      {"nothing qualifies",
       params(false, {{"a", {1, 2, false, false}}}),
       nullptr,
       {}},
      {"force asks for newer",
       params(true, {{"a", {1, 2, false, false}}}),
       "/notifications.json?uid=42&id=2&type=a&fetch_more=new",
       {true, true, 2, "a"}},
      {"the type is escaped",
       params(false, {{"a b&c=d", {1, 18446744073709551615ULL, false, true}}}),
       "/notifications.json?uid=42&id=18446744073709551615"
       "&type=a%20b%26c%3dd&fetch_more=new",
       {true, true, 18446744073709551615ULL, "a b&c=d"}},
      {"a type with a line break is not sent",
       params(false, {{"a\r\nX: y", {1, 2, true, false}}}),
       nullptr,
       {}},
  };
  for (const auto& c : cases) {
    std::string path;
    last_req_params asked;
    const bool sent = activities_request_path(c.params, 42, &path, &asked);
    EXPECT_EQ(sent, c.path != nullptr) << c.name;
    // When nothing is to be sent, only the return value is checked; the two outputs are not part
    // of the expectation.
    if (c.path) {
      EXPECT_EQ(path, c.path) << c.name;
      EXPECT_EQ(asked, c.asked) << c.name;
    }
  }
}

// The decoder answers twice: its return value is the reply's code or kNotJson, and `result`
// receives the code only when the text could be read.
TEST(FeedDecoderTest, RepliesReadLeniently) {
  push_msg_activities d;
  // Starts at -1 so that the 0 written for a reply without a code can be told from a value that
  // was not touched.
  int32_t result = -1;
  EXPECT_EQ(d.parse("{}", result), 0);
  EXPECT_EQ(result, 0) << "no code counts as success";
  EXPECT_FALSE(d.have_new || d.have_old);
  EXPECT_TRUE(d.notifications.empty());

  result = -1;
  // Valid JSON that is not an object is refused in the same way as an empty text.
  EXPECT_EQ(d.parse("[1]", result), push_msg_activities::kNotJson);
  EXPECT_EQ(d.parse("", result), push_msg_activities::kNotJson);
  EXPECT_EQ(result, -1) << "left as it was";

  EXPECT_EQ(d.parse(R"({"code":7,"data":{"have_new":true,"notifications":[
      {"id":1,"type":"x"}]}})",
                    result),
            7);
  EXPECT_EQ(result, 7);
  EXPECT_TRUE(d.notifications.empty()) << "no notices read with a code";

  // A fresh decoder, so nothing from the replies above can show in the maps checked below.
  push_msg_activities e;
  EXPECT_EQ(e.parse(R"({"code":0,"data":{"have_new":true,"have_old":"yes",
      "notifications":[
        {"id":5,"type":"n","title":"first","body":"b","created_at":"c",
         "expired_at":"e","h5_url":"h","img_url":"i"},
        {"id":5,"type":"n","title":"second"},
        {"id":"6","type":"n","title":7},
        {"id":9007199254740993,"type":"m"}]}})",
                    result),
            0);
  EXPECT_TRUE(e.have_new);
  EXPECT_FALSE(e.have_old) << "a text is not a boolean";
  // Four notices leave two entries under "n": both with id 5 share one key, the text "6" is stored
  // under 0, and the last notice belongs to "m".
  ASSERT_EQ(e.notifications["n"].size(), 2u);
  EXPECT_EQ(e.notifications["n"][5].title, "second") << "the later one stays";
  // The later notice replaces the whole record and is not merged into it, so the first one's body
  // is gone.
  EXPECT_EQ(e.notifications["n"][5].body, "");
  EXPECT_EQ(e.notifications["n"][0].title, "") << "id as text reads 0";
  // This is 2^53 + 1, the first whole number a double cannot hold; a decoder that went through
  // double would give ...992.
  EXPECT_EQ(e.notifications["m"].begin()->first, 9007199254740993ULL)
      << "integers are read exactly";
}

TEST_F(FeedRequestsTest, FeedRequestReplyAndFailures) {
  push_msg_activities_handler h(&feed, 42, notices_target());
  // The reply is scripted before the request starts; pump() then runs the exchange.
  reply(200, R"({"code":0,"data":{"have_old":true,"notifications":[
      {"id":3,"type":"news","title":"t3"},{"id":1,"type":"news","title":"t1"}]}})");
  const activities_req_params empty;
  h.do_get_activities(&empty);
  // A dropped call is not queued for later and gets no report of its own, which is why the results
  // below hold a single page.
  h.do_get_activities(&empty);  // busy: dropped
  EXPECT_TRUE(h.busy());
  pump();
  const std::string sent = written();
  EXPECT_EQ(request_line(sent), "GET /notifications.json?uid=42 HTTP/1.1");
  EXPECT_NE(sent.find("\r\nCache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("Accept-Encoding"), std::string::npos);
  EXPECT_TRUE(connected_to("notices.host:8080"));
  EXPECT_FALSE(made_socket("tls"));
  EXPECT_FALSE(h.busy());

  // Each failure ends in one retry report: an empty body, text that is not
  // JSON, a non-zero code, a bad status, the time-out.
  for (const std::string& body :
       {std::string(), std::string("oops"), std::string(R"({"code":3})")}) {
    reply(200, body);
    h.do_get_activities(&empty);
    pump();
  }
  reply(500, "{}");
  h.do_get_activities(&empty);
  pump();
  // No reply is scripted for this request, so only moving the frame's clock on can end it.
  h.do_get_activities(&empty);
  env.frame().advance(push_msg_activities_handler::kTimeoutMs);
  // Six lines for six accepted requests: the page, then one retry for each of the three bodies,
  // the status 500 and the time-out. The notices are listed by id, 1 before 3, although the reply
  // had them the other way round.
  EXPECT_EQ(results(),
            lines({"activities code=0 new=0 old=1 asked=-/0/new news:1:t1 "
                   "news:3:t3",
                   "retry_activities", "retry_activities", "retry_activities",
                   "retry_activities", "retry_activities"}));

  // Nothing to page: nothing sent, nothing reported.
  forget_wire();
  // The one known type has both flags off, so no path can be built. The handler must not stay busy
  // after that, or the next real request would be dropped.
  const activities_req_params rest =
      params(false, {{"news", {1, 3, false, false}}});
  h.do_get_activities(&rest);
  h.do_get_activities(nullptr);
  EXPECT_TRUE(net.w().log.empty());
  EXPECT_FALSE(h.busy());
  // Still the six lines from above, since the receiver keeps them all.
  EXPECT_EQ(results().size(), 6u);
}

// Only an address that ends in .png, in either case, gives "png". Everything else falls back to
// "jpg", even a PNG address with a query after it.
TEST(BannerDecoderTest, FirstBannerAndPictureFormat) {
  struct {
    const char* url;
    const char* format;
  } formats[] = {{"http://h/a.png", "png"},   {"http://h/a.PNG", "png"},
                 {"http://h/a.jpg", "jpg"},   {"http://h/a.jpeg", "jpg"},
                 {"http://h/a.gif", "jpg"},   {"noext", "jpg"},
                 {"http://h/a.png?x", "jpg"}, {"", "jpg"}};
  for (const auto& f : formats)
    EXPECT_EQ(banner_image_format(f.url), f.format) << f.url;

  get_banner_info d;
  int32_t result = -1;
  EXPECT_EQ(d.parse(R"({"code":0,"data":{"banners":[
      {"id":7,"name":"first","h5_url":"u","position":"top",
       "stoped_at":1704067200,"images":[{"url":"http://h/p.Png"},{"url":"x"}]},
      {"id":8,"name":"second"},{"id":9}]}})",
                    result),
            0);
  // The reply lists three banners and only the first is kept, with the first of its two pictures.
  ASSERT_EQ(d.banners.size(), 1u);
  EXPECT_EQ(d.banners[0].id, 7);
  EXPECT_EQ(d.banners[0].name, "first");
  EXPECT_EQ(d.banners[0].stoped_at, 1704067200);
  EXPECT_EQ(d.banners[0].image_url, "http://h/p.Png");
  EXPECT_EQ(d.banners[0].image_format, "png");

  get_banner_info e;
  EXPECT_EQ(e.parse(R"({"code":0,"data":{"banners":[
      {"id":1,"stoped_at":"1999999999"}]}})",
                    result),
            0);
  EXPECT_EQ(e.banners[0].stoped_at, 0) << "a text reads 0";
  EXPECT_EQ(e.banners[0].image_url, "");
  EXPECT_EQ(e.banners[0].image_format, "jpg");
  EXPECT_EQ(e.parse(R"({"code":4})", result), 4);
  EXPECT_EQ(e.parse("nope", result), get_banner_info::kNotJson);
}

// Unlike the feed, the banner list goes over TLS, to port 8443 of the same host.
TEST_F(FeedRequestsTest, BannerListOverTlsAndItsOutcomes) {
  get_banner_info_handler h(&feed, notices_target());
  reply(200, R"({"code":0,"data":{"banners":[{"id":1,"name":"b",
      "stoped_at":5,"images":[{"url":"http://img.host:81/b.png"}]}]}})");
  h.do_get_banner_info();
  h.do_get_banner_info();  // busy: dropped
  pump();
  EXPECT_EQ(request_line(written()),
            "GET /banners.json?platform=pc&size=310x60 HTTP/1.1");
  EXPECT_NE(written().find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_TRUE(made_socket("tls"));
  EXPECT_TRUE(connected_to("notices.host:8443"));

  reply(200, R"({"code":0,"data":{"banners":[]}})");  // nothing posted
  h.do_get_banner_info();
  pump();
  reply(200, R"({"code":9})");
  h.do_get_banner_info();
  pump();
  h.do_get_banner_info();
  env.frame().advance(10000);
  // Four requests were accepted and three lines came: the good list, then a retry each for code 9
  // and for the time-out. The empty list adds no line.
  EXPECT_EQ(results(),
            lines({"banner_info 1 1/b/5/http://img.host:81/b.png/png",
                   "retry_banner_info", "retry_banner_info"}));
}

// The handler moves the banners out of the caller's record and holds them until the picture's
// outcome, so the caller may free its record as soon as the call returns.
TEST_F(FeedRequestsTest, BannerPictureEveryListEndsInOneReport) {
  get_banner_image_handler h(&feed);
  auto list_for = [](const std::string& url) {
    get_banner_resp l;
    banner_item b;
    b.name = "b";
    b.image_url = url;
    l.banners.push_back(b);
    return l;
  };
  reply(200, "PNGDATA");
  get_banner_resp one = list_for("http://img.host:81/p/b.png");
  h.do_get_image(&one);
  EXPECT_TRUE(one.banners.empty()) << "the banners were taken";
  get_banner_resp other = list_for("http://img.host/other.png");
  h.do_get_image(&other);  // one is held: ignored
  // An ignored list keeps its banners, so the caller still owns them and frees them with the
  // record.
  EXPECT_EQ(other.banners.size(), 1u);
  pump();
  EXPECT_EQ(request_line(written()), "GET /p/b.png HTTP/1.1");
  EXPECT_TRUE(connected_to("img.host:81"));
  EXPECT_FALSE(made_socket("tls"));
  EXPECT_FALSE(h.holds_list());

  // No picture address, an address that cannot be split, an empty body, a
  // time-out: each one retry, the list released.
  for (const char* url : {"", "::nonsense"}) {
    get_banner_resp bad = list_for(url);
    h.do_get_image(&bad);
    // Both addresses fail inside the call, before any traffic, so the list is released without a
    // pump.
    EXPECT_FALSE(h.holds_list());
  }
  reply(200, "");
  get_banner_resp empty_body = list_for("https://img.host/e.png");
  h.do_get_image(&empty_body);
  pump();
  get_banner_resp slow = list_for("http://img.host/s.png");
  h.do_get_image(&slow);
  env.frame().advance(10000);
  EXPECT_FALSE(h.holds_list());
  // The good picture, then four retries: two bad addresses, the empty body and the time-out. The
  // fetched bytes travel in the same list as the banner they belong to.
  EXPECT_EQ(results(), lines({"banner_images b PNGDATA", "retry_banner_image",
                              "retry_banner_image", "retry_banner_image",
                              "retry_banner_image"}));
}

// A picture's file is named from the notice's type and id, so type "news" and id 17 give
// news_17.png.
TEST_F(FeedRequestsTest, NoticePictureWrittenWholeOrNotAtAll) {
  const std::filesystem::path folder = fresh_test_folder() / "imgs";
  get_notification_image_handler h(&feed);
  h.set_folder_for_testing(folder.string());
  reply(200, "PICTURE");
  const notification_image_req req{17, "news", "http://img.host/p/x.png"};
  h.do_get_image(&req);
  h.do_get_image(&req);  // busy: ignored
  pump();
  EXPECT_EQ(request_line(written()), "GET /p/x.png HTTP/1.1");
  EXPECT_NE(written().find("Cache-Control: no-cache"), std::string::npos);
  std::string content;
  ASSERT_TRUE(
      platform::read_whole_file((folder / "news_17.png").string(), &content));
  EXPECT_EQ(content, "PICTURE");

  // Already there: done without traffic, whatever its content.
  forget_wire();
  // The file that exists is enough to report success, so this call adds the second image_done
  // without opening a socket.
  h.do_get_image(&req);
  EXPECT_TRUE(net.w().log.empty());

  // Failures: no address, an empty body, a bad status, the time-out, a
  // file that cannot be written (a name too long for the file system).
  const notification_image_req no_url{1, "t", ""};
  h.do_get_image(&no_url);
  reply(200, "");
  const notification_image_req empty{2, "t", "http://img.host/e.png"};
  h.do_get_image(&empty);
  pump();
  reply(404, "gone");
  const notification_image_req gone{3, "t", "http://img.host/g.png"};
  h.do_get_image(&gone);
  pump();
  const notification_image_req slow{4, "t", "http://img.host/s.png"};
  h.do_get_image(&slow);
  env.frame().advance(15000);
  reply(200, "BYTES");
  // With 300 letters the name passes the 255 that common file systems allow. The download itself
  // succeeds and only the write fails.
  const notification_image_req too_long{5, std::string(300, 'n'),
                                        "http://img.host/l.png"};
  h.do_get_image(&too_long);
  pump();
  // Two successes, the download and the file already there, then five failures in the order of the
  // requests above. The call made while busy adds nothing.
  EXPECT_EQ(results(),
            lines({"image_done", "image_done", "image_failed", "image_failed",
                   "image_failed", "image_failed", "image_failed"}));
  // The folder is listed after all the failures, so anything a failed download or write left
  // behind would show up as an extra name.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"news_17.png"})
      << "no partial or temporary file stays";
}

}  // namespace
}  // namespace engine
