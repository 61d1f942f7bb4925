#include "common/udp_channel/udp_transmitter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/dll_factory/setting.h"
#include "common/udp_channel/udp_setting.h"
#include "common/udp_channel/udp_test_util.h"
#include "tests/kit/fake_settings.h"

namespace frame_client {

namespace {

using bytes = std::vector<uint8_t>;
constexpr auto kWait = std::chrono::seconds(5);

bytes text_bytes(const std::string& s) {
  return bytes(s.begin(), s.end());
}

struct received {
  uint32_t type;
  bytes data;
  std::string address;
  uint16_t port;
};

// Records what the channel delivers; throws for datagrams starting "!".
class recorder : public udp_transmitter_handler {
 public:
  int on_recv(uint32_t type,
              const char* data,
              uint32_t length,
              const std::string& address,
              const uint16_t* port) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      items_.push_back({type, bytes(data, data + length), address, *port});
    }
    changed_.notify_all();
    if (data[0] == '!')
      throw std::runtime_error("receiver failure");
    return 0;
  }

  // Waits until `count` datagrams arrived; false after the bounded wait.
  bool wait_for(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kWait,
                             [&] { return items_.size() >= count; });
  }
  std::vector<received> items() {
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<received> items_;
};

using udp_test::raw_socket;

// True when the port can be bound on every address right now.
bool port_is_free(uint16_t port) {
  raw_socket probe(port, true);
  return probe.bound();
}

class UdpChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    settings_->set_number("plexa", "multicast_loopback", 1);
    dll_factory::setting::Create(settings_.get());
    load_p2p_traversal_config();
  }
  void TearDown() override {
    dll_factory::setting::Destroy();
    load_p2p_traversal_config();  // back to the defaults
  }

  static udp_start_settings plain() { return {}; }
  static udp_start_settings unicast_to(uint16_t port) {
    udp_start_settings s;
    s.mode = udp_socket::mode_unicast;
    s.peer_address = "127.0.0.1";
    s.peer_port = port;
    return s;
  }

  platform::com_ptr<test_kit::fake_settings> settings_;
};

TEST_F(UdpChannel, TwoChannelsExchangePlainAndScrambledDatagrams) {
  recorder got_a, got_b;
  udp_transmitter a(&got_a), b(&got_b);
  ASSERT_TRUE(a.start(plain()));
  ASSERT_NE(0, a.local_port());
  ASSERT_TRUE(b.start(unicast_to(a.local_port())));

  const bytes one = text_bytes("p-plain to peer");
  const bytes two = text_bytes("q-scrambled to peer");
  const bytes three = text_bytes("r-scrambled by address");
  bytes largest(udp_transmitter::kMaxScrambledPayload, 'z');
  auto size = [](const bytes& b) { return static_cast<uint32_t>(b.size()); };
  EXPECT_EQ(15, b.send_to_peer(one.data(), size(one), 0));
  EXPECT_EQ(19, b.send_to_peer(two.data(), size(two), 2));
  EXPECT_EQ(
      22, a.send_to("127.0.0.1", b.local_port(), three.data(), size(three), 1));
  EXPECT_EQ(1490,
            a.send_to("127.0.0.1", b.local_port(), largest.data(), 1490, 3));

  ASSERT_TRUE(got_a.wait_for(2));
  ASSERT_TRUE(got_b.wait_for(2));
  const auto at_a = got_a.items();
  ASSERT_EQ(2u, at_a.size());
  EXPECT_EQ(one, at_a[0].data);
  EXPECT_EQ(two, at_a[1].data);
  EXPECT_EQ(uint32_t{'-'}, at_a[0].type);
  EXPECT_EQ("127.0.0.1", at_a[0].address);
  EXPECT_EQ(b.local_port(), at_a[0].port);
  const auto at_b = got_b.items();
  ASSERT_EQ(2u, at_b.size());
  EXPECT_EQ(three, at_b[0].data);
  EXPECT_EQ(largest, at_b[1].data);
  EXPECT_EQ(a.local_port(), at_b[1].port);

  b.stop();
  a.stop();
  EXPECT_EQ(0, a.local_port());
}

TEST_F(UdpChannel, ScrambledDatagramsCarryTheHeaderOnTheWire) {
  recorder unused;
  udp_transmitter channel(&unused);
  ASSERT_TRUE(channel.start(plain()));
  raw_socket peer;
  const bytes payload = text_bytes("seen on the wire");
  for (uint32_t algorithm : {0u, 1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(algorithm);
    ASSERT_EQ(16, channel.send_to("127.0.0.1", peer.port(), payload.data(), 16,
                                  algorithm));
    bytes wire;
    ASSERT_TRUE(peer.receive(&wire));
    if (algorithm < 1 || algorithm > 3) {
      EXPECT_EQ(payload, wire);  // 9 and 0 both send plain
      continue;
    }
    ASSERT_TRUE(wire.size() == 25 || wire.size() == 26);
    EXPECT_EQ(algorithm, uint32_t{wire[0]} >> 5);
    bytes plain_text(wire.size());
    uint32_t length = 0;
    EXPECT_EQ(
        static_cast<int>(algorithm),
        decrypt_packet(wire.data(), static_cast<uint32_t>(wire.size()),
                       plain_text.data(),
                       static_cast<uint32_t>(plain_text.size()), &length));
    plain_text.resize(length);
    EXPECT_EQ(payload, plain_text);
  }
}

TEST_F(UdpChannel, ReceivedDatagramsAreCheckedBeforeDelivery) {
  recorder got;
  udp_transmitter channel(&got);
  ASSERT_TRUE(channel.start(plain()));
  raw_socket sender;

  const bytes hand_scrambled = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x44, 0xCB, 0x3D, 0x1E, 0x1F};
  bytes bad_check = hand_scrambled;
  bad_check[8] ^= 0x01;
  // A valid header before a single byte: nothing left worth delivering.
  const bytes one_byte_payload = {0x20, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x44, 0xCB, 0x3D};
  const bytes eight = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44};
  const bytes top_bit = {0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xCB};

  struct row {
    const char* what;
    bytes sent;
    bool delivered;
    bytes expected;
  };
  const row rows[] = {
      {"one byte is not delivered", {'x'}, false, {}},
      {"8 bytes are never unscrambled", eight, true, eight},
      {"a set top bit leaves 9 bytes plain", top_bit, true, top_bit},
      {"a valid header is unscrambled", hand_scrambled, true,
       text_bytes("ABC")},
      {"a failed check delivers the datagram whole", bad_check, true,
       bad_check},
      {"one byte after the header is not delivered",
       one_byte_payload,
       false,
       {}},
      {"a receiver's exception does not end the channel", text_bytes("!!"),
       true, text_bytes("!!")},
      {"the channel still delivers afterwards", text_bytes("end"), true,
       text_bytes("end")},
  };
  size_t expected_count = 0;
  for (const auto& r : rows) {
    sender.send_to(channel.local_port(), r.sent);
    expected_count += r.delivered;
  }
  ASSERT_TRUE(got.wait_for(expected_count));
  const auto items = got.items();
  ASSERT_EQ(expected_count, items.size());
  size_t i = 0;
  for (const auto& r : rows) {
    if (!r.delivered)
      continue;
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.expected, items[i].data);
    EXPECT_EQ(uint32_t{r.expected[1]}, items[i].type);
    EXPECT_EQ(sender.port(), items[i].port);
    ++i;
  }
}

TEST_F(UdpChannel, DatagramsLongerThanTheReceiveBufferAreDropped) {
  settings_->set_number("peer_download", "P2P_DEFAULT_DATA_PACKET_LENGTH", 64);
  load_p2p_traversal_config();
  ASSERT_EQ(512u, udp_receive_buffer_size());
  recorder got;
  udp_transmitter channel(&got);
  ASSERT_TRUE(channel.start(plain()));
  raw_socket sender;
  sender.send_to(channel.local_port(), bytes(513, 'L'));
  sender.send_to(channel.local_port(), bytes(512, 'F'));
  ASSERT_TRUE(got.wait_for(1));
  const auto items = got.items();
  ASSERT_EQ(1u, items.size());
  EXPECT_EQ(bytes(512, 'F'), items[0].data);
}

TEST_F(UdpChannel, RefusesWhatCannotBeSent) {
  recorder unused;
  udp_transmitter channel(&unused);
  const bytes payload(udp_transmitter::kMaxPayload + 1, 'x');
  for (const char* address :
       {"", "localhost", "127.1", "1.2.3", "256.0.0.1", "1.2.3.4 "}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(-1, channel.send_to(address, 4000, payload.data(), 4, 0));
  }
  EXPECT_EQ(-1, channel.send_to_peer(payload.data(), 1491, 1));
  EXPECT_EQ(-1, channel.send_to_peer(payload.data(),
                                     udp_transmitter::kMaxPayload + 1, 0));
  EXPECT_EQ(1491, channel.send_to_peer(payload.data(), 1491, 0));
}

TEST_F(UdpChannel, ADatagramForAMissingPeerDoesNotHoldUpTheQueue) {
  recorder unused;
  udp_transmitter channel(&unused);
  ASSERT_TRUE(channel.start(plain()));  // mode 0: no peer
  raw_socket peer;
  const bytes first = text_bytes("to nobody"), second = text_bytes("after");
  EXPECT_EQ(9, channel.send_to_peer(first.data(), 9, 0));
  EXPECT_EQ(5, channel.send_to("127.0.0.1", peer.port(), second.data(), 5, 0));
  bytes wire;
  ASSERT_TRUE(peer.receive(&wire));
  EXPECT_EQ(second, wire);
}

TEST_F(UdpChannel, StartRefusesBadSettingsAndASecondStart) {
  recorder unused;
  udp_transmitter channel(&unused);
  udp_start_settings no_peer;
  no_peer.mode = udp_socket::mode_unicast;
  udp_start_settings not_an_address = unicast_to(4000);
  not_an_address.peer_address = "peer.example";
  udp_start_settings no_group;
  no_group.mode = udp_socket::mode_multicast;
  udp_start_settings unknown_mode;
  unknown_mode.mode = 3;
  for (const auto* s : {&no_peer, &not_an_address, &no_group, &unknown_mode}) {
    EXPECT_FALSE(channel.start(*s));
    EXPECT_FALSE(channel.started());
    EXPECT_EQ(0, channel.local_port());
  }
  ASSERT_TRUE(channel.start(plain()));
  EXPECT_FALSE(channel.start(plain()));
  EXPECT_TRUE(channel.started());
  // Destroyed running: the destructor stops it.
}

TEST(UdpSocketBind, NextPortWrapsWithinTheRange) {
  struct row {
    uint16_t port, next;
  };
  const row rows[] = {{2001, 2002},  {17077, 17078}, {59998, 59999},
                      {59999, 2001}, {65535, 2001},  {1000, 2001}};
  for (const auto& r : rows)
    EXPECT_EQ(r.next, udp_socket::next_bind_port(r.port)) << r.port;
}

// One test, so that no other test of this program holds these ports at the
// same time.
TEST(UdpSocketBind, ATakenPortMovesOnWrapsAndGivesUpAfterTenAttempts) {
  platform::event stop(platform::event::manual_reset);
  {
    // 59999 taken moves on to 2001.
    raw_socket holder(59999, true);
    if (!port_is_free(2001))
      GTEST_SKIP() << "port 2001 is in use on this machine";
    udp_socket wrapped(&stop, 59999, udp_socket::mode_plain);
    ASSERT_EQ(0, wrapped.open());
    EXPECT_EQ(2001, wrapped.local_port());
  }
  {
    // A taken port moves on to the next one.
    raw_socket taken(0, true);
    const uint16_t next = udp_socket::next_bind_port(taken.port());
    if (!port_is_free(next))
      GTEST_SKIP() << "port " << next << " is in use on this machine";
    udp_socket moved(&stop, taken.port(), udp_socket::mode_plain);
    ASSERT_EQ(0, moved.open());
    EXPECT_EQ(next, moved.local_port());
  }
  {
    // Port 0 takes what the system gives.
    udp_socket any(&stop, 0, udp_socket::mode_plain);
    ASSERT_EQ(0, any.open());
    EXPECT_NE(0, any.local_port());
    EXPECT_EQ("0.0.0.0", any.local_address());
  }
  // 59995-59999 then 2001-2005: ten attempts, each on a taken port (held
  // here, or by someone else, which takes it as well).
  std::vector<std::unique_ptr<raw_socket>> holders;
  for (uint16_t port :
       {59995, 59996, 59997, 59998, 59999, 2001, 2002, 2003, 2004, 2005, 2006})
    holders.push_back(std::make_unique<raw_socket>(port, true));
  udp_socket socket(&stop, 59995, udp_socket::mode_plain);
  EXPECT_EQ(-1, socket.open());
  EXPECT_FALSE(socket.is_open());
  // The eleventh port is never tried: freeing it changes nothing.
  holders[10].reset();
  EXPECT_EQ(-1, socket.open());
  // Freeing the tenth lets the last attempt through.
  holders[9].reset();
  if (!port_is_free(2005))
    GTEST_SKIP() << "port 2005 is in use on this machine";
  EXPECT_EQ(0, socket.open());
  EXPECT_EQ(2005, socket.local_port());
}

TEST(UdpSettings, ReadOnceWithDefaultsAndLow32Bits) {
  load_p2p_traversal_config();  // no settings reader: the defaults
  EXPECT_EQ(65536u, p2p_default_send_recv_space());
  EXPECT_EQ(1024u, p2p_default_data_packet_length());
  EXPECT_EQ(100u, udp_socket_portal_recv_packet_num_each_time());
  EXPECT_EQ(5000u, udp_socket_portal_send_packet_num_each_time());
  EXPECT_EQ(8192u, udp_receive_buffer_size());

  auto fake = platform::make_com_object<test_kit::fake_settings>();
  fake->set_number("peer_download", "P2P_DEFAULT_SEND_RECV_SPACE",
                   0x100020000LL);
  fake->set_number("peer_download",
                   "UDP_SOCKET_PORTAL_RECV_PACKET_NUM_EACH_TIME", 7);
  fake->set_number("peer_download", "P2P_DEFAULT_DATA_PACKET_LENGTH",
                   0x20000000LL);  // eight times that overflows 32 bits
  fake->set_number("plexa", "UDP_SOCKET_PORTAL_SEND_PACKET_NUM_EACH_TIME", 1);
  dll_factory::setting::Create(fake.get());
  load_p2p_traversal_config();
  EXPECT_EQ(0x20000u, p2p_default_send_recv_space());
  EXPECT_EQ(7u, udp_socket_portal_recv_packet_num_each_time());
  EXPECT_EQ(5000u, udp_socket_portal_send_packet_num_each_time());
  EXPECT_EQ(65536u, udp_receive_buffer_size());
  dll_factory::setting::Destroy();
  load_p2p_traversal_config();
  EXPECT_EQ(65536u, p2p_default_send_recv_space());
}

// Multicast stays on this machine: the group is joined on the loopback
// interface only, sent through it with TTL 0, and looped back.
bool loopback_multicast_works(std::string* why) {
  raw_socket receiver(0, true);
  ip_mreqn join{};
  ::inet_pton(AF_INET, "237.0.0.7", &join.imr_multiaddr);
  join.imr_address.s_addr = htonl(INADDR_LOOPBACK);
  if (::setsockopt(receiver.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join,
                   sizeof(join)) != 0) {
    *why = "joining a group on the loopback interface is refused";
    return false;
  }
  raw_socket sender;
  in_addr out{};
  out.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char ttl = 0, loop = 1;
  ::setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
  ::setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
  ::setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(receiver.port());
  ::inet_pton(AF_INET, "237.0.0.7", &to.sin_addr);
  if (::sendto(sender.fd(), "probe", 5, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to)) != 5) {
    *why = "multicast cannot be sent through the loopback interface";
    return false;
  }
  bytes got;
  if (!receiver.receive(&got)) {
    *why = "multicast is not looped back on the loopback interface";
    return false;
  }
  return true;
}

TEST_F(UdpChannel, MulticastOnTheLoopbackInterface) {
  std::string why;
  if (!loopback_multicast_works(&why))
    GTEST_SKIP() << "multicast on loopback unavailable here: " << why;
  udp_start_settings s;
  s.mode = udp_socket::mode_multicast;
  s.peer_address = "237.0.0.7";
  s.multicast_interface = htonl(INADDR_LOOPBACK);
  s.multicast_ttl = 0;

  // The member binds any free port; the sender's group port is that port.
  recorder got_member, got_sender;
  udp_transmitter member(&got_member), sender(&got_sender);
  s.peer_port = 17077;
  ASSERT_TRUE(member.start(s));
  s.peer_port = member.local_port();
  ASSERT_TRUE(sender.start(s));

  const bytes hello = text_bytes("m-hello group");
  ASSERT_EQ(13, sender.send_to_peer(hello.data(), 13, 1));
  ASSERT_TRUE(got_member.wait_for(1));
  EXPECT_EQ(hello, got_member.items()[0].data);
  EXPECT_EQ(sender.local_port(), got_member.items()[0].port);
}

}  // namespace

}  // namespace frame_client
