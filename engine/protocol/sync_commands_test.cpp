// The sync-server commands: every request's body against bytes written out by
// hand, each reply's decoding, the handlers' state (the account id, the tree
// queue, the authorisation-code instances) and every handler's failure codes.
// The test plays the protocol agent: it takes the blocks the handlers post
// and gives them back with the outcome it wants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/heap.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/lan/lan_request_key.h"
#include "engine/core/worker_threads.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/cmd_plexa_authcode.h"
#include "engine/protocol/cmd_plexa_commit.h"
#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_login_by_token.h"
#include "engine/protocol/cmd_plexa_merge_account.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/protocol/cmd_plexa_update.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/protocol/sync_commands_test_util.h"
#include "engine/protocol/sync_protocol_test_util.h"
#include "engine/statistics/rate_login_statistics.h"
#include "engine/statistics/statistic_records.h"
#include "engine/test/frame_env.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using namespace std::string_literals;
using protocol_test::be32;
using namespace sync_commands_test;
using protocol_test::message_recorder;

// Plays both ends of a sync command without a network. Starting a handler posts a block to the
// message recorder; posted() fetches it, give_back() puts a result or a reply frame into it and
// passes it to handle_response(), and the recorder installed as every receiver keeps what the
// handler reports. Other tests skip the handlers and only encode a request or decode a reply body.
// The links, account id, peer id and counters are shared by the whole process, so the fixture sets
// them before each test, and tests read the latest report right after the exchange that caused it.
class SyncCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_factory::peer_id_text_set("PEERID0123456789");
    io_thread::set_message_entry(&messages_);
    sync_command_links links;
    links.dispatcher = &heard_;
    links.updates = &heard_;
    links.usb_import = &heard_;
    links.network = &heard_;
    // Reads `channel_` at each call, so a test can change the channel after SetUp and the next
    // start sees the new text.
    links.channel = [this] { return channel_; };
    set_sync_command_links(links);
    // 77 stands for "unchanged" in the tables below: a refused reply must leave it, an accepted
    // one must replace it.
    set_frame_account_id(77);
    // The counters outlive a test, and several tests expect exact totals, so they have to start
    // from zero.
    reset_login_counters();
    statistic_update::GetInstance()->reset();
    statistic_commit::GetInstance()->reset();
  }
  void TearDown() override {
    // The links point at `heard_` and capture this fixture, so they must be gone before its
    // members are destroyed.
    set_sync_command_links({});
    io_thread::set_message_entry(nullptr);
    set_frame_account_id(0);
    dll_factory::peer_id_text_release();
  }
  // The block of the last message posted, once delivered.
  cmd_param* posted() {
    // Delivery runs on the frame, so nothing reaches the recorder until the frame has been run.
    // The result is null when no message arrived, and the message is removed, so a second call
    // does not return the same block.
    env_.frame().run_until_idle();
    return messages_.messages.empty() ? nullptr : messages_.take_last();
  }
  // Gives `block` back to `h` with `result` and, for 0, a reply frame of
  // `number` holding `body`.
  static void give_back(sync_thread_cmd_handler& h,
                        cmd_param* block,
                        int32_t result,
                        uint8_t number = 0,
                        const std::string& body = {}) {
    // A result other than 0 stands for an exchange without a reply, so the block goes back with no
    // buffer and `number` and `body` are ignored.
    block->result = result;
    if (result == 0) {
      const std::string frame = reply_frame(number, body);
      // The block takes over the buffer, so it has to be a heap_alloc() copy and not the memory of
      // the local string.
      auto* copy = static_cast<uint8_t*>(
          heap_alloc(static_cast<int32_t>(frame.size() + 1)));
      std::memcpy(copy, frame.data(), frame.size());
      block->reply.reset(copy);
      // Counts the frame alone, without the extra byte allocated, because the decoder checks this
      // length against the header.
      block->reply_length = static_cast<uint32_t>(frame.size());
    }
    h.handle_response(block);
  }

  // Declared first and so destroyed last: the recorders and the channel text go before the frame
  // environment does.
  engine_test::frame_env env_;
  message_recorder messages_;
  recorder heard_;
  std::string channel_ = "10001";
};

TEST_F(SyncCommands, RequestBodiesByteForByte) {
  struct row {
    const char* name;
    std::function<std::unique_ptr<ssr_command>()> make;
    uint8_t number;
    uint8_t flags;
    std::string body;
  };
  // Texts go out as a four-byte big-endian length and then their bytes. Some literals are split
  // after an escape because a following letter such as `c` would be read as a further hexadecimal
  // digit of it.
  const std::vector<row> rows = {
      {"login",
       [] {
         auto r = std::make_unique<cmd_plexa_login_by_token>();
         r->token = "tok";
         r->login_value = 0x01020304;
         r->channel = "ch";
         return r;
       },
       17, 0,
       "\x00\x00\x00\x03tok\x01\x02\x03\x04\x00\x00\x00\x02"
       "ch"s},
      {"active site",
       [] {
         auto r = std::make_unique<cmd_plexa_active_site>();
         r->site_id = 0x0102030405060708;
         return r;
       },
       18, 0, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"tree",
       [] {
         // Only the path and the tag are set. The first four zero bytes are the length of an empty
         // text, and the closing 01 is a default that this row leaves alone.
         auto r = std::make_unique<cmd_plexa_get_tree>();
         r->path = "/a";
         r->tag = 3;  // not sent
         return r;
       },
       13, 0, "\x00\x00\x00\x00\x00\x00\x00\x02/a\x01"s},
      {"commit",
       [] {
         auto r = std::make_unique<cmd_plexa_commit>();
         r->first_text = "s";
         commit_item i;
         i.path = "/f";
         i.first_flag = 1;
         // Lengths count UTF-8 bytes, not characters: this single character is sent as length 2
         // and C3 A9.
         i.name = u"\u00e9";
         i.third_text = "h";
         i.first_value = 5;
         // Microseconds counted from 1601. Less the 11644473600 seconds up to 1970 it is one
         // second, and the body carries that 1 as eight bytes.
         i.time = 11644473601000000;
         i.second_value = 7;
         i.value = 9;
         i.third_flag = 2;
         i.fifth_text = "j";
         r->items = {i};
         return r;
       },
       7, 1,
       "\x00\x00\x00\x01s\x00\x00\x00\x00\x00\x00\x00\x01"
       "\x00\x00\x00\x02/f\x01\x00\x00\x00\x00\x02\xC3\xA9"
       "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01h"
       "\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x01"
       "\x00\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x09\x02"
       "\x00\x00\x00\x00\x00\x00\x00\x01j"s},
      {"commit of nothing",
       [] {
         // An empty item list is still sent as a count of zero after the two texts; no field is
         // left out.
         auto r = std::make_unique<cmd_plexa_commit>();
         r->first_text = "a";
         r->second_text = "b";
         return r;
       },
       7, 1,
       "\x00\x00\x00\x01"
       "a\x00\x00\x00\x01"
       "b\x00\x00\x00\x00"s},
      {"ping",
       [] {
         auto r = std::make_unique<cmd_plexa_ping>();
         r->text = "s";
         r->entries = {{1, 2}};
         return r;
       },
       5, 0,
       "\x00\x00\x00\x01s\x00\x00\x00\x01"
       "\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x02"s},
      {"ping without entries",
       [] {
         auto r = std::make_unique<cmd_plexa_ping>();
         r->text = "s";
         return r;
       },
       5, 0, "\x00\x00\x00\x01s\x00\x00\x00\x00"s},
      {"update",
       [] {
         auto r = std::make_unique<cmd_plexa_update>();
         r->text = "s";
         // Not all of a position is sent. The 9 in `first_byte` and the text do not appear in the
         // body, and `second_number` is replaced by `first_number` plus 10000: 5 gives 10005,
         // hexadecimal 2715, whatever the 6 set here.
         update_position p;
         p.first_byte = 9;
         p.second_byte = 1;
         p.first_number = 5;
         p.second_number = 6;
         p.position = 3;
         p.text = u"never sent";
         r->positions = {p};
         return r;
       },
       6, 0,
       "\x00\x00\x00\x01s\x00\x00\x00\x01\x00\x00\x00\x01"
       "\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x05\x00\x00\x27\x15"
       "\x00\x00\x00\x00\x01"s},
      {"photo import",
       [] {
         auto r = std::make_unique<cmd_plexa_usb_import>();
         r->text = "t";
         r->number = 2;
         return r;
       },
       14, 1, "\x00\x00\x00\x01t\x00\x00\x00\x02"s},
      {"set config",
       [] {
         auto r = std::make_unique<cmd_plexa_set_cfg_info>();
         r->key = "k";
         // Two characters of two and three UTF-8 bytes, hence the length 5 in front of them.
         r->value = u"\u00e9\u4e2d";
         return r;
       },
       15, 0, "\x00\x00\x00\x01k\x00\x00\x00\x05\xC3\xA9\xE4\xB8\xAD"s},
      {"merge",
       [] {
         auto r = std::make_unique<cmd_plexa_merge_account>();
         r->first_account = 1;
         r->second_account = 0x0A0B;
         return r;
       },
       19, 0,
       "\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x0A\x0B"s},
      {"adjust",
       [] {
         // Shares number 19 with the merge request above, so only the body tells the two apart.
         // The channel goes out as a number here, 10001 being hexadecimal 2711, where the login
         // sends it as text.
         auto r = std::make_unique<cmd_plexa_adjust_merge_account>();
         r->account = 1;
         r->first_text = "a";
         r->second_text = "bc";
         r->choice = 2;
         r->channel = 10001;
         return r;
       },
       19, 0,
       "\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x01"
       "a"
       "\x00\x00\x00\x02"
       "bc\x02\x00\x00\x27\x11"s},
      {"authcode",
       [] {
         auto r = std::make_unique<cmd_plexa_authcode>();
         r->text = "sid";
         return r;
       },
       4, 0, "\x00\x00\x00\x03sid"s},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<ssr_command> request = r.make();
    EXPECT_EQ(request->number(), r.number);
    EXPECT_EQ(request->kind(), kSyncCommandKind);
    EXPECT_EQ(request->flags(), r.flags);
    // body_of() gives the body before compression, so the two rows with flag 1 can be compared as
    // plain bytes. Both sides are put in hexadecimal to keep a mismatch readable.
    EXPECT_EQ(hex(body_of(*request)), hex(r.body));
    EXPECT_EQ(request->body_length(), r.body.size());
    // Encoding must not use up or change the request, so a second pass has to give the same bytes.
    EXPECT_EQ(hex(body_of(*request)), hex(r.body)) << "encoding again";
    // The caller owns the reply object that create_reply() returns.
    std::unique_ptr<ssr_command> reply(request->create_reply());
    ASSERT_NE(reply, nullptr);
    // A reply answers with the request's number plus 100, so login 17 expects 117. The later tests
    // build their reply frames by this rule.
    EXPECT_EQ(reply->number(), r.number + 100);
    EXPECT_EQ(static_cast<ssr_reply*>(reply.get())->status(), 0xFFFF)
        << "the status before a reply is read";
  }
}

TEST_F(SyncCommands, ChannelNumbers) {
  // Reads white space, one optional sign and then digits up to the first other character, so "
  // 42x" is 42 and "- 5" is 0. A value outside 32 bits stops at the nearest limit instead of
  // wrapping: 2147483648 gives 2147483647. Text without digits gives 0.
  struct row {
    const char* text;
    int32_t value;
  } const rows[] = {
      {"10001", 10001},
      {"", 0},
      {"abc", 0},
      {"  42x", 42},
      {"+7", 7},
      {"-12", -12},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1},
      {"\t\n5", 5},
      {"- 5", 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(channel_number(r.text), r.value) << r.text;
}

TEST_F(SyncCommands, ServerPathsAndTimes) {
  // The leading slash is optional, but empty components, "." and "..", backslashes, zero bytes and
  // a trailing slash are refused, the root alone excepted. Names that merely begin with dots, such
  // as "/..." and "/a/.b", stay valid.
  struct path_row {
    std::string path;
    bool valid;
  } const paths[] = {
      {"/", true},        {"/a", true},   {"a/b c", true},
      {"/a/b.txt", true}, {"", false},    {"//", false},
      {"/a//b", false},   {"/a/", false}, {"/.", false},
      {"/a/../b", false}, {"..", false},  {"/a\\b", false},
      {"/a\0b"s, false},  {"/...", true}, {"/a/.b", true},
  };
  for (const path_row& r : paths)
    EXPECT_EQ(valid_server_path(r.path), r.valid) << hex(r.path);

  // Zero stays zero in both directions instead of turning into a date. Seconds too large to
  // convert stop at INT64_MAX, and a time before 1970 goes back as 0.
  struct time_row {
    uint64_t seconds;
    int64_t filetime;
  } const times[] = {
      {0, 0},
      {1, 11644473601000000},
      {1704067200, 1704067200LL * 1000000 + kFiletimeUnixOffset},
      {~0ull, INT64_MAX},
  };
  for (const time_row& t : times)
    EXPECT_EQ(wire_seconds_to_filetime(t.seconds), t.filetime) << t.seconds;
  EXPECT_EQ(filetime_to_wire_seconds(0), 0u);
  EXPECT_EQ(filetime_to_wire_seconds(11644473601000000), 1u);
  EXPECT_EQ(filetime_to_wire_seconds(5), 0u) << "before 1970";
}

// ---- replies

TEST_F(SyncCommands, LoginRepliesByStatus) {
  // One entry of the account list: an id, a number and three texts. The recorder prints only the
  // ids, so entries 2 and 3 show as "2,3,".
  const std::string entry2 = be64(2) + be32(0) + str("a") + str("b") + str("c");
  const std::string entry3 = be64(3) + be32(0) + str("") + str("") + str("");
  const std::string entry4 = be64(4) + be32(0) + str("") + str("") + str("");
  struct row {
    uint16_t status;
    std::string rest;
    int32_t code;
    std::string detail;  // as the recorder writes it
    uint64_t account_after;
    // The order of the rows matters for the key. Each compares with what the row before left, so
    // the refused rows at the end show that a stored "k3y" survives a refusal.
    std::string lan_key = "-";  // "-": the key as it was
  } const rows[] = {
      {0, account_bytes(500) + be64(1), 0, "500::1", 500, ""},
      // The account's LAN key after the final value, when the cloud gives
      // one; a reply without it leaves none.
      {0, account_bytes(500) + be64(1) + str("k3y"), 0, "500::1", 500, "k3y"},
      {0, account_bytes(500) + be64(1), 0, "500::1", 500, ""},
      {10232, account_bytes(501) + be64(9), 0, "501::9", 501},
      {10233, account_bytes(502) + be32(1) + entry2 + be64(0), 0, "502:2,:0",
       502},
      {10234, account_bytes(503) + be32(2) + entry2 + entry3 + be64(5), 0,
       "503:3,:5", 503},
      {10234, account_bytes(504) + be32(3) + entry2 + entry3 + entry4 + be64(0),
       0, "504:2,3,4,:0", 504},
      {10235, account_bytes(505) + be64(6), 0, "505::6", 505},
      {10235, account_bytes(505) + be64(6) + str("k3y"), 0, "505::6", 505,
       "k3y"},
      // A refused sign-in changes nothing.
      {6, "", 6, "6", 77},
      {10302, "", 6, "10302", 77},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.status);
    const std::string key_before = lan_account_key();
    // Set again for each row, because an accepted row has just replaced it.
    set_frame_account_id(77);
    cmd_plexa_login_by_token_hadler h;
    ASSERT_TRUE(h.start("tok", 1));
    give_back(h, posted(), 0, 117, be16(r.status) + r.rest);
    const auto heard = heard_.last();
    EXPECT_EQ(heard.what, "login");
    EXPECT_EQ(heard.code, r.code);
    EXPECT_EQ(heard.detail, r.detail);
    EXPECT_EQ(frame_account_id(), r.account_after);
    EXPECT_EQ(lan_account_key(), r.lan_key == "-" ? key_before : r.lan_key);
  }
  // The fixture does not reset the LAN key, so without this line the last row's "k3y" would reach
  // later tests.
  set_lan_account_key("");
  // Equals the number of rows, the two refused ones included: the counter counts sign-ins that
  // were answered, not those that were accepted.
  EXPECT_EQ(login_event_count(login_counter::S_login), std::size(rows));
}

TEST_F(SyncCommands, AccountBlockRepliesSetTheAccountIdOnlyOnSuccess) {
  struct row {
    const char* name;
    std::function<void()> start;
    sync_thread_cmd_handler* handler;
    uint8_t number;
    uint16_t status;
    std::string what;
    int32_t code;
    uint64_t account_after;
  };
  // The rows below hold references and pointers to these handlers, and each handler is used twice,
  // so a refusal also runs on a handler that has already succeeded.
  cmd_plexa_active_site_handler site;
  cmd_plexa_merge_account_handler merge;
  cmd_plexa_adjust_merge_account_handler adjust;
  const std::vector<row> rows = {
      {"site", [&] { site.start(1); }, &site, 118, 0, "site", 0, 600},
      {"site refused", [&] { site.start(1); }, &site, 118, 9, "site", 230, 77},
      {"merge", [&] { merge.start(1, 2); }, &merge, 119, 0, "merge", 0, 600},
      {"merge refused", [&] { merge.start(1, 2); }, &merge, 119, 9, "merge",
       220, 77},
      {"adjust", [&] { adjust.start(1, "a", "b", 3); }, &adjust, 119, 0,
       "adjust", 0, 600},
      {"adjust refused", [&] { adjust.start(1, "a", "b", 3); }, &adjust, 119, 9,
       "adjust", 231, 77},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    set_frame_account_id(77);
    r.start();
    // The account block follows only a status of 0; a refused reply here is the two status bytes
    // and nothing else.
    give_back(*r.handler, posted(), 0, r.number,
              be16(r.status) + (r.status ? "" : account_bytes(600)));
    EXPECT_EQ(heard_.last().what, r.what);
    EXPECT_EQ(heard_.last().code, r.code);
    EXPECT_EQ(frame_account_id(), r.account_after);
  }
  // The adjust handler reports its choice, and on refusal the account id.
  EXPECT_EQ(heard_.events()[4].detail, "600:3");
  // The 77 is the account id the frames still carry, not the 1 that was given to start().
  EXPECT_EQ(heard_.events()[5].detail, "77:3");
}

TEST_F(SyncCommands, TreeReplies) {
  // Forty digits stand for twenty FF bytes, the content id that an entry gets when the listing is
  // a light one and carries only name and time.
  const std::string ff = std::string(40, 'f');
  // Argument order is wire order. The summary prints an entry as name, time, first flag, second
  // flag, size, hash in hexadecimal and extra text, so the flags stand together there although the
  // hash and size separate them in the body.
  auto full = [](const std::string& name, uint64_t time, uint8_t f1,
                 const std::string& hash, uint64_t size, uint8_t f2,
                 const std::string& extra) {
    return str(name) + be64(time) + static_cast<char>(f1) + str(hash) +
           be64(size) + static_cast<char>(f2) + str(extra);
  };
  auto light = [](const std::string& name, uint64_t time) {
    return str(name) + be64(time);
  };
  // The mode byte decides what follows. Modes 0 and 2 start with a list of names and carry full
  // entries, 1 and 5 go straight to the folders with light entries, and for 3 the rest is ignored.
  // In the first row the entry "/" is dropped without being counted as rejected, and an extra text
  // that begins with a zero byte comes out empty. In the last row five bad names count one each
  // and the bad folder one more, its entry "/fine" included, which makes 6.
  struct row {
    const char* name;
    std::string body;
    std::string summary;
  } const rows[] = {
      {"full listing of the root",
       be16(0) + "\x00"s + be32(1) + str("base") + be32(1) + be64(0) + str("") +
           be32(2) + full("/", 0, 1, "", 0, 0, "") +
           full("/a.txt", 1, 0, "h", 3, 2, "\0x"s),
       "mode 0 names base | 0 '' [/a.txt 11644473601000000 0 2 3 68  1] "
       "rejected 0"},
      {"light listing",
       be16(0) + "\x01"s + be32(1) + be64(5) + str("/d") + be32(2) +
           light("/", 0) + light("/d/e", 2),
       "mode 1 names | 5 '/d' [/ 0 1 0 0 " + ff + "  1] [/d/e " +
           std::to_string(2000000 + kFiletimeUnixOffset) + " 1 0 0 " + ff +
           "  1] rejected 0"},
      {"mode 5 is light too",
       be16(0) + "\x05"s + be32(1) + be64(5) + str("") + be32(1) +
           light("/x", 0),
       "mode 5 names | 5 '' [/x 0 1 0 0 " + ff + "  1] rejected 0"},
      {"mode 2 lists names and full entries",
       be16(0) + "\x02"s + be32(0) + be32(1) + be64(1) + str("/") + be32(1) +
           full("/", 0, 1, "", 0, 0, "ext"),
       "mode 2 names | 1 '/' [/ 0 1 0 0  ext 1] rejected 0"},
      {"empty lists by mode", be16(0) + "\x01"s + be32(0),
       "mode 1 names rejected 0"},
      {"mode 3 carries nothing more", be16(0) + "\x03"s + "junk",
       "mode 3 names rejected 0"},
      {"a refused request carries only the status", be16(10723),
       "mode 0 names rejected 0"},
      {"names that leave the tree",
       be16(0) + "\x01"s + be32(2) + be64(1) + str("/ok") + be32(6) +
           light("/../x", 0) + light("a\\b", 0) + light("", 0) +
           light("/a/./b", 0) + light("x\0y"s, 0) + light("/good", 0) +
           be64(2) + str("/..") + be32(1) + light("/fine", 0),
       "mode 1 names | 1 '/ok' [/good 0 1 0 0 " + ff + "  1] rejected 6"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    cmd_plexa_get_tree_resp reply;
    decode(reply, r.body);
    EXPECT_EQ(tree_summary(reply), r.summary);
  }
}

TEST_F(SyncCommands, CommitReplies) {
  // Two lists, each with its count in front: a path with its 16-bit result, then a pair of a
  // 64-bit and a 32-bit number.
  const std::string lists =
      be32(1) + str("/f") + be16(14301) + be32(1) + be64(0) + be32(12);
  cmd_plexa_commit_resp ok;
  decode(ok, be16(0) + be64(10) + be64(3) + lists);
  EXPECT_EQ(ok.first_value, 10u);
  EXPECT_EQ(ok.second_value, 3u);
  ASSERT_EQ(ok.path_results.size(), 1u);
  EXPECT_EQ(ok.path_results[0].path, "/f");
  EXPECT_EQ(ok.path_results[0].result, 14301);
  ASSERT_EQ(ok.number_pairs.size(), 1u);
  EXPECT_EQ(ok.number_pairs[0].second, 12u);

  cmd_plexa_commit_resp refused;
  // Unlike the tree, ping and authorisation replies, a refused commit still carries both values
  // and both lists.
  decode(refused, be16(51) + be64(0) + be64(0) + lists);
  EXPECT_EQ(refused.status(), 51);
  EXPECT_EQ(refused.path_results.size(), 1u) << "read whatever the status";

  cmd_plexa_commit_resp bare;
  // For the same reason a status with nothing after it is an incomplete commit reply and throws,
  // even though it is a refusal.
  EXPECT_ANY_THROW(decode(bare, be16(51)));

  // The path test of the handler compares byte for byte.
  cmd_plexa_commit_handler h;
  commit_item item;
  item.path = "/Dir/File.txt";
  // contains_path() answers from the request last started. It is false before the first start and
  // still true after the reply, so it says nothing about whether a commit is in progress.
  EXPECT_FALSE(h.contains_path("/Dir/File.txt")) << "nothing started";
  ASSERT_TRUE(h.start("s", "", {item}));
  EXPECT_TRUE(h.contains_path("/Dir/File.txt"));
  EXPECT_FALSE(h.contains_path("/dir/file.txt"));
  cmd_param* block = posted();
  EXPECT_EQ(block->command->flags() & ssr_command::flag_compress, 1);
  give_back(h, block, 0, 107, be16(0) + be64(0) + be64(0) + lists);
  EXPECT_TRUE(h.contains_path("/Dir/File.txt")) << "the last one finished";
}

TEST_F(SyncCommands, PingReplies) {
  cmd_plexa_ping_resp ok;
  // After the status come four raw address bytes, two 64-bit and three 32-bit numbers and a count
  // of three states. The address becomes dotted decimal text, C0 turning into 192.
  decode(ok, be16(0) + "\xC0\xA8\x01\x02"s + be64(1) + be64(2) + be32(3) +
                 be32(4) + be32(5) + be32(3) + be64(0) + be32(7) + be16(0) +
                 str("/") + be64(9) + be32(1) + be16(3) + str("/\xE5\x85\xB1") +
                 be64(8) + be32(1) + be16(1) + str("/../etc"));
  EXPECT_EQ(ok.address, "192.168.1.2");
  EXPECT_EQ(ok.first_value, 1u);
  EXPECT_EQ(ok.third_number, 5u);
  // Three states were sent and two are kept: the one whose path climbs out with ".." is dropped
  // and shows only in `rejected`.
  ASSERT_EQ(ok.states.size(), 2u);
  EXPECT_EQ(ok.states[1].text, u"/\u5171");
  EXPECT_EQ(ok.states[1].third, 3);
  EXPECT_EQ(ok.rejected, 1u);

  cmd_plexa_ping_resp refused;
  // A refusal ends after its status, so the remaining members keep the values they were
  // constructed with.
  decode(refused, be16(10211));
  EXPECT_EQ(refused.address, "");
  EXPECT_EQ(refused.first_number, 1u) << "its default";
}

TEST_F(SyncCommands, UpdateReplies) {
  auto change = [](const std::string& name, uint64_t time) {
    return "\x01\x00"s + str(name) + str("g") + be64(4) + "\x00"s + be64(time) +
           str("id");
  };
  cmd_plexa_update_resp r;
  decode(r, be16(0) + be64(1) + be64(2) + be32(3) + str("http://a") + str("") +
                str("http://b") + be32(3) +
                // namespace 0: two names of one path that fold alike, one
                // without its leading "/", a hostile one
                be64(0) + be32(1) + be32(9) + "\x01"s + be32(3) +
                change("/A.txt", 0) + change("a.TXT", 1) + change("/../x", 0) +
                // namespace 7, replaced by a later record with its key
                be64(7) + be32(1) + be32(2) + "\x00"s + be32(1) +
                change("/old", 0) + be64(7) + be32(5) + be32(6) + "\x01"s +
                be32(1) + change("/new", 0));
  // 3 changes in namespace 0 and 1 in each of the two records for namespace 7. The total counts
  // what was sent, so it includes the rejected change and the one whose record is replaced.
  EXPECT_EQ(r.total_changes, 5u) << "every change checked by the decode";
  EXPECT_EQ(r.rejected, 1u);
  // Decoding only checks the changes; they enter the maps here. The reads of `changes` below would
  // find nothing without this call.
  r.read_changes();
  EXPECT_EQ(r.texts, (std::vector<std::string>{"http://a", "http://b"}));
  ASSERT_EQ(r.namespaces.size(), 2u);
  const update_namespace& root = r.namespaces.at(0);
  // Three changes become one. "/A.txt" and "a.TXT" both get the key "/a.txt" once the slash is
  // added and the case folded, and the third was rejected.
  ASSERT_EQ(root.changes.size(), 1u);
  const update_change& kept = root.changes.at(u"/a.txt");
  EXPECT_EQ(kept.name, u"a.TXT") << "the second, named as received";
  EXPECT_EQ(kept.time, 11644473601000000);
  EXPECT_EQ(kept.second_text, "id");
  const update_namespace& seven = r.namespaces.at(7);
  // 5 comes from the second record of namespace 7. A later record replaces the earlier one whole,
  // so "/old" is gone and not merged with "/new".
  EXPECT_EQ(seven.first_number, 5u);
  ASSERT_EQ(seven.changes.size(), 1u);
  EXPECT_EQ(seven.changes.begin()->second.name, u"/new");
  // Reading the changes goes over the same data a second time and must not add to the totals
  // again.
  EXPECT_EQ(r.total_changes, 5u);
  EXPECT_EQ(r.rejected, 1u);

  // Pages merge by key (the update agent's map): a name with and without
  // its leading "/" is one path, whichever page and order it comes in.
  for (const auto& [first, second] :
       {std::pair{"/a"s, "a"s}, {"a"s, "/A"s}, {"b/c"s, "/B/c"s}}) {
    cmd_plexa_update_resp page1, page2;
    // A page with a single change in namespace 0, so that each page yields exactly one key to
    // compare.
    auto one = [&](const std::string& name) {
      return be16(0) + be64(0) + be64(0) + be32(0) + be32(1) + be64(0) +
             be32(0) + be32(0) + "\x00"s + be32(1) + change(name, 0);
    };
    decode(page1, one(first));
    decode(page2, one(second));
    page1.read_changes();
    page2.read_changes();
    ASSERT_EQ(page1.namespaces.at(0).changes.size(), 1u);
    ASSERT_EQ(page2.namespaces.at(0).changes.size(), 1u);
    EXPECT_EQ(page1.namespaces.at(0).changes.begin()->first,
              page2.namespaces.at(0).changes.begin()->first)
        << first << " and " << second;
  }

  // The handler counts the changes kept, after repeated names merged.
  cmd_plexa_update_handler h;
  update_position p;
  p.first_number = 5;
  ASSERT_TRUE(h.start("s", {p}));
  cmd_param* block = posted();
  EXPECT_EQ(static_cast<cmd_plexa_update&>(*block->command)
                .positions[0]
                .second_number,
            10005u);
  give_back(h, block, 0, 106,
            be16(0) + be64(0) + be64(0) + be32(0) + be32(1) + be64(0) +
                be32(0) + be32(0) + "\x00"s + be32(2) + change("/A", 0) +
                change("/a", 0));
  // Two different counts for one reply: the receiver sees the 2 changes that were sent, while the
  // statistics below add only the 1 left after "/A" and "/a" merged.
  EXPECT_EQ(heard_.last().detail, "2") << "changes read";
  EXPECT_EQ(statistic_update::GetInstance()->items(), 1u);
  EXPECT_EQ(statistic_update::GetInstance()->send(), 1u);
  EXPECT_EQ(statistic_update::GetInstance()->recv(), 1u);

  // A change whose fields run past the body fails the decode, as a reply
  // cut short anywhere does: nothing reaches the receiver.
  const std::string whole = change("/b", 0);
  // With a four-byte length before each text, `whole` is 2 + 6 + 5 + 8 + 1 + 8 + 6 = 36 bytes.
  // Cutting 1 shortens the last text, cutting 7 removes that text and a byte of the time, and
  // cutting 33 leaves only 3 bytes, which ends inside the length of the name.
  for (size_t cut : {size_t{1}, size_t{7}, whole.size() - 3}) {
    // The same handler starts again after each failed decode, so an undecodable reply must not
    // leave it unable to send.
    ASSERT_TRUE(h.start("s", {p}));
    const size_t heard = heard_.events().size();
    give_back(h, posted(), 0, 106,
              be16(0) + be64(0) + be64(0) + be32(0) + be32(1) + be64(0) +
                  be32(0) + be32(0) + "\x00"s + be32(2) + change("/a", 0) +
                  whole.substr(0, whole.size() - cut));
    ASSERT_EQ(heard_.events().size(), heard + 1) << cut;
    EXPECT_EQ(heard_.last().what, "update") << cut;
    EXPECT_EQ(heard_.last().code, 21) << "undecodable, cut by " << cut;
  }
}

// The receiver may ask for the next page inside the reply's hand-over (the
// update agent does, before it reads the page's changes): the reply stays
// whole until the receiver is done with it, and its changes are counted
// once read.
TEST_F(SyncCommands, AnUpdateReplyOutlivesTheNextPagesStart) {
  auto change = [](const std::string& name) {
    return "\x01\x00"s + str(name) + str("g") + be64(4) + "\x00"s + be64(0) +
           str("id");
  };
  cmd_plexa_update_handler h;
  update_position p;
  ASSERT_TRUE(h.start("s", {p}));
  cmd_param* first = posted();
  bool unread_at_start = false;
  // Runs inside give_back(), while the handler is still handing over the first page. It looks at
  // the reply before anything has read its changes, then starts the next request on the same
  // handler.
  heard_.on_update = [&](cmd_plexa_update_resp& r) {
    const auto ns = r.namespaces.find(0);
    unread_at_start = ns != r.namespaces.end() && ns->second.changes.empty();
    ASSERT_TRUE(h.start("s", {p})) << "the next page, from inside";
  };
  give_back(h, first, 0, 106,
            be16(0) + be64(0) + be64(0) + be32(0) + be32(1) + be64(0) +
                be32(3) + be32(9) + "\x00"s + be32(3) + change("/x") +
                change("/y/z") + change("/X"));
  // The hook refers to locals of this test and would start yet another page when the second reply
  // arrives, so it is removed first.
  heard_.on_update = nullptr;
  EXPECT_TRUE(unread_at_start) << "the changes are read after the start";
  // "/x" and "/X" fold to one key and the later name is kept. Three changes were sent and two
  // remain, which is why the detail says 3 and the statistics 2.
  EXPECT_EQ(heard_.get(&recorder::update), "0:/X@0 /y/z@0 ");
  EXPECT_EQ(heard_.last().detail, "3");
  EXPECT_EQ(statistic_update::GetInstance()->items(), 2u);
  EXPECT_EQ(statistic_update::GetInstance()->send(), 2u);
  cmd_param* next = posted();
  ASSERT_NE(next, nullptr) << "the next page went out";
  give_back(h, next, 0, 106,
            be16(0) + be64(0) + be64(0) + be32(0) + be32(1) + be64(0) +
                be32(9) + be32(9) + "\x00"s + be32(0));
  EXPECT_EQ(heard_.get(&recorder::update), "0:");
}

TEST_F(SyncCommands, SmallReplies) {
  cmd_plexa_usb_import_resp none;
  decode(none, be16(0) + be32(3) + str("/\xE5\xAF\xBC") + be32(0));
  EXPECT_EQ(none.number, 3u);
  EXPECT_EQ(none.text, u"/\u5bfc");
  EXPECT_TRUE(none.files.empty());

  cmd_plexa_usb_import_resp two;
  decode(two, be16(0) + be32(1) + str("") + be32(2) + str("h1") + str("h2"));
  ASSERT_EQ(two.files.size(), 2u);
  EXPECT_EQ(two.files[1].name, "h2");
  // The body carries only the names, and a new svr_file_item has type 0, so the decoder must set
  // this 1 itself.
  EXPECT_EQ(two.files[0].type, 1);

  cmd_plexa_authcode_resp code;
  decode(code, be16(0) + str("\x01\x02"s));
  EXPECT_EQ(code.code, "\x01\x02"s);
  cmd_plexa_authcode_resp refused;
  // Only a status of 0 is followed by the code; here the two status bytes are the whole body, and
  // the code stays empty.
  decode(refused, be16(10223));
  EXPECT_EQ(refused.code, "");
}

// ---- handler state

TEST_F(SyncCommands, AuthcodeInstancesDropAStartWhileBusy) {
  // The index given to the constructor separates the two instances. It selects the kind of the
  // block, 7 or 8, and is the first part of every report.
  cmd_plexa_authcode_handler first(0), second(1);
  ASSERT_TRUE(first.start("a"));
  cmd_param* a = posted();
  EXPECT_EQ(a->kind, 7);
  // A start while a request is running returns false and is not queued, so the caller has to try
  // again once the instance is free.
  EXPECT_FALSE(first.start("again")) << "busy: dropped";
  env_.frame().run_until_idle();
  EXPECT_EQ(messages_.messages.size(), 1u) << "nothing more sent";
  ASSERT_TRUE(second.start("b")) << "the other instance is free";
  cmd_param* b = posted();
  EXPECT_EQ(b->kind, 8);
  EXPECT_TRUE(first.is_busy() && second.is_busy());

  give_back(first, a, 0, 104, be16(10223));
  EXPECT_EQ(heard_.last().code, 143);
  EXPECT_EQ(heard_.last().detail, "0:10223");
  EXPECT_FALSE(first.is_busy());
  give_back(second, b, 0, 104, be16(0) + str("cd"));
  EXPECT_EQ(heard_.last().detail, "1:cd");

  // A reply that fails its checks frees the instance too.
  ASSERT_TRUE(first.start("c"));
  // Number 105 is not the 104 this handler expects, so the reply fails its checks although its
  // body holds a status of 0. The report is 141, not the 143 of a refusal.
  give_back(first, posted(), 0, 105, be16(0));
  EXPECT_EQ(heard_.last().code, 141);
  EXPECT_FALSE(first.is_busy());
  EXPECT_TRUE(first.start("d"));
  give_back(first, posted(), 13);
  EXPECT_EQ(heard_.last().code, 13);
}

TEST_F(SyncCommands, TreeQueueSendsOneAtATimeTagTwoLast) {
  // The sync thread's start hook opens the entry to the instance handler.
  io_thread::set_instance_handler(&messages_);
  ASSERT_TRUE(start_engine_threads());
  // Runs a function on the sync thread. The calls with an empty function serve as a barrier: what
  // enqueue() and earlier replies left for that thread has run before the test looks at the
  // recorder.
  auto on_sync = [](std::function<void()> fn) {
    ASSERT_TRUE(engine_test::run_on_sync_thread(std::move(fn)));
  };
  auto path_of = [](cmd_param* block) {
    return static_cast<cmd_plexa_get_tree&>(*block->command).path;
  };
  {
    cmd_plexa_get_tree_handler h;
    h.enqueue("", u"/first", 0, 0, u"", 0, 0);
    on_sync([] {});
    cmd_param* first = posted();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(path_of(first), "/first");
    EXPECT_EQ(first->kind, 6);
    EXPECT_EQ(first->timeout, 120000u);

    // Queued before the tag-1 request and yet sent after it: tag 2 waits until no other request is
    // left.
    h.enqueue("", u"/two", 0, 2, u"", 0, 0);
    h.enqueue("", u"/one", 0, 1, u"/shown", 1, 0);
    on_sync([] {});
    env_.frame().run_until_idle();
    EXPECT_EQ(messages_.messages.size(), 1u) << "one in flight";
    EXPECT_EQ(h.queued(), 2u);

    // A failure never blocks the queue: the tag-1 request goes next.
    on_sync([&] { give_back(h, first, 14); });
    EXPECT_EQ(heard_.last().code, 14);
    // 65535 is the 0xFFFF a reply holds before it is read, since a transport failure brings no
    // status.
    EXPECT_EQ(heard_.last().detail, "0:mode 0:status 65535");
    on_sync([] {});
    cmd_param* one = posted();
    EXPECT_EQ(path_of(one), "/one");
    on_sync([&] {
      give_back(h, one, 0, 113, be16(0) + "\x00"s + be32(0) + be32(0));
    });
    EXPECT_EQ(heard_.last().code, 0);
    // The tag, display path and two flags come from the queued request, not from the reply, which
    // carries none of them.
    EXPECT_EQ(heard_.last().detail, "1:/shown:10:0");
    on_sync([] {});
    cmd_param* two = posted();
    EXPECT_EQ(path_of(two), "/two");
    // A refusal reports the mode of the request in flight.
    on_sync([&] { give_back(h, two, 0, 113, be16(10723)); });
    EXPECT_EQ(heard_.last().code, 56);
    EXPECT_EQ(heard_.last().detail, "2:mode 0:status 10723");
    on_sync([] {});
    EXPECT_FALSE(h.sending());
    EXPECT_EQ(h.queued(), 0u);
    // Stopped while the handler still exists, so that no work left on the sync thread can run on a
    // destroyed one.
    stop_engine_threads();
  }
  io_thread::set_instance_handler(nullptr);
}

// ---- failure codes

TEST_F(SyncCommands, FailureCodesOfEveryHandler) {
  cmd_plexa_login_by_token_hadler login;
  cmd_plexa_active_site_handler site;
  cmd_plexa_ping_handler ping;
  cmd_plexa_update_handler update;
  cmd_plexa_commit_handler commit;
  cmd_plexa_get_tree_handler tree;
  cmd_plexa_authcode_handler authcode(0);
  cmd_plexa_usb_import_handler usb;
  cmd_plexa_set_cfg_info_handler cfg;
  cmd_plexa_merge_account_handler merge;
  cmd_plexa_adjust_merge_account_handler adjust;
  struct row {
    const char* what;
    std::function<void()> start;
    sync_thread_cmd_handler* handler;
    uint8_t number;
    // Codes for: no reply in time, transport failure, a reply that does not
    // decode, a reply of status 9.
    int32_t timeout, transport, undecodable, refused;
    std::string refused_detail;
    std::string refused_rest = {};  // what a refusal carries after its status
  };
  // One empty item, which is the 1 in the commit row's "reply:1". The 24 zero bytes in that row
  // are the two 64-bit values and two empty lists that a refused commit has to carry.
  const commit_item item;
  const std::vector<row> rows = {
      {"login", [&] { login.start("t", 0); }, &login, 117, 13, 2, 2, 6, "9"},
      {"site", [&] { site.start(1); }, &site, 118, 21, 21, 21, 230, "9"},
      {"ping", [&] { ping.start("s", {}); }, &ping, 105, 13, 121, 121, 122,
       "9"},
      {"update", [&] { update.start("s", {}); }, &update, 106, 13, 21, 21, 23,
       "9"},
      {"commit", [&] { commit.start("s", "", {item}); }, &commit, 107, 53, 53,
       53, 51, "reply:1", std::string(24, '\0')},
      {"tree", [&] { tree.send_next(queued_tree_request{}); }, &tree, 113, 13,
       14, 14, 56, "0:mode 1:status 9"},
      {"authcode", [&] { authcode.start("s"); }, &authcode, 104, 13, 141, 141,
       143, "0:9"},
      {"usb", [&] { usb.start("t", 0); }, &usb, 114, 13, 171, 171, 172, "9"},
      {"cfg", [&] { cfg.start(u"v", "k"); }, &cfg, 115, 13, 161, 161, 162, "9"},
      {"merge", [&] { merge.start(1, 2); }, &merge, 119, 13, 13, 13, 220, "9"},
      {"adjust", [&] { adjust.start(1, "a", "b", 4); }, &adjust, 119, 2, 2, 2,
       231, "77:4"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Four outcomes for each handler. For the undecodable one the reply has a good status but a
    // number one too high, so it is the number check that fails. The refusal comes last because
    // the detail is read after the loop.
    struct outcome {
      int32_t result;
      uint8_t number;
      std::string body;
      int32_t code;
    } const outcomes[] = {
        {13, 0, "", r.timeout},
        {14, 0, "", r.transport},
        {0, static_cast<uint8_t>(r.number + 1), be16(0), r.undecodable},
        {0, r.number, be16(9) + r.refused_rest, r.refused},
    };
    for (const outcome& o : outcomes) {
      const size_t before = heard_.events().size();
      // Each handler is started four times in a row, so every kind of failure must also leave it
      // ready for the next request.
      r.start();
      cmd_param* block = posted();
      ASSERT_NE(block, nullptr);
      give_back(*r.handler, block, o.result, o.number, o.body);
      // Exactly one report for each outcome: a failure must neither go unreported nor be reported
      // twice.
      ASSERT_EQ(heard_.events().size(), before + 1) << "one report";
      EXPECT_EQ(heard_.last().what, r.what);
      EXPECT_EQ(heard_.last().code, o.code) << "result " << o.result;
    }
    EXPECT_EQ(heard_.last().detail, r.refused_detail);
  }
  // The transport failures of a commit and an active site were counted.
  EXPECT_EQ(statistic_commit::GetInstance()->neterr(), 3u);
  // Each handler ran four outcomes. The count of 3 leaves out the refusal with status 9, which did
  // get an answer.
  EXPECT_EQ(login_event_count(login_counter::F_login), 3u);
}

TEST_F(SyncCommands, KeepAlivePingOnlyClearsThePendingMark) {
  cmd_noreply_ping_handler h;
  ASSERT_TRUE(h.start("s", {}));
  // Runs the frame itself instead of calling posted(), which would remove the message before its
  // code could be read.
  env_.frame().run_until_idle();
  EXPECT_EQ(messages_.messages.back().code, 102u) << "the extra agent";
  cmd_param* block = messages_.take_last();
  // The reply is never decoded: a body that is no valid ping reply still gives the same single
  // report.
  give_back(h, block, 0, 105, "not even a status");
  EXPECT_EQ(heard_.last().what, "keepalive");
  ASSERT_TRUE(h.start("s", {}));
  block = posted();
  h.cancel();
  give_back(h, block, 14);
  EXPECT_EQ(heard_.events().size(), 2u) << "also after a cancel";
}

TEST_F(SyncCommands, ImportReplyAfterCancelReachesNoReceiver) {
  cmd_plexa_usb_import_handler h;
  ASSERT_TRUE(h.start("t", 1));
  cmd_param* block = posted();
  h.cancel();
  // The cancel posts a message of its own, code 101. posted() has already taken the one from the
  // start, so this is what is left to find.
  env_.frame().run_until_idle();
  EXPECT_EQ(messages_.messages.back().code, 101u);
  // A complete, valid reply with an empty text and no files, so the silence comes from the cancel
  // and not from a failed decode.
  give_back(h, block, 0, 114, be16(0) + be32(0) + str("") + be32(0));
  EXPECT_TRUE(heard_.events().empty());
}

TEST_F(SyncCommands, LogInAndAdjustReadTheChannelWhenStarted) {
  cmd_plexa_login_by_token_hadler login;
  channel_ = "abc";
  ASSERT_TRUE(login.start("t", 2));
  cmd_param* block = posted();
  // The login passes the channel on as text, so "abc" arrives unchanged, while the adjust request
  // below converts it and sends 0 for an empty text.
  EXPECT_EQ(static_cast<cmd_plexa_login_by_token&>(*block->command).channel,
            "abc");
  give_back(login, block, 14);
  cmd_plexa_adjust_merge_account_handler adjust;
  for (const auto& [text, number] :
       {std::pair<std::string, int32_t>{"10001", 10001}, {"", 0}}) {
    channel_ = text;
    ASSERT_TRUE(adjust.start(1, "", "", 0));
    cmd_param* b = posted();
    EXPECT_EQ(static_cast<cmd_plexa_adjust_merge_account&>(*b->command).channel,
              number);
    // Ends the request before the next turn of the loop starts the same handler again.
    give_back(adjust, b, 14);
  }
}

}  // namespace

}  // namespace engine
