/*
 * Pins the JSON text that the web commands write and read, without a connection: a test fills a
 * command's public fields and calls encode, or passes a literal reply to decode, then compares the
 * return code, the text and the fields. Both calls return 0 on success; encode gives 12 when a
 * needed identity is missing, decode gives 11 for a reply it cannot use and otherwise hands on the
 * server's own nonzero code. The helpers for the sign, the account package, the renamed path and
 * the time-outs are called directly. At the end a small subclass of django_cmd records which of
 * its hooks the storage envelope reaches.
 */
#include "engine/web/web_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "engine/web/django_cmd.h"
#include "engine/web/web_command_handlers.h"

namespace engine {

namespace {

// The request text of every command, written out by hand: member order,
// base-64 values and numbers as decimal text.
TEST(WebCommandsTest, ParametersOfEveryCommand) {
  struct Case {
    // A factory instead of a finished object, because the rows build different classes; each
    // lambda's unique_ptr to the derived command converts to the base pointer when std::function
    // returns it.
    std::function<std::unique_ptr<vcmd>()> make;
    const char* text;
  } cases[] = {
      {[] {
         auto c = std::make_unique<vcmd_get_shared_list>();
         c->uid = 7;
         c->sid = "ab";
         return c;
       },
       R"({"ACTION":"getSharedInfoList","PARA":{"uid":"7","sid":"ab"}})"},
      {[] {
         auto c = std::make_unique<vcmd_shared_accept>();
         c->uid = 7;
         c->sid = "ab";
         c->nsid = 5001;
         c->actiontype = 1;
         return c;
       },
       R"({"ACTION":"acceptShareGroup","PARA":{"uid":"7","sid":"ab",)"
       R"("nsid":"5001","actiontype":"1"}})"},
      {[] {
         auto c = std::make_unique<vcmd_shared_invite>();
         c->uid = 7;
         c->sid = "ab";
         // The UTF-16 path is turned into UTF-8 before base-64: the slash and the two characters
         // give 2F E5 85 B1 E4 BA AB, which encodes to L+WFseS6qw==. The unset snote is still
         // written, as an empty text, and the user names go out unencoded.
         c->spath = u"/\u5171\u4eab";
         c->userlist = {"a@b.cn", "c"};
         return c;
       },
       R"({"ACTION":"createShareGroup","PARA":{"uid":"7","sid":"ab",)"
       R"("spath":"L+WFseS6qw==","snote":"","userlist":["a@b.cn","c"]}})"},
      {[] {
         auto c = std::make_unique<vcmd_shared_invite>();
         c->uid = 7;
         c->sid = "ab";
         c->spath = u"/";
         // The accented letter becomes the two bytes C3 A9, hence the ending DDqQ==. With no users
         // set, the member is written as an empty array and not left out.
         c->snote = u"note \u00e9";
         return c;
       },
       R"({"ACTION":"createShareGroup","PARA":{"uid":"7","sid":"ab",)"
       R"("spath":"Lw==","snote":"bm90ZSDDqQ==","userlist":[]}})"},
      {[] {
         auto c = std::make_unique<vcmd_add_cloud_dir>();
         c->uid = 7;
         c->sid = "ab";
         c->path = "/new dir";
         return c;
       },
       R"({"ACTION":"addDir","PARA":{"uid":"7","sid":"ab",)"
       R"("path":"L25ldyBkaXI="}})"},
      {[] {
         auto c = std::make_unique<vcmd_search_node>();
         c->uid = 7;
         c->sid = "ab";
         // Each keyword gets an array of its own, so two keywords give [["k1"],["k2"]]. The start,
         // length, match mode and scope in the expected text are the command's defaults, since
         // this row sets none of them.
         c->keywords = {"k1", "k2"};
         c->basePath = "/";
         return c;
       },
       R"({"ACTION":"search","PARA":{"uid":"7","sid":"ab",)"
       R"("keywords":[["k1"],["k2"]],"startNum":"0","lenNum":"4",)"
       R"("matchMode":"0","searchScope":"5","basePath":"Lw=="}})"},
      {[] {
         auto c = std::make_unique<vcmd_deruv>();
         c->uid = 7;
         c->sid = "ab";
         return c;
       },
       R"({"ACTION":"setDeRuv","PARA":{"uid":"7","sid":"ab"}})"},
      {[] {
         auto c = std::make_unique<vcmd_account_details>();
         // No sid is set and none is written; the request carries a sign derived from the uid in
         // its place.
         c->uid = 12345;
         return c;
       },
       R"({"ACTION":"getUserInfoById","PARA":{"uid":"12345",)"
       R"("sign":"faea7ad0494813e46cc0baaaa0d70c09"}})"},
      {[] {
         auto c = std::make_unique<vcmd_rename_node>();
         c->uid = 7;
         c->sid = "ab";
         c->path = "/a/b.txt";
         c->ifDir = 0;
         c->newName = "c.txt";
         return c;
       },
       R"({"ACTION":"rename","PARA":{"uid":"7","sid":"ab",)"
       R"("path":"L2EvYi50eHQ=","ifDir":"0","newName":"Yy50eHQ="}})"},
      {[] {
         auto c = std::make_unique<vcmd_move_node>();
         c->uid = 7;
         c->sid = "ab";
         // Each pair is written as a two-element array, the path in base-64 and the number as
         // text: "/a" with 1 becomes ["L2E=","1"].
         c->srcList = {{"/a", 1}, {"/b.txt", 0}};
         c->dstPath = "/d";
         return c;
       },
       R"({"ACTION":"move","PARA":{"uid":"7","sid":"ab",)"
       R"("srcList":[["L2E=","1"],["L2IudHh0","0"]],"dstPath":"L2Q="}})"},
      {[] {
         auto c = std::make_unique<vcmd_delete_node>();
         c->uid = 7;
         c->sid = "ab";
         c->fList = {{"/a", 1}, {"/b.txt", 0}};
         return c;
       },
       R"({"ACTION":"delete","PARA":{"uid":"7","sid":"ab",)"
       R"("fList":[["L2E=","1"],["L2IudHh0","0"]]}})"},
      {[] {
         auto c = std::make_unique<vcmd_copy_node>();
         c->uid = 7;
         c->sid = "ab";
         // The same fields as for the move, but here dstPath comes before srcList in the text;
         // sharing one encoder between the two commands would have to keep that difference.
         c->srcList = {{"/a", 1}, {"/b.txt", 0}};
         c->dstPath = "/d";
         return c;
       },
       R"({"ACTION":"copy","PARA":{"uid":"7","sid":"ab","dstPath":"L2Q=",)"
       R"("srcList":[["L2E=","1"],["L2IudHh0","0"]]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto cmd = c.make();
    std::string text;
    // An ASSERT leaves the whole test, so the first command that fails to encode also ends the
    // check of the rows after it.
    ASSERT_EQ(cmd->encode(text), 0);
    // Compared as text and not as parsed JSON, so a change in member order or spacing fails as
    // well.
    EXPECT_EQ(text, c.text);
  }
}

// Every command with an identity refuses without one; XP VIP and the
// account details do not need it.
TEST(WebCommandsTest, IdentityIsRequired) {
  // The list holds web_command pointers because the loop needs uid, sid and action() from that
  // base.
  std::vector<std::unique_ptr<web_command>> needy;
  needy.push_back(std::make_unique<vcmd_get_shared_list>());
  needy.push_back(std::make_unique<vcmd_shared_accept>());
  needy.push_back(std::make_unique<vcmd_shared_invite>());
  needy.push_back(std::make_unique<vcmd_add_cloud_dir>());
  needy.push_back(std::make_unique<vcmd_search_node>());
  needy.push_back(std::make_unique<vcmd_rename_node>());
  needy.push_back(std::make_unique<vcmd_move_node>());
  needy.push_back(std::make_unique<vcmd_delete_node>());
  needy.push_back(std::make_unique<vcmd_copy_node>());
  for (auto& cmd : needy) {
    SCOPED_TRACE(cmd->action());
    std::string text;
    // Three calls on the same object: no uid, then no sid, then both present. The last one shows
    // that a refusal leaves the command usable, and that unset paths and lists do not make encode
    // fail.
    cmd->uid = 0;
    cmd->sid = "ab";
    EXPECT_EQ(cmd->encode(text), 12);
    cmd->uid = 7;
    cmd->sid.clear();
    EXPECT_EQ(cmd->encode(text), 12);
    cmd->sid = "ab";
    EXPECT_EQ(cmd->encode(text), 0);
  }
  // Encoded straight after construction, with no field set by the test.
  vcmd_deruv deruv;
  vcmd_account_details details;
  std::string text;
  EXPECT_EQ(deruv.encode(text), 0);
  EXPECT_EQ(details.encode(text), 0);
}

// The text that is hashed is "12345" followed by "1", "2" and "5". The getUserInfoById row above
// expects the same digest, so a change to the sign breaks both tests, while a change to the
// encoding alone breaks just that row.
TEST(WebCommandsTest, AccountSign) {
  // 12345, its first character, the one character at position 1, its last.
  EXPECT_EQ(vcmd_account_details::sign_of(12345),
            "faea7ad0494813e46cc0baaaa0d70c09");  // MD5 of "12345125"
}

// ERRNO and DATA as every command reads them.
TEST(WebCommandsTest, EnvelopeTable) {
  // Each reply goes to two commands, one that ignores DATA and one that needs it, which separates
  // envelope errors from missing members. ERRNO has to be a text: the number 0 gives 11 for both.
  // A nonzero ERRNO wins over DATA, so "-3" without any DATA still comes back as -3.
  struct Case {
    const char* reply;
    int accept;   // acceptShareGroup (reads nothing)
    int details;  // getUserInfoById (needs its members)
  } cases[] = {
      {R"({"ERRNO":"0","DATA":{}})", 0, 11},
      {R"({"ERRNO":"0"})", 0, 11},
      {R"({"ERRNO":"0","DATA":"x"})", 0, 11},
      {R"({"ERRNO":0,"DATA":{}})", 11, 11},
      {R"({"ERRNO":"-3"})", -3, -3},
      {R"({"ERRNO":"10301","DATA":{}})", 10301, 10301},
      {R"({"DATA":{}})", 11, 11},
      {"not json", 11, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    vcmd_shared_accept accept;
    vcmd_account_details details;
    int32_t e = 0;
    EXPECT_EQ(accept.decode(c.reply, e), c.accept);
    EXPECT_EQ(details.decode(c.reply, e), c.details);
  }
}

TEST(WebCommandsTest, SharedListReplies) {
  // A missing sharedlist counts as an empty one. The texts are read strictly: "2147483648" is one
  // more than a signed 32-bit number holds, and " 1" has a leading space, so both give 11.
  struct Case {
    const char* data;
    int result;
    size_t entries;
  } cases[] = {
      {R"({"sharedlist":[]})", 0, 0},
      {R"({})", 0, 0},
      {R"({"sharedlist":[{"serverpath":"/s","nsid":"5001",)"
       R"("invitename":"\u5f20","createtime":"17","invitenum":"2"}]})",
       0, 1},
      // Numbers must be decimal texts of their width.
      {R"({"sharedlist":[{"serverpath":"/s","nsid":5001,)"
       R"("createtime":"17","invitenum":"2"}]})",
       11, 0},
      {R"({"sharedlist":[{"nsid":"1","createtime":"2147483648",)"
       R"("invitenum":"2"}]})",
       11, 0},
      {R"({"sharedlist":[{"nsid":"1","createtime":" 1","invitenum":"2"}]})", 11,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    vcmd_get_shared_list cmd;
    int32_t e = 0;
    EXPECT_EQ(
        cmd.decode(std::string(R"({"ERRNO":"0","DATA":)") + c.data + "}", e),
        c.result);
    // The number of entries is compared for successful rows alone; the zeros in the failing rows
    // are fillers.
    if (c.result == 0) {
      EXPECT_EQ(cmd.sharedlist.size(), c.entries);
    }
  }
  // Decodes the one-entry row again to look at the fields, which the loop does not do.
  vcmd_get_shared_list cmd;
  int32_t e = 0;
  ASSERT_EQ(
      cmd.decode(std::string(R"({"ERRNO":"0","DATA":)") + cases[2].data + "}",
                 e),
      0);
  EXPECT_EQ(cmd.sharedlist[0].path, u"/s");
  EXPECT_EQ(cmd.sharedlist[0].nsid, 5001u);
  // The escape stands in a raw string, so it is the JSON parser that resolves it, and the field
  // then holds UTF-16.
  EXPECT_EQ(cmd.sharedlist[0].inviter, u"\u5f20");
  EXPECT_EQ(cmd.sharedlist[0].create_time, 17);
  EXPECT_EQ(cmd.sharedlist[0].invite_count, 2);
}

TEST(WebCommandsTest, InviteReplySkipsShortEntries) {
  vcmd_shared_invite cmd;
  int32_t e = 0;
  // ["a"] has no status and is passed over without failing the reply. The two entries for "b"
  // share a map key, so the later "0" replaces the earlier "1".
  ASSERT_EQ(cmd.decode(R"({"ERRNO":"0","DATA":{"nsid":"9",)"
                       R"("userstatuslist":[["a"],["b","1"],["b","0"]]}})",
                       e),
            0);
  EXPECT_EQ(cmd.nsid, 9u);
  EXPECT_EQ(cmd.userstatuslist, (std::map<std::string, int32_t>{{"b", 0}}));
}

TEST(WebCommandsTest, SearchReplies) {
  // One result is an array of nine texts known by position, not by name; the order matches the
  // members of search_result_item compared further down.
  const char kEntry[] =
      R"(["n.txt","0","5001","/a/n.txt","12","1700000000","0","0","ff"])";
  // totalNum decides how many entries are read. With "2" and a single entry the reply fails; with
  // "1" and two entries the second is ignored; with "0" the list may be absent. Leaving totalNum
  // out fails even when fList is empty.
  struct Case {
    std::string data;
    int result;
    size_t entries;
  } cases[] = {
      {R"({"totalNum":"0"})", 0, 0},
      {std::string(R"({"totalNum":"2","fList":[)") + kEntry + "]}", 11, 0},
      {std::string(R"({"totalNum":"1","fList":[)") + kEntry + "," + kEntry +
           "]}",
       0, 1},
      {R"({"totalNum":"1","fList":[["n","x"]]})", 11, 0},
      {R"({"fList":[]})", 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    vcmd_search_node cmd;
    int32_t e = 0;
    EXPECT_EQ(cmd.decode(R"({"ERRNO":"0","DATA":)" + c.data + "}", e),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(cmd.fList.size(), c.entries);
    }
  }
  vcmd_search_node cmd;
  int32_t e = 0;
  // insert changes the row itself, which is harmless because the loop over the table has ended.
  ASSERT_EQ(
      cmd.decode(cases[2].data.insert(0, R"({"ERRNO":"0","DATA":)") + "}", e),
      0);
  const search_result_item want{"n.txt",    0, 5001, "/a/n.txt", 12,
                                1700000000, 0, 0,    "ff"};
  EXPECT_EQ(cmd.fList[0], want);
  // A reset leaves nothing of the last results.
  cmd.reset();
  EXPECT_TRUE(cmd.fList.empty());
}

TEST(WebCommandsTest, AccountDetailsReply) {
  const std::string good =
      R"({"ERRNO":"0","DATA":{"email":"a@b.cn","phone":"138","uid":"100001",)"
      R"("emAct":"1","phAct":"0","vipInfo":{"vipType":"4294967298",)"
      R"("bVip":"1","bPreVip":"0","growth":"9000000000","daygrow":"3",)"
      R"("vipLevel":"2","hisday":"4","delday":"5","monthSpace":"6",)"
      R"("monthVip":"7","endTime":"1700000000000"},"medalInfo":{"bYear":"1",)"
      R"("bFile":"0","bFound":"1","bOpenFound":"0","spaceType":"3"},)"
      R"("expireInfo":[["5","x"]],"total":"10737418240","used":"12",)"
      R"("taobaoNick":"nick"}})";
  vcmd_account_details cmd;
  int32_t e = 0;
  ASSERT_EQ(cmd.decode(good, e), 0);
  // The uid was never set on this command, so the value comes from the reply.
  EXPECT_EQ(cmd.uid, 100001u);
  EXPECT_EQ(cmd.email, "a@b.cn");
  EXPECT_EQ(cmd.emAct, 1);
  // 4294967298 is 2 to the power 32 plus 2, so keeping 32 bits leaves 2.
  EXPECT_EQ(cmd.package.vipType, 2) << "the low 32 bits";
  EXPECT_EQ(cmd.package.growth, 9000000000);
  EXPECT_EQ(cmd.package.endTime, 1700000000000);
  EXPECT_EQ(cmd.package.monthVip, 7);
  EXPECT_EQ(cmd.package.spaceType, 3);
  EXPECT_EQ(cmd.expireInfo[0], 5);
  EXPECT_EQ(cmd.expireInfo[1], 0) << "a word reads as 0 without failing";
  EXPECT_EQ(cmd.total, 10737418240u);
  EXPECT_EQ(cmd.used, 12u);
  EXPECT_EQ(cmd.taobaoNick, "nick");

  // Each broken member fails the reply.
  const char* broken[] = {
      R"("emAct":"1")",
      R"("emAct":"one")",
      R"("vipType":"4294967298",)",
      "",
      R"("medalInfo":{"bYear":"1")",
      R"("medalInfo":{"bYear":" 1")",
      R"("total":"10737418240")",
      R"("total":10737418240)",
      R"("uid":"100001")",
      R"("uid":"")",
  };
  // The table holds pairs, the piece to find at an even index and its replacement after it, hence
  // the step of two. New rows must be added as pairs.
  for (size_t i = 0; i < std::size(broken); i += 2) {
    std::string bad = good;
    // Each piece has to occur in the good reply exactly as written: otherwise find returns npos
    // and replace throws std::out_of_range. Edits to the good reply must keep these pieces.
    bad.replace(bad.find(broken[i]), std::string(broken[i]).size(),
                broken[i + 1]);
    SCOPED_TRACE(bad);
    vcmd_account_details c;
    EXPECT_EQ(c.decode(bad, e), 11);
  }
}

TEST(WebCommandsTest, AccountPackageReaders) {
  account_package p;
  // A member that is not a decimal text stops the reader there.
  nlohmann::json vip = {{"vipType", "1"}, {"bVip", "1"},    {"bPreVip", "0"},
                        {"growth", "5"},  {"daygrow", "x"}, {"vipLevel", "9"}};
  // nlohmann::json sorts its members by name, so the order of reading is the reader's own: growth
  // is stored before daygrow fails, and vipLevel comes after. A false result therefore leaves a
  // partly filled package.
  EXPECT_FALSE(read_vip_info(vip, p));
  EXPECT_EQ(p.growth, 5);
  EXPECT_EQ(p.vipLevel, 0) << "not read after the bad member";
  nlohmann::json space = {{"bYear", "1"},
                          {"bFile", "-1"},
                          {"bFound", "+2"},
                          {"bOpenFound", "0"},
                          {"spaceType", "4"}};
  // Unlike a leading space, a sign is accepted: "-1" reads as -1 and "+2" as 2.
  EXPECT_TRUE(read_space_info(space, p));
  EXPECT_EQ(p.bFile, -1);
  EXPECT_EQ(p.bFound, 2);
  space["bYear"] = 1;
  EXPECT_FALSE(read_space_info(space, p)) << "a number, not a text";
  EXPECT_FALSE(read_space_info(nlohmann::json::array(), p));
}

TEST(WebCommandsTest, RenamedPathAndTimeouts) {
  vcmd_rename_node r;
  struct {
    const char* path;
    const char* name;
    const char* renamed;
  } paths[] = {
      {"/a/b.txt", "c.txt", "/a/c.txt"},
      {"/b", "c", "/c"},
      {"/a/b", "x\\y", "/a/x/y"},
  };
  for (const auto& c : paths) {
    r.path = c.path;
    r.newName = c.name;
    EXPECT_EQ(r.renamed_path(), c.renamed) << c.path;
  }
  // The steps at 1000 and 10000 items are checked from both sides; the first rise, from 20 s to 40
  // s, lies somewhere above 99 and at or below 150.
  struct {
    size_t items;
    uint32_t ms;
  } times[] = {{0, 20000},    {10, 20000},   {50, 20000},
               {99, 20000},   {150, 40000},  {999, 40000},
               {1000, 60000}, {9999, 60000}, {10000, 80000}};
  for (const auto& t : times)
    EXPECT_EQ(move_copy_timeout_ms(t.items), t.ms) << t.items;
}

// The storage service's envelope.
TEST(WebCommandsTest, DjangoEnvelope) {
  class probe : public django_cmd {
   public:
    int parse_calls = 0;
    bool data_null = false;
    int answer = 0;

   protected:
    // Members are added as b, then a, so the text expected below proves that encode keeps the
    // order of insertion and does not sort.
    int build_request(nlohmann::ordered_json& r) override {
      r["b"] = 1;
      r["a"] = 2;
      return 0;
    }
    // A nonzero answer from this hook turns into 11, the reply-not-understood code, as the check
    // with answer 1 shows.
    int parse_data(const nlohmann::json& data) override {
      ++parse_calls;
      data_null = data.is_null();
      return answer;
    }
    void reset_fields() override {}
  };
  // Here the code is a JSON number, and a text such as "0" is refused, the reverse of ERRNO. A
  // fraction is cut off, 3.7 giving 3, and a nonzero code ends the decoding before parse_data is
  // called.
  struct Case {
    const char* reply;
    int result;
    int32_t code;
    int parse_calls;
    const char* message;
  } cases[] = {
      {R"({"code":0,"data":{},"msg":""})", 0, 0, 1, ""},
      {R"({"code":3.7,"data":{}})", 3, 3, 0, ""},
      {R"({"code":5})", 5, 5, 0, ""},
      {R"({"code":0,"data":{"x":1}})", 0, 0, 1, ""},
      {R"({"code":0,"msg":"ok"})", 0, 0, 1, "ok"},
      {R"({"code":"0","data":{}})", 11, -9, 0, ""},
      {R"({"data":{}})", 11, -9, 0, ""},
      {R"([0])", 11, -9, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    probe p;
    // A starting value that no reply contains, so finding -9 afterwards means decode did not write
    // the code.
    int32_t code = -9;
    EXPECT_EQ(p.decode(c.reply, code), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(p.parse_calls, c.parse_calls);
    EXPECT_EQ(p.message(), c.message);
  }
  probe p;
  int32_t code = 0;
  EXPECT_EQ(p.decode(R"({"code":0})", code), 0);
  EXPECT_TRUE(p.data_null) << "no data member: null";
  p.answer = 1;
  EXPECT_EQ(p.decode(R"({"code":0,"data":{}})", code), 11);
  std::string text;
  ASSERT_EQ(p.encode(text), 0);
  EXPECT_EQ(text, R"({"b":1,"a":2})");
  p.reset();
  EXPECT_EQ(p.code(), -1);
}

}  // namespace

}  // namespace engine
