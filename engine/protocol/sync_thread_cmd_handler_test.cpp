// The command handlers' base: what every handler sends, how each names its
// failures (one table, written out here by hand), the decode failures and
// their texts, and the life of a block across a cancel. The test plays the
// protocol agent: it takes the blocks the handler posts and gives them back.
#include "engine/protocol/sync_thread_cmd_handler.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

#include "common/base/heap.h"
#include "common/cmd/cmd_stream.h"
#include "common/dll_factory/BaseComFactory.h"
#include "engine/network/io_thread.h"
#include "engine/protocol/sync_protocol_test_util.h"
#include "engine/test/frame_env.h"

namespace engine {

namespace {

using namespace std::string_literals;
using protocol_test::be32;
using protocol_test::encode_frame;
using protocol_test::message_recorder;
using protocol_test::raw_command;
using protocol_test::report;
using protocol_test::table_handler;
using protocol_test::text_reply;

const std::string kSyncThreadCmdHandlerKey = "0123456789abcdef";

// A reply frame of number 105: sequence 1, release 2, account 3, peer
// "PEERID0123456789", `flags`, then `body` (its length counted).
std::string handler_reply_frame(const std::string& body,
                                uint8_t flags = 0,
                                uint8_t number = 105) {
  // The header takes 39 bytes: two for the mark and number, 16 for sequence, release and account,
  // 16 for the peer, one for the flags at offset 34 and four for the body length at 35. The body
  // starts at 39, which is what the cut and altered frames below count on.
  return "\x76"s + static_cast<char>(number) +
         "\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x03"
         "PEERID0123456789"s +
         static_cast<char>(flags) + be32(static_cast<uint32_t>(body.size())) +
         body;
}

// Compresses in one call. The window bits of 16 + 15 ask zlib for a gzip wrapper around a 32 KB
// window, and the single deflate with Z_FINISH can complete only because deflateBound sizes the
// output for the worst case. The buffer is then cut to the bytes written.
std::string gzip_of(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + 15, 9,
               Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class SyncCommandHandler : public ::testing::Test {
 protected:
  // The peer id matches the one handler_reply_frame writes into its frames. The recorder takes the
  // place of the network side, so whatever a handler posts ends up in recorder_.
  void SetUp() override {
    dll_factory::peer_id_text_set("PEERID0123456789");
    io_thread::set_message_entry(&recorder_);
  }
  // The entry is cleared here because recorder_ dies with the fixture and io_thread would be left
  // with a dangling pointer. The key and the peer id outlive a test as well, so they are reset for
  // the next one.
  void TearDown() override {
    io_thread::set_message_entry(nullptr);
    set_frame_key("");
    dll_factory::peer_id_text_release();
  }
  // Delivers what the handler posted; the block of the last message.
  cmd_param* posted() {
    // Posted messages reach the recorder only when the loop runs, so a test has to come through
    // here, or run the loop itself, before it looks at recorder_.messages.
    env_.frame().run_until_idle();
    return recorder_.messages.empty() ? nullptr : recorder_.take_last();
  }
  // Gives `block` back with `result` and, for result 0, `frame`.
  static void give_back(table_handler& h,
                        cmd_param* block,
                        int32_t result,
                        const std::string& frame = {}) {
    block->result = result;
    if (result == 0) {
      // The handler gets a heap copy that the block's reply takes over, so the caller's string may
      // go away. The extra byte keeps the allocation above zero for an empty frame; reply_length
      // leaves it out.
      auto* copy = static_cast<uint8_t*>(
          heap_alloc(static_cast<int32_t>(frame.size() + 1)));
      std::memcpy(copy, frame.data(), frame.size());
      block->reply.reset(copy);
      block->reply_length = static_cast<uint32_t>(frame.size());
    }
    h.handle_response(block);
  }

  engine_test::frame_env env_;
  message_recorder recorder_;
};

// Runs each handler through six outcomes. For cmd_plexa_ping_handler, result 13 must report 13,
// result 14 and both bad frames 121, a reply of status 7 must report 122, and status 0 reports 0.
TEST_F(SyncCommandHandler, EveryHandlersRequestAndCodes) {
  struct row {
    const char* handler;
    int32_t kind;
    uint32_t message;
    uint32_t timeout;
    int32_t status;  // code for a reply of status 7
    int32_t timeout_code, transport_code, undecodable_code, crc_code;
  } const rows[] = {
      {"cmd_plexa_login_by_token_hadler", 1, 100, 10000, 6, 13, 2, 2, 2},
      {"cmd_plexa_active_site_handler", 1, 100, 10000, 230, 21, 21, 21, 21},
      {"cmd_plexa_ping_handler", 2, 100, 15000, 122, 13, 121, 121, 121},
      {"cmd_noreply_ping_handler", 3, 102, 15000, 0, 0, 0, 0, 0},
      {"cmd_plexa_update_handler", 4, 100, 5000, 23, 13, 21, 21, 21},
      {"cmd_plexa_commit_handler", 5, 100, 300000, 51, 53, 53, 53, 53},
      {"cmd_plexa_get_tree_handler", 6, 100, 120000, 56, 13, 14, 14, 14},
      {"cmd_plexa_authcode_handler", 7, 100, 15000, 143, 13, 141, 141, 141},
      {"cmd_plexa_usb_import_handler", 9, 100, 15000, 172, 13, 171, 171, 171},
      {"cmd_plexa_set_cfg_info_handler", 10, 100, 15000, 162, 13, 161, 161,
       161},
      {"cmd_plexa_merge_account_handler", 11, 100, 10000, 220, 13, 13, 13, 13},
      {"cmd_plexa_adjust_merge_account_handler", 11, 100, 10000, 231, 2, 2, 2,
       2},
  };
  // A handler added to kSyncHandlerSpecs without a row here fails the test at once, so the
  // hand-written table can't fall behind the real one.
  ASSERT_EQ(std::size(rows), std::size(kSyncHandlerSpecs));
  // The key has to be in place before encode_frame seals the command, and it stays set through the
  // loop so that the damaged frame gets as far as its CRC check.
  set_frame_key(kSyncThreadCmdHandlerKey);
  raw_command sealed(105, "\x00\x00"s);
  sealed.set_encrypt(true);
  std::string bad_crc = encode_frame(sealed);
  // A sealed body opens with the plain length at offsets 39 to 42 and the CRC at 43 to 46, so
  // offset 44 changes the CRC and leaves the lengths and the sealed bytes intact.
  bad_crc[44] ^= 1;  // the CRC word

  for (const row& r : rows) {
    SCOPED_TRACE(r.handler);
    const sync_handler_spec* spec = find_sync_handler_spec(r.handler);
    ASSERT_NE(spec, nullptr);
    table_handler h(*spec);
    struct outcome {
      int32_t result;
      std::string frame;
      int32_t code;
    } const outcomes[] = {
        {13, {}, r.timeout_code},
        {14, {}, r.transport_code},
        {0, handler_reply_frame("\x00\x00"s, 0, 106), r.undecodable_code},
        {0, bad_crc, r.crc_code},
        {0, handler_reply_frame("\x00\x07"s), r.status},
        {0, handler_reply_frame("\x00\x00"s), 0},
    };
    // One handler object serves all six outcomes, so each successful send also shows that the
    // outcome before it, failure or not, left the handler free to start again.
    for (const outcome& o : outcomes) {
      ASSERT_TRUE(h.send(5));
      cmd_param* block = posted();
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(recorder_.messages.back().code, r.message);
      EXPECT_EQ(block->kind, r.kind);
      EXPECT_EQ(block->timeout, r.timeout);
      EXPECT_EQ(block->handler, &h);
      EXPECT_EQ(block->command->number(), 5);
      give_back(h, block, o.result, o.frame);
      ASSERT_FALSE(h.reports().empty());
      EXPECT_EQ(h.reports().back().code, o.code)
          << "result " << o.result << " frame " << o.frame.size();
    }
    // Exactly one report per request: an outcome reported twice would pass the checks on back()
    // and is caught only here.
    EXPECT_EQ(h.reports().size(), std::size(outcomes));
  }
}

// Each frame is decoded twice, once directly to check the exception's text and once through a ping
// handler to check the codes. The handler keeps the decode failure in raw, 105 for a CRC mismatch
// and 104 for the others, while code is 121 for them all, as the ping row above has it.
TEST_F(SyncCommandHandler, DecodeFailuresByTextAndCode) {
  // One byte over the inflate limit, and all zeros, so the compressed frame stays small while its
  // contents break the limit.
  const std::string bomb = gzip_of(std::string(kMaxInflatedBody + 1, '\0'));
  // Sixteen bytes pass decryption under the test key, so the rows with a key fail in the checks
  // behind it: a plain length of 17 exceeds the 16 bytes at hand, and a CRC of 0 doesn't match.
  // The five bytes "12345" fail in decryption itself.
  const std::string sealed16 = std::string(16, 'c');
  struct row {
    const char* text;
    std::string frame;
    bool key;
    int32_t code;
  } const rows[] = {
      {"decode buff size error!", handler_reply_frame("").substr(0, 38), false,
       104},
      {"cmd name is not match!", handler_reply_frame("\x00\x00"s, 0, 106),
       false, 104},
      {"len not enough!", handler_reply_frame("\x00\x00"s) + "x", false, 104},
      {"len not enough!", handler_reply_frame("\x00\x00"s).substr(0, 40), false,
       104},
      {"buffer is insufficient to read!", handler_reply_frame("", 2), false,
       104},
      {"decrypt key.size() err!", handler_reply_frame(std::string(8, '\0'), 2),
       false, 104},
      {"decrypt key.size() err!",
       handler_reply_frame(be32(2) + be32(0) + sealed16, 2), false, 104},
      {"decrypt err!", handler_reply_frame(be32(2) + be32(0) + "12345", 2),
       true, 104},
      {"unencrypt_len err!",
       handler_reply_frame(be32(17) + be32(0) + sealed16, 2), true, 104},
      {"crc check err!", handler_reply_frame(be32(2) + be32(0) + sealed16, 2),
       true, 105},
      {"uncompress err!", handler_reply_frame("not a gzip member", 1), false,
       104},
      {"uncompress err!", handler_reply_frame(bomb, 1), false, 104},
      {"buffer is insufficient to read!", handler_reply_frame(""), false, 104},
      {"string length [100] is greater than buffer size[3]! it's illegal!",
       handler_reply_frame("\x00\x00"s + be32(100) + "abc"), false, 104},
  };
  const sync_handler_spec& ping =
      *find_sync_handler_spec("cmd_plexa_ping_handler");
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // The key is global to the frame code, so it is set anew for each row rather than carried over
    // from the row before.
    set_frame_key(r.key ? kSyncThreadCmdHandlerKey : "");
    text_reply reply(105);
    try {
      reply.decode(r.frame.data(), static_cast<uint32_t>(r.frame.size()));
      ADD_FAILURE() << "decoded";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), r.text);
    }
    table_handler h(ping);
    ASSERT_TRUE(h.send(5));
    give_back(h, posted(), 0, r.frame);
    ASSERT_EQ(h.reports().size(), 1u);
    EXPECT_EQ(h.reports()[0].raw, r.code);
    EXPECT_EQ(h.reports()[0].code, 121);
  }
}

TEST_F(SyncCommandHandler, ALateReplyAfterCancelReachesNoReceiver) {
  table_handler h(*find_sync_handler_spec("cmd_plexa_ping_handler"));
  ASSERT_TRUE(h.send(5));
  // The pointer is kept because the test, like the agent, still holds the block after the cancel
  // and must give it back.
  cmd_param* first = posted();
  h.cancel();
  env_.frame().run_until_idle();
  ASSERT_EQ(recorder_.messages.back().code, 101u);
  EXPECT_EQ(recorder_.messages.back().block, first) << "101 names the block";
  EXPECT_FALSE(h.busy());
  give_back(h, first, 0, handler_reply_frame("\x00\x00"s));
  EXPECT_TRUE(h.reports().empty());
  EXPECT_EQ(h.block(), first) << "taken back all the same";

  // Cancelled, started anew, and the cancelled block comes back late: it is
  // freed unread and the new request's outcome is the one reported.
  ASSERT_TRUE(h.send(5));
  cmd_param* second = posted();
  h.cancel();
  ASSERT_TRUE(h.send(5, "new"));
  // The loop delivers both the cancel message and the new request here; the request was posted
  // last, so its block is the one returned.
  cmd_param* third = posted();
  // Had this reply been read, its status 7 would have been reported as 122, so the empty list
  // proves it was ignored. The block is gone after this call and second must not be used again.
  give_back(h, second, 0, handler_reply_frame("\x00\x07"s));
  EXPECT_TRUE(h.reports().empty());
  give_back(h, third, 0, handler_reply_frame("\x00\x00"s + be32(2) + "ok"));
  ASSERT_EQ(h.reports().size(), 1u);
  EXPECT_EQ(h.reports()[0].code, 0);
  EXPECT_EQ(h.reports()[0].text, "ok");
}

TEST_F(SyncCommandHandler, OneRequestAtATime) {
  table_handler h(*find_sync_handler_spec("cmd_plexa_commit_handler"));
  ASSERT_TRUE(h.send(7));
  EXPECT_TRUE(h.busy());
  EXPECT_FALSE(h.send(7)) << "a second start while the first is out";
  cmd_param* block = posted();
  // The refused second send posted nothing: only the first request's message is there.
  EXPECT_EQ(recorder_.messages.size(), 1u);
  // A transport failure ends the request as a reply does, so the handler can send again
  // afterwards.
  give_back(h, block, 14);
  EXPECT_FALSE(h.busy());
  EXPECT_TRUE(h.send(7));
  block = posted();
  ASSERT_NE(block, nullptr);
  give_back(h, block, 13);
  EXPECT_EQ(h.reports().back().code, 53);

  // Without the network command object nothing is sent (and nothing leaks).
  io_thread::set_message_entry(nullptr);
  table_handler idle(*find_sync_handler_spec("cmd_plexa_ping_handler"));
  EXPECT_FALSE(idle.send(5));
  EXPECT_FALSE(idle.busy());
}

}  // namespace

}  // namespace engine
