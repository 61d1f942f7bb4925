#include "engine/web/web_command_handlers.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/web/web_test_util.h"

namespace engine {

namespace {

using web_test::body_of;
using web_test::lines;
using web_test::request_line;

class WebCommandHandlersTest : public web_test::web_fixture {
 protected:
  // Static because the callback below captures nothing. It outlives a single test, so SetUp puts
  // it back to 0 and an id left by an earlier test cannot satisfy a later check.
  static uint64_t set_id;
  void SetUp() override {
    web_fixture::SetUp();
    set_id = 0;
    links.set_account_id = [](uint64_t id) { set_id = id; };
  }
};
uint64_t WebCommandHandlersTest::set_id = 0;

// The request as the wire carries it: the multipart form around the JSON,
// over TLS to the HTTPS port unless plain HTTP is allowed.
TEST_F(WebCommandHandlersTest, MultipartLayoutOverTls) {
  vcmd_rename_node_handler h(links, "web.host", 80);
  // No reply is scripted until further down, so the checks up to there look at what was written
  // before the server answered. Port 80 is passed in, yet the TLS case connects to 8443.
  h.send_request(7, "ab", "/a/b.txt", 0, "c.txt", false);
  pump();
  const std::string& w = written();
  EXPECT_TRUE(made_socket("tls"));
  EXPECT_EQ(request_line(w), "POST /client1 HTTP/1.1");
  EXPECT_TRUE(connected_to("web.host:8443")) << "the HTTPS port";
  // The back-references make the opening and closing delimiters repeat the boundary announced in
  // the header, whatever its digits are.
  const std::regex layout(
      "Content-Type: multipart/form-data; boundary=(--------[0-9a-f]{32})\r\n"
      "Accept: \\*/\\*\r\nContent-Length: ([0-9]+)\r\n\r\n"
      "--\\1\r\n"
      "Content-Disposition: form-data; name=\"upload\"; "
      "filename=\"([0-9a-f]{32})\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "Content-Transfer-Encoding: binary\r\n\r\n"
      "(\\{.*\\})\r\n--\\1--\r\n$");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(w, m, layout)) << w;
  // Group 1 is eight dashes plus 32 hex digits, so dropping 8 characters leaves the digits that
  // must equal group 3.
  EXPECT_EQ(m[1].str().substr(8), m[3].str()) << "the file name is the hex";
  EXPECT_EQ(std::stoul(m[2].str()), body_of(w).size());
  // L2EvYi50eHQ= is the base-64 of /a/b.txt and Yy50eHQ= that of c.txt. The whole text is
  // compared, so a changed parameter order fails here too.
  EXPECT_EQ(m[4].str(),
            R"({"ACTION":"rename","PARA":{"uid":"7","sid":"ab",)"
            R"("path":"L2EvYi50eHQ=","ifDir":"0","newName":"Yy50eHQ="}})");

  // With plain HTTP allowed the engine-wide switch decides, as the protocol
  // has it.
  forget_wire();
  env.settings().set_number("plexa", "allow_plain_http", 1);
  reply(200, R"({"ERRNO":"0"})");
  pump();  // the first request ends
  vcmd_delete_node_handler plain(links, "web.host", 80);
  plain.send_request(7, "ab", {});
  pump();
  // The same question was answered with true earlier in this test, so this check depends on
  // forget_wire() having dropped that record.
  EXPECT_FALSE(made_socket("tls"));
  EXPECT_TRUE(connected_to("web.host:80"));
  // An empty node list must appear as [], not as null or a missing key.
  EXPECT_NE(written().find(R"({"ACTION":"delete","PARA":{"uid":"7",)"
                           R"("sid":"ab","fList":[]}})"),
            std::string::npos);
}

// Outcomes of one handler, one row each: the reply, or the failure the
// transport reports.
TEST_F(WebCommandHandlersTest, OutcomeTable) {
  // The two 10724 rows differ only in the quotes: the bare number is not a JSON string, so it
  // counts as unreadable and gives 11, while the quoted one is read as the server's code and
  // passed on. The 500 row carries ERRNO 0 and still fails, so a good body does not outweigh a bad
  // HTTP status.
  struct Case {
    int status;  // 0: the connection is refused
    const char* body;
    const char* line;
  } cases[] = {
      {200, R"({"ERRNO":"0"})", "add_dir_success 1"},
      {200, R"({"ERRNO":"0","DATA":{}})", "add_dir_success 1"},
      {200, R"({"ERRNO":10724})", "add_dir_failed 11"},
      {200, R"({"ERRNO":"10724"})", "add_dir_failed 10724"},
      {200, R"({"ERRNO":"-3"})", "add_dir_failed -3"},
      {200, "<html>", "add_dir_failed 11"},
      {500, R"({"ERRNO":"0"})", "add_dir_failed 14"},
      {0, "", "add_dir_failed 14"},
  };
  vcmd_add_cloud_dir_handler h(links, "web.host", 80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    io.calls.clear();
    // Set anew for each row, so a refusal does not carry over to a later one. 10061 is the Windows
    // socket code for a refused connection; no reply is scripted then because none can arrive.
    net.w().connect_error = c.status ? 0 : 10061;
    if (c.status)
      reply(c.status, c.body);
    h.send_request(7, "ab", "/n");
    pump();
    EXPECT_EQ(io.calls, lines({c.line}));
    // The next row reuses this handler, and a request still under way would make it ignore the new
    // one.
    EXPECT_FALSE(h.in_flight());
  }
}

// Refused before sending: no connection, failure 12 at once.
TEST_F(WebCommandHandlersTest, MissingIdentityOpensNoConnection) {
  vcmd_move_node_handler move(links, "web.host", 80);
  // The two requests fail on different halves of the identity: uid 0 here, an empty sid below.
  move.send_request(0, "ab", {{"/a", 1}}, "/d");
  vcmd_get_shared_list_handler list(links, "web.host", 80);
  list.send_request(7, "");
  pump();
  EXPECT_EQ(io.calls, lines({"move_failed 12", "shared_list_failed 12"}));
  EXPECT_TRUE(net.w().log.empty());
  // No timeout may stay armed for a request that was never sent.
  EXPECT_EQ(env.frame().timer_count(), 0u);
}

// No reply: 13 at the handler's own time, and the connection is closed.
TEST_F(WebCommandHandlersTest, TimeoutsOnTheManualClock) {
  // The make and send of a row must name the same handler class, because send casts the base
  // pointer down with static_cast, which checks nothing at run time.
  struct Case {
    std::function<void(vcmd_handler*)> send;
    std::function<std::unique_ptr<vcmd_handler>()> make;
    uint32_t ms;
    const char* line;
  } cases[] = {
      {[](vcmd_handler* h) {
         static_cast<vcmd_get_shared_list_handler*>(h)->send_request(7, "ab");
       },
       [this] {
         return std::make_unique<vcmd_get_shared_list_handler>(links, "h", 80);
       },
       20000, "shared_list_failed 13"},
      {[](vcmd_handler* h) {
         // The expected limits differ: 150 items moved get 40000 ms here, 50 items copied get
         // 20000 ms below.
         std::vector<node_ref> many(150, node_ref{"/x", 0});
         static_cast<vcmd_move_node_handler*>(h)->send_request(7, "ab", many,
                                                               "/d");
       },
       [this] {
         return std::make_unique<vcmd_move_node_handler>(links, "h", 80);
       },
       40000, "move_failed 13"},
      {[](vcmd_handler* h) {
         std::vector<node_ref> some(50, node_ref{"/x", 0});
         static_cast<vcmd_copy_node_handler*>(h)->send_request(7, "ab", some,
                                                               "/d");
       },
       [this] {
         return std::make_unique<vcmd_copy_node_handler>(links, "h", 80);
       },
       20000, "copy_failed 13"},
      {[](vcmd_handler* h) {
         static_cast<vcmd_search_node_handler*>(h)->send_request(7, "ab", {"k"},
                                                                 "/");
       },
       [this] {
         return std::make_unique<vcmd_search_node_handler>(links, "h", 80);
       },
       60000, "search_failed 13"},
      {[](vcmd_handler* h) {
         static_cast<vcmd_shared_invite_handler*>(h)->send_request(
             7, "ab", u"/s", u"", {"u"});
       },
       [this] {
         return std::make_unique<vcmd_shared_invite_handler>(links, "h", 80);
       },
       300000, "invite_failed 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    io.calls.clear();
    auto h = c.make();
    c.send(h.get());  // the exchange never completes
    // One millisecond short of the limit nothing may be reported, and the next single step must
    // bring the failure. For the shared list that means silence at 19999 ms and 13 at 20000 ms.
    env.frame().advance(c.ms - 1);
    EXPECT_TRUE(io.calls.empty());
    env.frame().advance(1);
    EXPECT_EQ(io.calls, lines({c.line}));
    EXPECT_FALSE(h->in_flight());
    EXPECT_EQ(h->status(), frame_client::request_handler_base::status_idle);
  }
}

// A second request while one is under way is ignored; after the first ends
// a new one is accepted. A receiver may start the next request from inside
// its notification.
TEST_F(WebCommandHandlersTest, BusyDropAndRestartFromTheNotification) {
  vcmd_rename_node_handler h(links, "web.host", 80);
  h.send_request(7, "ab", "/a", 0, "b", false);
  // Dropped without a notification: only one line is expected below, and L2M=, the base-64 of this
  // request's path /c, must not be on the wire.
  h.send_request(7, "ab", "/c", 0, "d", false);
  reply(200, R"({"ERRNO":"0"})");
  pump();
  EXPECT_EQ(io.calls, lines({"rename_success 1"}));
  EXPECT_EQ(written().find("L2M="), std::string::npos) << "second not sent";

  // Starts a second rename from within the first success. The base call records its line first, so
  // calls.size() is 1 exactly then; a later success would find more lines and start nothing, which
  // keeps the chain finite.
  struct chained : web_test::recording_results {
    vcmd_rename_node_handler* h = nullptr;
    void notify_rename_node_success(int32_t s) override {
      recording_results::notify_rename_node_success(s);
      if (calls.size() == 1)
        h->send_request(7, "ab", "/e", 0, "f", false);
    }
  } io2;
  web_links l = links;
  l.io = &io2;
  vcmd_rename_node_handler h2(l, "web.host", 80);
  // Receiver and handler refer to each other, so this pointer can be set only once both exist, and
  // it must be set before the first request.
  io2.h = &h2;
  // Both replies are scripted up front because the second request starts inside the single pump()
  // below. They are used in order: success, then error 7.
  reply(200, R"({"ERRNO":"0"})");
  reply(200, R"({"ERRNO":"7"})");
  h2.send_request(7, "ab", "/a", 0, "b", false);
  pump();
  EXPECT_EQ(io2.calls, lines({"rename_success 1", "rename_failed 7"}));
}

// The rename of an excluded item keeps the new path excluded: pending before
// the request, done after the server accepted it (and only then).
TEST_F(WebCommandHandlersTest, RenameBookkeeping) {
  vcmd_rename_node_handler h(links, "web.host", 80);
  reply(200, R"({"ERRNO":"0"})");
  h.send_request(7, "ab", "/x/old", 1, "new", true);
  pump();
  // With the last argument false this request must add no sync lines, so both lines expected below
  // come from the first rename, where /x/old and new give /x/new.
  reply(200, R"({"ERRNO":"10723"})");
  h.send_request(7, "ab", "/x/a", 1, "b", false);
  pump();
  flush_sync();
  EXPECT_EQ(sync_side.lines(), lines({"rename_pending /x/new pending",
                                      "rename_pending /x/new done"}));
  EXPECT_EQ(io.calls, lines({"rename_success 1", "rename_failed 10723"}));
}

// The account id of the sync frames changes only with a reply understood
// as a whole.
TEST_F(WebCommandHandlersTest, AccountDetailsSetTheAccountIdOnlyWhenRead) {
  vcmd_account_details_handler h(links, "web.host", 80);
  // The emAct text "word" is no decimal number, so reading stops there with 11. The reply's uid
  // precedes it and is well formed, yet set_id must stay 0.
  reply(200, R"({"ERRNO":"0","DATA":{"uid":"100002","emAct":"word"}})");
  h.send_request(100001);
  pump();
  EXPECT_EQ(io.calls, lines({"details_failed 11"}));
  EXPECT_EQ(set_id, 0u);
  EXPECT_NE(body_of(written()).find(R"("uid":"100001")"), std::string::npos);

  io.calls.clear();
  // This reply has no email, phone, taobaoNick or expireInfo and must still succeed, as those are
  // optional.
  reply(200,
        R"({"ERRNO":"0","DATA":{"uid":"100002","emAct":"1","phAct":"1",)"
        R"("vipInfo":{"vipType":"0","bVip":"0","bPreVip":"0","growth":"0",)"
        R"("daygrow":"0","vipLevel":"0","hisday":"0","delday":"0",)"
        R"("monthSpace":"0","monthVip":"0","endTime":"0"},"medalInfo":)"
        R"({"bYear":"0","bFile":"0","bFound":"0","bOpenFound":"0",)"
        R"("spaceType":"0"},"total":"100","used":"5"}})");
  h.send_request(100001);
  pump();
  EXPECT_EQ(io.calls, lines({"details_success"}));
  // The request asked for 100001 and the reply names 100002, so this shows that the id is taken
  // from the reply.
  EXPECT_EQ(set_id, 100002u);
  EXPECT_EQ(io.details.total, 100u);
}

TEST_F(WebCommandHandlersTest, XpVipAnswersWithTips) {
  // The outcome of this command shows up as tips among the sync lines, [] for ERRNO 0 and [error]
  // for ERRNO 1, while the ordinary receiver hears nothing.
  vcmd_deruv_handler h(links, "web.host", 80);
  reply(200, R"({"ERRNO":"0"})");
  h.send_request(7, "ab");
  pump();
  reply(200, R"({"ERRNO":"1"})");
  h.send_request(7, "ab");
  pump();
  EXPECT_EQ(
      sync_lines(),
      lines({"tip 17 DERUV__RESULT_9254E336-7415-4e3c-B2A8-C9A8809C4C36 []",
             "tip 17 DERUV__RESULT_9254E336-7415-4e3c-B2A8-C9A8809C4C36 "
             "[error]"}));
  EXPECT_TRUE(io.calls.empty());
}

TEST_F(WebCommandHandlersTest, SearchPostsToItsOwnPathAndReportsItsEntries) {
  vcmd_search_node_handler h(links, "web.host", 80);
  reply(200,
        R"({"ERRNO":"0","DATA":{"totalNum":"1","fList":[["a","0","1","/a",)"
        R"("1","2","0","0","ff"]]}})");
  h.send_request(7, "ab", {"a"}, "/");
  pump();
  EXPECT_EQ(request_line(written()), "POST /handset_search.php HTTP/1.1");
  // With totalNum 0 the list may be absent. The same handler runs both searches, so the first
  // one's hit must be gone from io.found afterwards.
  reply(200, R"({"ERRNO":"0","DATA":{"totalNum":"0"}})");
  h.send_request(7, "ab", {"b"}, "/");
  pump();
  EXPECT_EQ(io.calls, lines({"search_success 1", "search_success 0"}));
  EXPECT_TRUE(io.found.empty()) << "the second search reports its own";
}

}  // namespace

}  // namespace engine
