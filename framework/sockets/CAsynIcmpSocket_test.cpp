#include "framework/sockets/CAsynIcmpSocket.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/sockets/socket_test_util.h"

namespace framework {

namespace {

using socket_test::loopback;
using socket_test::make_op;
using socket_test::recording_sink;
using socket_test::socket_frame;

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts the result. The
// request below sums to 0x1957E, folds to 0x957F and gives 0x6A80.
uint16_t checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2)
    sum += (p[i] << 8) | p[i + 1];
  if (n & 1)
    sum += p[n - 1] << 8;
  while (sum >> 16)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

TEST(IcmpSocketTest, EchoToLoopback) {
  socket_frame f;
  auto sink = platform::make_com_object<recording_sink>(f.manager());
  platform::com_ptr<CAsynIcmpSocket> icmp;
  platform::com_ptr<IAsynIoOperation> wr, rd;
  HRESULT opened = E_FAIL;
  f.run([&] {
    icmp = platform::make_com_object<CAsynIcmpSocket>(f.registry());
    wr = make_op(f.registry(), sink.get(), 16);
    rd = make_op(f.registry(), sink.get(), 1500);
    EXPECT_EQ(icmp->Read(rd.get()), E_UNEXPECTED);
    EXPECT_EQ(icmp->SetTtl(64), E_UNEXPECTED);
    opened = icmp->Open();
  });
  if (FAILED(opened)) {
    f.run([&] {
      icmp.reset();
      wr.reset();
      rd.reset();
    });
    GTEST_SKIP() << "this system allows neither unprivileged ICMP datagram "
                    "sockets (net.ipv4.ping_group_range) nor raw sockets";
  }
  const bool datagram = icmp->is_datagram();
  f.run([&] {
    EXPECT_EQ(icmp->Open(), E_UNEXPECTED);
    EXPECT_EQ(icmp->SetTtl(64), S_OK);
    uint8_t* b = nullptr;
    wr->GetBuffer(&b, nullptr);
    const uint8_t echo[16] = {8,   0,   0,   0,   0x12, 0x34, 0,   1,
                              'z', 'e', 'm', 'b', 'r',  'a',  '!', '!'};
    std::memcpy(b, echo, sizeof(echo));
    uint16_t sum = checksum(b, 16);
    b[2] = static_cast<uint8_t>(sum >> 8);
    b[3] = static_cast<uint8_t>(sum);
    wr->SetAddress(loopback(), 0);
    EXPECT_EQ(icmp->Write(wr.get()), S_OK);
    EXPECT_EQ(icmp->Read(rd.get()), S_OK);
  });
  // Reads until the echo reply arrives (a raw socket also sees the request
  // itself come in on the loopback interface).
  bool replied = false;
  // Looks at entries 1 to 7 at most and passes over completions that are not the read's.
  for (size_t seen = 1; seen < 8 && !replied; ++seen) {
    ASSERT_TRUE(sink->wait_for(seen + 1));
    auto c = sink->seen()[seen];
    if (c.op != rd.get())
      continue;
    ASSERT_EQ(c.error, 0);
    f.run([&] {
      uint8_t* b = nullptr;
      rd->GetBuffer(&b, nullptr);
      // The low four bits of an IP header's first byte give its length in 32-bit words: 0x45 means
      // 5 * 4 = 20 bytes to skip.
      size_t skip = datagram ? 0 : (b[0] & 0x0F) * 4u;
      ASSERT_GE(c.bytes, skip + 16);
      const uint8_t* m = b + skip;
      // Type 0 is an echo reply, type 8 the request. The identifier is not compared, because a
      // datagram socket has it replaced; the payload after the 8-byte header identifies the
      // message.
      if (m[0] == 0 && std::memcmp(m + 8, "zembra!!", 8) == 0) {
        replied = true;
        uint32_t from = 0;
        uint16_t port = 0;
        rd->GetAddress(&from, &port);
        EXPECT_EQ(from, loopback());
      } else {
        EXPECT_EQ(icmp->Read(rd.get()), S_OK);
      }
    });
  }
  EXPECT_TRUE(replied);
  f.run([&] {
    EXPECT_EQ(icmp->Close(), S_OK);
    EXPECT_EQ(icmp->Close(), E_UNEXPECTED);
    icmp.reset();
    wr.reset();
    rd.reset();
  });
}

}  // namespace

}  // namespace framework
