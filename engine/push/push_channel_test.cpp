// The push channel's readers and request texts, and the manager's steps
// against recording links: every message it posts, every task, and timers
// that fire only when the test fires them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/md5.h"
#include "common/utils/hex_convert.h"
#include "engine/network/io_thread.h"
#include "engine/push/mpp_connect_mgr.h"
#include "engine/push/push_feed_records.h"
#include "engine/push/push_feed_steps.h"
#include "engine/push/push_msg_mpp_handlers.h"
#include "engine/test/frame_env.h"

namespace engine {

namespace {

// ---- readers and request texts

TEST(PushRequests, AllotQueryAndDigest) {
  push_service_values v;
  v.app_id = "7301";
  v.digest_constant = "zp9k2q";
  std::string path;
  ASSERT_TRUE(allot_path(v, 123456, &path));
  // md5("7301" "123456" "zp9k2q"), worked out independently.
  const std::string text = "7301123456zp9k2q";
  md5_context md5;
  md5.update(text.data(), text.size());
  uint8_t d[16];
  md5.final(d);
  const std::string digest = hex_encode_lower(d, 16);
  EXPECT_EQ(digest, allot_digest(v, 123456));
  EXPECT_EQ(path, "/allot.do?appId=7301&userid=123456&digest=" + digest);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(digest.size(), 32u);
  // One more in the user id gives another digest, so the user is part of the hashed text and not
  // only of the query.
  EXPECT_NE(allot_digest(v, 123457), digest);

  // Values are escaped; a line break refuses the request.
  v.app_id = "7 3&x";
  ASSERT_TRUE(allot_path(v, 1, &path));
  // The first 24 characters are "/allot.do?appId=" (16) and "7%203%26" (8), so the comparison pins
  // the escapes of the space and the ampersand and leaves the rest open.
  EXPECT_EQ(path.substr(0, 24), "/allot.do?appId=7%203%26");
  v.app_id = "73\r\n01";
  EXPECT_FALSE(allot_path(v, 1, &path));
}

// The same text stands here twice, once as a header line and once inside the value of X. Only the
// header line may change, so replacing each occurrence would fail.
TEST(PushRequests, CompressionHeaderSwapped) {
  EXPECT_EQ(without_compression("GET / HTTP/1.1\r\nAccept-Encoding: "
                                "gzip,deflate\r\nX: Accept-Encoding: "
                                "gzip,deflate\r\n\r\n"),
            "GET / HTTP/1.1\r\nCache-Control: no-cache\r\nX: "
            "Accept-Encoding: gzip,deflate\r\n\r\n");
}

// The last colon splits host from port, so "a:b:81" gives "a:b" and 81. Without a colon the port
// is 80. With a colon but no usable number after it the port is 0, and 70000 has to end there too
// instead of wrapping to 4464 in 16 bits.
TEST(PushRequests, HostPortTable) {
  struct row {
    const char* text;
    const char* host;
    uint16_t port;
  } rows[] = {
      {"10.0.0.5:8080", "10.0.0.5", 8080},
      {"10.0.0.6", "10.0.0.6", 80},
      {"a:b:81", "a:b", 81},
      {"h:", "h", 0},
      {"h:70000", "h", 0},
      {"h:x1", "h", 0},
      {"", "", 80},
  };
  for (const row& r : rows) {
    std::string host;
    // No row expects 1, so a port the function leaves unwritten shows up as a failure.
    uint16_t port = 1;
    split_push_host(r.text, &host, &port);
    EXPECT_EQ(host, r.host) << r.text;
    EXPECT_EQ(port, r.port) << r.text;
  }
}

// A reply is good when its code reads as 0, which includes a missing code; host and token are not
// required, as the {"code":7} row shows. The number is taken from the front of the text, so "
// -12x" gives -12, and a body that is not an object gives -1.
TEST(PushRequests, AllotReply) {
  struct row {
    const char* body;
    bool good;
    int32_t code;
  } rows[] = {
      {R"({"host":"h","token":"t"})", true, 0},
      {R"({"code":"0","host":"h","token":"t"})", true, 0},
      {R"({"code":"1","host":"h","token":"t"})", false, 1},
      {R"({"code":" -12x","host":"h"})", false, -12},
      {R"({"code":7})", true, 0},  // not a text: reads as ""
      {R"(["code"])", false, -1},
      {"not json", false, -1},
  };
  for (const row& r : rows) {
    push_msg_mpp_allot a;
    EXPECT_EQ(a.parse(r.body), r.good) << r.body;
    EXPECT_EQ(a.code, r.code) << r.body;
  }
  push_msg_mpp_allot a;
  ASSERT_TRUE(a.parse(R"({"code":"0","host":"h:1","token":"t"})"));
  // The parsed host keeps its ":1"; separating the port is left to split_push_host.
  EXPECT_EQ(a.host, "h:1");
  EXPECT_EQ(a.token, "t");
}

// The last outer group wins, not the innermost: xx{"a":{"b":1}} gives {"a":{"b":1}} and not
// {"b":1}. If that group starts at the first byte, or there is no group, the text comes back
// whole, with a trailing " x" still on it.
TEST(PushRequests, ConnectReplyCutToLastBraceGroup) {
  struct row {
    const char* body;
    const char* cut;
  } rows[] = {
      {R"(junk{"type":"7"})", R"({"type":"7"})"},
      {R"({"type":"3"}{"type":"7"})", R"({"type":"7"})"},
      {R"({"a":{"b":1}} x)", R"({"a":{"b":1}} x)"},
      {R"(xx{"a":{"b":1}})", R"({"a":{"b":1}})"},
      {"{}", "{}"},  // the "{" at the first byte is not looked at
      {"no braces", "no braces"},
      {"}}", "}}"},
  };
  for (const row& r : rows)
    EXPECT_EQ(push_msg_mpp_connect::cut_to_last_object(r.body), r.cut)
        << r.body;

  push_msg_mpp_connect c;
  // The parser makes the cut itself: the leading junk and the type 3 object are dropped, and 7 is
  // read from the last object.
  c.parse(R"(HTTP junk {"type":"3"}{"type":"7"})");
  EXPECT_EQ(c.type, 7);
}

// Here type is written as a JSON string while data is inserted as raw JSON; an empty data leaves
// the DATA member out altogether.
std::string content(const std::string& type, const std::string& data) {
  // The content member is a JSON text carried in a JSON string.
  std::string text = "{\"TYPE\":\"" + type + "\"" +
                     (data.empty() ? "" : ",\"DATA\":" + data) + "}";
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return "\"" + quoted + "\"";
}

// Four entries go in. The third has a content that is not JSON, which ends the reading: the two
// before it are kept, and k4 is lost although it is well formed.
TEST(PushRequests, ConnectReplyMessages) {
  const std::string body =
      R"({"type":"2","st":[)"
      R"({"t1":"100","key":"k1","content":)" +
      content("1", R"({"sid":"AB","u_id":"7","m_title":"T\u00e9","m_body":"b",)"
                   R"("m_url":"zembra://activity?id=4&x"})") +
      R"(},{"t1":"101","key":"k2","content":)" + content("35000", "") +
      R"(},{"key":"k3","content":"not json"},)"
      R"({"key":"k4","content":)" +
      content("1", "{}") + "}]}";
  push_msg_mpp_connect c;
  c.parse(body);
  EXPECT_EQ(c.type, 2);
  ASSERT_EQ(c.messages.size(), 2u) << "the third content ends the reading";
  const mpp_connect_resp& a = c.messages[0];
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(a.t1, "100");
  EXPECT_EQ(a.key, "k1");
  EXPECT_EQ(a.sid, "AB");
  EXPECT_EQ(a.u_id, "7");
  EXPECT_EQ(a.m_title, u"T\u00e9");
  EXPECT_EQ(a.m_url, u"zembra://activity?id=4&x");
  // This content has no DATA, so the five fields that come from it stay empty, while the key is
  // read from the entry around the content.
  const mpp_connect_resp& b = c.messages[1];
  EXPECT_EQ(b.type, 35000);
  EXPECT_EQ(b.key, "k2");
  EXPECT_TRUE(b.sid.empty() && b.u_id.empty() && b.m_title.empty() &&
              b.m_body.empty() && b.m_url.empty());

  struct row {
    const char* body;
    int32_t type;
  } rows[] = {
      {"garbage", -1},        {R"({"st":[]})", 0},    {R"({"type":"3"})", 3},
      {R"({"type":"7"})", 7}, {R"({"type":"2"})", 2},
  };
  // An unreadable body gives -1 and an object without a type gives 0, which keeps the two cases
  // apart. Neither yields a message.
  for (const row& r : rows) {
    push_msg_mpp_connect d;
    d.parse(r.body);
    EXPECT_EQ(d.type, r.type) << r.body;
    EXPECT_TRUE(d.messages.empty()) << r.body;
  }
}

// ---- the manager's steps

class recording_links : public push_links {
 public:
  // The payload is turned into text when it is posted, so a test can still compare it after the
  // payload itself has been freed.
  struct posted {
    uint32_t code;
    uintptr_t first;
    std::string text;  // the acknowledgement key or "<type> <id>"
  };
  // Takes ownership of acknowledgement and notification payloads and frees them on return. The
  // void pointer carries no type, so the code alone selects the cast; a code paired with another
  // payload type would be undefined behaviour.
  bool post_message(uint32_t code, uintptr_t first, void* payload) override {
    posted p{code, first, {}};
    if (code == mpp_connect_mgr::kAckCode) {
      std::unique_ptr<std::string> key(static_cast<std::string*>(payload));
      p.text = *key;
    } else if (code == mpp_connect_mgr::kNotificationCode) {
      std::unique_ptr<notification_request> r(
          static_cast<notification_request*>(payload));
      p.text = r->type + " " + std::to_string(r->number);
    }
    messages.push_back(p);
    return true;
  }
  // The task is only queued, which lets a test look at the state before run_tasks executes it.
  bool post_task(platform::closure task) override {
    tasks.push_back(std::move(task));
    return true;
  }
  // There is one slot for each kind of timer, and starting a busy one is a failure, so the manager
  // has to ask timer_running first. The started list keeps its entry after the timer has fired,
  // which makes it the full history of waits.
  void start_timer(push_timer which,
                   uint32_t delay_ms,
                   platform::closure fire) override {
    ASSERT_FALSE(timer_running(which)) << "started only when idle";
    timers[which] = {delay_ms, std::move(fire)};
    started.push_back({which, delay_ms});
  }
  bool timer_running(push_timer which) override {
    return timers.count(which) != 0;
  }
  void release_timers() override {}
  uint64_t user_id() override { return user; }
  std::string session() override { return session_bytes; }
  void ping_now() override { ++pings; }

  // Fires `which` as its loop would.
  void fire(push_timer which) {
    // The entry is moved out and erased before the call, because the callback may start the same
    // timer again and start_timer insists on an idle slot.
    auto t = std::move(timers.at(which));
    timers.erase(which);
    t.second();
  }
  void run_tasks() {
    // Each task leaves the vector before it runs, since it may post another one and make the
    // vector reallocate. Tasks added that way run in this same call, in posting order.
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.erase(tasks.begin());
      t();
    }
  }
  size_t count(uint32_t code) const {
    size_t n = 0;
    for (const posted& p : messages)
      n += p.code == code;
    return n;
  }

  std::vector<posted> messages;
  std::vector<platform::closure> tasks;
  std::map<push_timer, std::pair<uint32_t, platform::closure>> timers;
  std::vector<std::pair<push_timer, uint32_t>> started;
  // These are raw bytes; as lower-case hex they read ab01ff, the text the session ids in the ping
  // test are compared with.
  std::string session_bytes = std::string("\xAB\x01\xff", 3);
  int pings = 0;
  uint64_t user = 42;
};

mpp_connect_resp msg(int32_t type,
                     const std::string& key,
                     const std::string& sid = {},
                     const std::u16string& url = {}) {
  mpp_connect_resp m;
  m.type = type;
  m.key = key;
  m.sid = sid;
  m.m_url = url;
  return m;
}

// The wait doubles from 4000 up to 16000 and then drops to 2000, below its first value, so later
// laps have four steps where the first had three. Firing the timer in each round leaves it idle,
// and so each failure starts a new one.
TEST(PushManager, AllotBackoffWrapsAndContinues) {
  recording_links links;
  mpp_connect_mgr mgr(&links);
  std::vector<uint32_t> waits;
  for (int i = 0; i < 6; ++i) {
    mgr.retry_allot();
    ASSERT_TRUE(links.timer_running(push_timer::allot_timer));
    waits.push_back(links.timers[push_timer::allot_timer].first);
    links.fire(push_timer::allot_timer);
    ASSERT_EQ(links.messages.back().code, mpp_connect_mgr::kAllotCode);
    EXPECT_EQ(links.messages.back().first, mpp_connect_mgr::kAllotKind);
  }
  EXPECT_EQ(waits,
            (std::vector<uint32_t>{4000, 8000, 16000, 2000, 4000, 8000}));
  // A failure while the timer runs only moves the back-off on.
  mgr.retry_allot();
  mgr.retry_allot();
  EXPECT_EQ(links.started.size(), 7u);
  EXPECT_EQ(mgr.allot_backoff(), 2);
}

TEST(PushManager, ThirdConnectFailureReallots) {
  recording_links links;
  mpp_connect_mgr mgr(&links);
  // The second round shows that the third failure puts the count back to zero, so a new series
  // again gets two connection retries first.
  for (int round = 0; round < 2; ++round) {
    for (int i = 1; i <= 2; ++i) {
      mgr.retry_connect(101);
      ASSERT_TRUE(links.timer_running(push_timer::connect_timer));
      const uint32_t wait = links.timers[push_timer::connect_timer].first;
      // The exact wait is left open: any whole second from 4000 to 13000 passes.
      EXPECT_GE(wait, 4000u);
      EXPECT_LE(wait, 13000u);
      EXPECT_EQ(wait % 1000, 0u);
      links.fire(push_timer::connect_timer);
      EXPECT_EQ(links.messages.back().code, mpp_connect_mgr::kConnectCode);
      EXPECT_EQ(links.messages.back().first, mpp_connect_mgr::kConnectKind);
      // A good delivery between failures does not reset the count.
      mgr.notify_mpp_connect_success({});
      EXPECT_EQ(mgr.connect_failures(), i);
    }
    // The error differs from the earlier 101 but counts the same. This third failure starts the
    // allot timer in place of the connect timer and clears the count at once, before that timer
    // fires.
    mgr.retry_connect(13);
    EXPECT_EQ(mgr.connect_failures(), 0);
    EXPECT_FALSE(links.timer_running(push_timer::connect_timer));
    ASSERT_TRUE(links.timer_running(push_timer::allot_timer));
    const uint32_t wait = links.timers[push_timer::allot_timer].first;
    EXPECT_GE(wait, 4000u);
    EXPECT_LE(wait, 13000u);
    // Firing also empties the allot slot, so the same assertion in the second round proves that a
    // new timer was started.
    links.fire(push_timer::allot_timer);
    EXPECT_EQ(links.messages.back().code, mpp_connect_mgr::kAllotCode);
  }
}

TEST(PushManager, DeliveryAcknowledgesOrConnects) {
  recording_links links;
  mpp_connect_mgr mgr(&links);
  // Without an acknowledgement handler (no allot yet) nothing is
  // acknowledged and the next connection is asked for at once.
  mgr.notify_mpp_connect_success({msg(5, "a"), msg(6, "b")});
  EXPECT_EQ(links.count(mpp_connect_mgr::kAckCode), 0u);
  EXPECT_EQ(links.count(mpp_connect_mgr::kConnectCode), 1u);
  // An empty delivery asks for the next connection as well, so a reply without messages does not
  // stop the channel.
  mgr.notify_mpp_connect_success({});
  EXPECT_EQ(links.count(mpp_connect_mgr::kConnectCode), 2u);
}

// Only type 1 messages are looked at, and their sid is compared with the session's hex text
// without regard to case. An empty sid counts as foreign. Several foreign messages in one delivery
// still give a single ping, as the row with x, y and the own session shows.
TEST(PushManager, PingOnlyForForeignSessions) {
  struct row {
    std::vector<mpp_connect_resp> messages;
    int pings;
  } rows[] = {
      {{msg(1, "a", "ab01ff")}, 0},
      {{msg(1, "a", "AB01FF")}, 0},
      {{msg(1, "a", "ab01fe")}, 1},
      {{msg(1, "a", "")}, 1},
      {{msg(1, "a", "x"), msg(1, "b", "y"), msg(1, "c", "ab01ff")}, 1},
      {{msg(2, "a", "x"), msg(30000, "b", "y")}, 0},
      {{}, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Fresh links and a fresh manager for each row keep one row's pings out of the next.
    recording_links links;
    mpp_connect_mgr mgr(&links);
    mgr.notify_mpp_connect_success(rows[i].messages);
    EXPECT_EQ(links.pings, 0) << "the ping is a task of its own";
    links.run_tasks();
    EXPECT_EQ(links.pings, rows[i].pings) << "row " << i;
  }
}

// The id has to be a whole 32-bit number closed by an ampersand: "id=42" at the end of the link is
// ignored, "4x2" is not cut to 4, and 99999999999 is too large. A sign is accepted, so +9 posts 9.
// The link must begin exactly with the scheme, and a leading space already rules it out.
TEST(PushManager, ActivityLinks) {
  struct row {
    // The edges of the accepted range are 30000 and 39999; 40000 is already outside.
    int32_t type;
    const char16_t* url;
    const char* posted;  // null: nothing
  } rows[] = {
      {35000, u"zembra://activity?id=42&x=1", "activity 42"},
      {30000, u"zembra://activity?a=1&id=-7&b", "activity -7"},
      {39999, u"zembra://activity?id=+9&", "activity 9"},
      {35000, u"zembra://activity?id=42", nullptr},
      {35000, u" zembra://activity?id=42&x=1", nullptr},
      {35000, u"zembra://activity?id=4x2&x=1", nullptr},
      {35000, u"zembra://activity?id=&x=1", nullptr},
      {35000, u"zembra://activity?x=1&y=2", nullptr},
      {35000, u"zembra://activity?id=99999999999&x", nullptr},
      {25000, u"zembra://activity?id=42&x=1", nullptr},
      {40000, u"zembra://activity?id=42&x=1", nullptr},
  };
  for (const row& r : rows) {
    recording_links links;
    mpp_connect_mgr mgr(&links);
    mgr.notify_mpp_connect_success({msg(r.type, "k", "", r.url)});
    std::vector<std::string> got;
    // A delivery without an acknowledgement handler also posts a connect message, so the
    // notifications have to be picked out by code; the list is not empty even where no link is
    // accepted.
    for (const auto& p : links.messages) {
      if (p.code == mpp_connect_mgr::kNotificationCode) {
        EXPECT_EQ(p.first, 0u);
        got.push_back(p.text);
      }
    }
    if (r.posted)
      EXPECT_EQ(got, std::vector<std::string>{r.posted}) << r.type;
    else
      EXPECT_TRUE(got.empty()) << r.type << " " << got.front();
  }
}

TEST(PushManager, NoAllotWithoutAnAccount) {
  engine_test::frame_env env;  // the handler reads the proxy setting
  recording_links links;
  links.user = 0;
  mpp_connect_mgr mgr(&links);
  mgr.start();
  ASSERT_NE(mgr.allot_handler(), nullptr);
  // True says that the message belonged to the manager, not that a request went out: with user id
  // 0 the handler stays idle.
  EXPECT_TRUE(mgr.on_request_message(128, 0, nullptr));
  EXPECT_FALSE(mgr.allot_handler()->busy());
  EXPECT_TRUE(links.messages.empty() && links.tasks.empty() &&
              links.started.empty())
      << "nothing sent, nothing scheduled";
  mgr.stop();
  EXPECT_EQ(mgr.allot_handler(), nullptr);
}

// A request that cannot be formed still ends: the connection counts a
// failure and is retried, an acknowledgement moves on to the next
// connection, instead of leaving the channel waiting for ever.
TEST(PushManager, RequestsThatCannotGoOutStillEnd) {
  engine_test::frame_env env;
  recording_links links;
  mpp_connect_mgr mgr(&links);
  mgr.start();
  mgr.on_allot_success("", "token");  // an allot reply without "host"
  ASSERT_NE(mgr.connect_handler(), nullptr);
  EXPECT_FALSE(mgr.connect_handler()->busy());
  // The queued tasks run first, so that a failure reported through one of them is in the count
  // before it is read.
  links.run_tasks();
  EXPECT_EQ(mgr.connect_failures(), 1);
  EXPECT_TRUE(links.timer_running(push_timer::connect_timer));

  ASSERT_NE(mgr.ack_handler(), nullptr);
  // The manager takes ownership of the key, even though this acknowledgement cannot be sent.
  EXPECT_TRUE(mgr.on_request_message(134, 8, new std::string("k1")));
  EXPECT_FALSE(mgr.ack_handler()->busy());
  // The connect timer is still waiting and has not fired, so this single connect message can only
  // come from the acknowledgement that ended.
  EXPECT_EQ(links.count(mpp_connect_mgr::kConnectCode), 1u);
  mgr.stop();
}

TEST(PushManager, RequestMessagesTakeTheirPayloadOnly) {
  recording_links links;
  mpp_connect_mgr mgr(&links);
  // No handler exists: the steps do nothing, an acknowledgement key is
  // freed (the sanitizer build would report it otherwise).
  EXPECT_TRUE(mgr.on_request_message(128, 0, nullptr));
  EXPECT_TRUE(mgr.on_request_message(129, 2, nullptr));
  EXPECT_TRUE(mgr.on_request_message(134, 8, new std::string("k")));
  // The address of a local variable stands in for a foreign payload: a manager that freed what it
  // refuses would crash here. Code and kind must both fit, so 128 with kind 1 and 134 with kind 0
  // are turned down.
  int marker = 0;
  EXPECT_FALSE(mgr.on_request_message(130, 4, &marker));
  EXPECT_FALSE(mgr.on_request_message(128, 1, &marker));
  EXPECT_FALSE(mgr.on_request_message(134, 0, &marker));
}

TEST(PushManager, FeedMessagesEndWithTheManager) {
  recording_links links;
  mpp_connect_mgr mgr(&links);
  // Only 130 to 133 are the feed's; the rest stays the caller's.
  int marker = 0;
  EXPECT_FALSE(mgr.on_feed_message(129, 2, &marker));
  EXPECT_FALSE(mgr.on_feed_message(134, 8, &marker));
  EXPECT_FALSE(mgr.on_feed_message(136, 0, &marker));
  // Once stopped, the feed's messages are taken and their copies freed
  // (the sanitizer build reports a leak otherwise), nothing is fetched.
  mgr.stop();
  // Each payload has to be of the type that belongs to its code, because it is freed through a
  // cast from void; 132 carries none.
  EXPECT_TRUE(mgr.on_feed_message(130, 4, new activities_req_params));
  EXPECT_TRUE(mgr.on_feed_message(131, 6, new notification_image_req));
  EXPECT_TRUE(mgr.on_feed_message(132, 0, nullptr));
  EXPECT_TRUE(mgr.on_feed_message(133, 1, new get_banner_resp));
  EXPECT_TRUE(links.messages.empty());
}

TEST(PushManager, BannerRequestRunsOnTheSyncThread) {
  recording_links links;
  mpp_connect_mgr mgr(&links);
  mgr.request_banner_info();
  // The client's request only posts the feed's step; it runs with the
  // sync thread's tasks.
  ASSERT_EQ(links.tasks.size(), 1u);
  // The manager was never started, so the banner step also has to work in that state.
  links.run_tasks();
  EXPECT_TRUE(links.tasks.empty());
}

}  // namespace

}  // namespace engine
