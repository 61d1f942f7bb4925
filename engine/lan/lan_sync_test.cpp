/*
 * Checks the byte layout of the LAN sync commands, the fallbacks of the setting readers and what
 * the manager really sends. The fixture installs a settings reader and a user id first, because
 * the command headers take their release id and user id from there. The codec tests then work in
 * memory, while the manager tests send over UDP to a socket of their own and read what arrives.
 * Expected datagrams are built from lan_sync_header plus the body bytes, numbers high byte first.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/cmd/cmd_stream.h"
#include "common/dll_factory/setting.h"
#include "common/udp_channel/udp_test_util.h"
#include "engine/lan/lan_bytes_test_util.h"
#include "engine/lan/lan_setting_reader.h"
#include "engine/lan/lan_sync_cmd.h"
#include "engine/lan/lan_sync_manager.h"
#include "engine/test/neutral_lan_sync_links.h"
#include "tests/kit/fake_settings.h"

namespace engine {

namespace {

using lan_test::bytes;
using lan_test::operator+;

// A socket of the test's own on 127.0.0.1 that the manager sends to.
using listener = frame_client::udp_test::raw_socket;

class LanSync : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    // The bytes of both ids differ from one another, so a swapped or shifted byte shows in the
    // comparisons.
    settings_->set_number("env", "product_release_id", 0x01020304);
    dll_factory::setting::Create(settings_.get());
    set_lan_sync_user_id(0x1122334455667788ULL);
  }
  void TearDown() override {
    // Two tests have already called Destroy in their body, so for them it runs a second time here.
    dll_factory::setting::Destroy();
    set_lan_sync_user_id(0);
  }

  // Kept so that tests can change settings after Create; it is released after TearDown, once the
  // reader is destroyed.
  platform::com_ptr<test_kit::fake_settings> settings_;
};

// Header bytes for the settings above: flag 1, the type, reserved 0, release
// id 01020304, user id 1122334455667788, then the body length.
bytes lan_sync_header(uint8_t type, uint32_t body_length) {
  // 19 bytes: 1 + 1 + 1 + 4 + 8 + 4. The total sizes below are this plus the body; a body length
  // of 62 goes out as 00 00 00 3E.
  return {0x01,
          type,
          0x00,
          0x01,
          0x02,
          0x03,
          0x04,
          0x11,
          0x22,
          0x33,
          0x44,
          0x55,
          0x66,
          0x77,
          0x88,
          static_cast<uint8_t>(body_length >> 24),
          static_cast<uint8_t>(body_length >> 16),
          static_cast<uint8_t>(body_length >> 8),
          static_cast<uint8_t>(body_length)};
}

bytes encoded(lan_sync_cmd& command) {
  std::string text;
  command.encode_string(text);
  return bytes(text.begin(), text.end());
}

TEST_F(LanSync, CommandsEncodeToTheirByteLayout) {
  lan_sync_keepalive keepalive;
  EXPECT_EQ("lan_sync_keepalive", keepalive.name());
  keepalive.udp_port = 0x4E21;
  keepalive.http_port = 5630;  // 0x15FE
  keepalive.user_id_text = "1234567";
  // Body 15 = 2 (UDP port) + 2 (HTTP port) + 4 (text length) + 7 (text); with the header that
  // makes 34.
  EXPECT_EQ(
      (lan_sync_header(1, 15) + bytes{0x4E, 0x21, 0x15, 0xFE, 0, 0, 0, 7} +
       std::string("1234567")),
      encoded(keepalive));
  EXPECT_EQ(34u, keepalive.total_size());

  lan_sync_search_resp answer;
  EXPECT_EQ("lan_sync_seach_resp", answer.name());
  answer.http_port = 5630;
  answer.content_id = "abcde";
  // Body 11 = 2 + 4 + 5: the answer carries the HTTP port but no UDP port.
  EXPECT_EQ(
      (lan_sync_header(102, 11) + bytes{0x15, 0xFE, 0, 0, 0, 5} + "abcde"),
      encoded(answer));
  EXPECT_EQ(30u, answer.total_size());

  lan_sync_search search;
  EXPECT_EQ("lan_sync_seach", search.name());
  search.udp_port = 17077;  // 0x42B5
  search.content_id = "0123456789abcdef0123456789abcdef01234567";
  search.nsid = 0x0A0B0C0D0E0F1011ULL;
  // Body 62 = 2 + 4 + 40 + 8 + 8. The eight zero bytes before the nsid are reserved_id, which
  // stays unset here and is read back as 0 below.
  EXPECT_EQ((lan_sync_header(2, 62) + bytes{0x42, 0xB5, 0, 0, 0, 40} +
             std::string("0123456789abcdef0123456789abcdef01234567") +
             bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                   0x10, 0x11}),
            encoded(search));
  EXPECT_EQ(81u, search.total_size());
  const bytes search_bytes = encoded(search);
  lan_sync_search back;
  ASSERT_TRUE(back.decode(reinterpret_cast<const char*>(search_bytes.data()),
                          static_cast<uint32_t>(search_bytes.size())));
  EXPECT_EQ(17077, back.udp_port);
  EXPECT_EQ(search.content_id, back.content_id);
  EXPECT_EQ(0u, back.reserved_id);
  EXPECT_EQ(0x0A0B0C0D0E0F1011ULL, back.nsid);
  EXPECT_EQ(0x1122334455667788ULL, back.user_id());

  // Without a settings reader the release id is 0.
  dll_factory::setting::Destroy();
  lan_sync_search_resp bare;
  EXPECT_EQ(0u, bare.product_release_id());
  // The user id comes from set_lan_sync_user_id and not from the settings, so it outlives Destroy.
  EXPECT_EQ(0x1122334455667788ULL, bare.user_id());
}

TEST_F(LanSync, EncodeFailsForSmallBuffersAndDecodeChecksEveryLength) {
  lan_sync_keepalive keepalive;
  keepalive.user_id_text = "42";
  char buffer[64];
  // One byte short of the header alone.
  uint32_t length = 18;
  EXPECT_THROW(keepalive.encode(buffer, length), p2p_cmd_exception);
  length = 19 + 9;  // the body needs 10
  // The header fits into these 28 bytes, but the body is 2 + 2 + 4 + 2, so 29 is the least that
  // works.
  EXPECT_THROW(keepalive.encode(buffer, length), p2p_cmd_exception);

  // The valid datagram most rows below are cut or changed from; decoding it first shows that a row
  // fails through its own change.
  const bytes good = lan_sync_header(1, 10) + bytes{0, 1, 0, 2, 0, 0, 0, 2} +
                     std::string("42");
  lan_sync_keepalive back;
  ASSERT_TRUE(back.decode(reinterpret_cast<const char*>(good.data()),
                          static_cast<uint32_t>(good.size())));
  EXPECT_EQ(1, back.udp_port);
  EXPECT_EQ(2, back.http_port);
  EXPECT_EQ("42", back.user_id_text);

  struct row {
    const char* what;
    bytes data;
    const char* message;  // null: a length-checked string read
  };
  bytes long_text = good;
  // Byte 26 is the last of the four text length bytes: 19 for the header, 4 for the ports, 3 more
  // length bytes. The text now claims 127 bytes where 2 follow, while the announced body length
  // still matches, so only the string read can fail.
  long_text[26] = 0x7F;  // the string claims more than the datagram holds
  // In the last two rows the header and the datagram agree on the length, and only reading the
  // fields finds the mismatch: 3 bytes hold one port and half of the next, and 11 bytes leave the
  // x over after 2 + 2 + 4 + 2.
  const row rows[] = {
      {"shorter than a header", bytes(good.begin(), good.begin() + 18),
       "decode buff size error!"},
      {"another command's type", lan_sync_header(102, 10) + bytes(10, 0),
       "cmd name is not match!"},
      {"a byte more than announced", good + std::string("x"),
       "len not enough!"},
      {"a byte less than announced", bytes(good.begin(), good.end() - 1),
       "len not enough!"},
      {"a string longer than the body", long_text, nullptr},
      {"a body too short for its fields",
       lan_sync_header(1, 3) + bytes{0, 1, 0},
       "buffer is insufficient to read!"},
      {"a body longer than its fields",
       lan_sync_header(1, 11) + bytes{0, 1, 0, 2, 0, 0, 0, 2} +
           std::string("42x"),
       "len not enough!"},
  };
  // The kind of exception is checked too: a p2p_cmd_exception fails a row without a message, and
  // another runtime_error fails a row that has one.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    lan_sync_keepalive target;
    try {
      target.decode(reinterpret_cast<const char*>(r.data.data()),
                    static_cast<uint32_t>(r.data.size()));
      ADD_FAILURE() << "decoded";
    } catch (const p2p_cmd_exception& e) {
      ASSERT_NE(nullptr, r.message) << e.what();
      EXPECT_STREQ(r.message, e.what());
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(nullptr, r.message) << e.what();
    }
  }
}

TEST_F(LanSync, SettingReadersFallBackToTheDefault) {
  settings_->set_text("plexa", "multicast_host", "239.1.2.3");
  // Wider than 32 bits: get_number returns the low 32 bits of 0x100004E21, which are 0x4E21.
  settings_->set_number("plexa", "multicast_group_port", 0x100004E21LL);
  EXPECT_EQ("239.1.2.3",
            lan_setting_reader::get_string("plexa", "multicast_host", "x"));
  EXPECT_EQ("x", lan_setting_reader::get_string("plexa", "absent", "x"));
  EXPECT_EQ(0x4E21u,
            lan_setting_reader::get_number("plexa", "multicast_group_port", 7));
  EXPECT_EQ(7u, lan_setting_reader::get_number("plexa", "absent", 7));

  frame_client::udp_start_settings s =
      lan_sync_manager::read_multicast_settings();
  EXPECT_EQ("239.1.2.3", s.peer_address);
  EXPECT_EQ(0x4E21, s.peer_port);
  // The local port does not follow the setting: it stays 17077 while the peer port is 0x4E21
  // (20001).
  EXPECT_EQ(17077, s.local_port);
  EXPECT_EQ(frame_client::udp_socket::mode_multicast, s.mode);

  dll_factory::setting::Destroy();
  EXPECT_EQ("x",
            lan_setting_reader::get_string("plexa", "multicast_host", "x"));
  EXPECT_EQ(7u,
            lan_setting_reader::get_number("plexa", "multicast_group_port", 7));
  s = lan_sync_manager::read_multicast_settings();
  EXPECT_EQ("237.0.0.7", s.peer_address);
  EXPECT_EQ(17077, s.peer_port);
  EXPECT_EQ(17077, s.local_port);
}

TEST_F(LanSync, KeepaliveCarriesTheBoundPortOrZeroWithoutASocket) {
  listener peer;
  engine_test::neutral_lan_sync_links links;
  lan_sync_manager manager(&links);
  manager.set_http_port(5630);
  // No socket yet: queued with port 0, sent once the channel starts.
  manager.send_keepalive();

  frame_client::udp_start_settings to_peer;
  to_peer.mode = frame_client::udp_socket::mode_unicast;
  to_peer.peer_address = "127.0.0.1";
  to_peer.peer_port = peer.port();
  ASSERT_TRUE(manager.transmitter().start(to_peer));
  const uint16_t bound = manager.transmitter().local_port();
  ASSERT_NE(0, bound);

  // The account's id is not announced: the text is empty.
  bytes got;
  ASSERT_TRUE(peer.receive(&got));
  // Port 0 arrives although the socket is bound by now, so the body was fixed when the keepalive
  // was queued. Its length is 2 + 2 + 4 + 0 = 8.
  EXPECT_EQ((lan_sync_header(1, 8) + bytes{0, 0, 0x15, 0xFE, 0, 0, 0, 0}), got);

  manager.send_keepalive();
  ASSERT_TRUE(peer.receive(&got));
  EXPECT_EQ((lan_sync_header(1, 8) + bytes{static_cast<uint8_t>(bound >> 8),
                                           static_cast<uint8_t>(bound), 0x15,
                                           0xFE, 0, 0, 0, 0}),
            got);
}

TEST_F(LanSync, SearchAnswerTooLongForItsDatagramIsNotSent) {
  listener peer;
  engine_test::neutral_lan_sync_links links;
  lan_sync_manager manager(&links);
  manager.set_http_port(5630);
  frame_client::udp_start_settings plain;
  ASSERT_TRUE(manager.transmitter().start(plain));

  // 19 + 6 + 1475 = 1500 bytes fit; one more does not.
  manager.send_search_resp(std::string(1476, 'c'), "127.0.0.1", peer.port());
  manager.send_search_resp("abcde", "not-an-address", peer.port());
  manager.send_search_resp(std::string(1475, 'c'), "127.0.0.1", peer.port());
  manager.send_search_resp("abcde", "127.0.0.1", peer.port());

  bytes got;
  // The third call's answer arrives first: had the 1501-byte one gone out, it would be read here.
  // The fourth follows, so an answer that cannot be sent does not hold up later ones.
  ASSERT_TRUE(peer.receive(&got));
  ASSERT_EQ(1500u, got.size());
  lan_sync_search_resp answer;
  ASSERT_TRUE(answer.decode(reinterpret_cast<const char*>(got.data()), 1500));
  EXPECT_EQ(std::string(1475, 'c'), answer.content_id);
  EXPECT_EQ(5630, answer.http_port);
  ASSERT_TRUE(peer.receive(&got));
  EXPECT_EQ(
      (lan_sync_header(102, 11) + bytes{0x15, 0xFE, 0, 0, 0, 5} + "abcde"),
      got);
}

}  // namespace

}  // namespace engine
