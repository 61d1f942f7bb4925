// Real echoes of 127.0.0.1 through each kind of ICMP socket the system
// allows, and the echo's refusals and stop. Each kind is tried in a network
// namespace of the test's own (made on a thread of its own; needs root),
// with its loopback up and net.ipv4.ping_group_range set for that kind:
// widened, the probe takes a datagram socket; left closed, a raw one. Where
// no namespace can be made, the kind the machine itself allows is tried and
// the other is skipped with the reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "cloudtally/basic_ping.h"
#include "cloudtally/icmp_echo.h"
#include "common/dll_factory/setting.h"
#include "platform/com/object.h"
#include "platform/error/win32_error.h"
#include "tests/kit/eventually.h"
#include "tests/kit/fake_settings.h"

namespace cloudtally {

namespace {

bool loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ifreq r{};
  std::strcpy(r.ifr_name, "lo");
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
  ::close(fd);
  return ok;
}

bool write_ping_group_range(const char* range) {
  const int fd =
      ::open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::write(fd, range, std::strlen(range)) ==
                  static_cast<ssize_t>(std::strlen(range));
  ::close(fd);
  return ok;
}

// Runs `body` on a new thread inside a new network namespace whose ping
// group range lets every group open datagram sockets (`datagrams`) or none.
// False, with the reason, when the namespace cannot be made.
bool in_own_namespace(bool datagrams,
                      const std::function<void()>& body,
                      std::string* why) {
  bool made = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      *why = std::string("no network namespace: ") + std::strerror(errno);
      return;
    }
    if (!loopback_up() ||
        !write_ping_group_range(datagrams ? "0 2147483647" : "1 0")) {
      *why = "cannot set up the namespace's loopback or ping group range";
      return;
    }
    made = true;
    body();
  });
  t.join();
  return made;
}

class BasicPing : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    settings_->set_number("cloudtally", "probe_private", 1);
    dll_factory::setting::Create(settings_.get());
  }
  void TearDown() override {
    FreeIcmpFunctions();
    dll_factory::setting::Destroy();
  }

  // One echo of 127.0.0.1 by a fresh probe in this thread's namespace.
  void echo_loopback(bool expect_raw) {
    LoadIcmpFunctions();
    EXPECT_EQ(icmp_available(), !expect_raw);
    basic_ping probe;
    ASSERT_TRUE(probe.Init(&stop_)) << probe.last_error();
    EXPECT_EQ(probe.raw_mode(), expect_raw);
    for (int ttl : {0, 5}) {
      SCOPED_TRACE(ttl);
      EXPECT_EQ(
          probe.Echo("127.0.0.1", static_cast<int>(test_kit::kWaitMs), ttl), 1);
      EXPECT_EQ(probe.reply_address(), "127.0.0.1");
      // A raw echo reports no time when the answer took a second or more.
      EXPECT_GE(probe.rtt_ms(), expect_raw ? -1 : 0);
    }
  }

  platform::event stop_{platform::event::manual_reset};
  platform::com_ptr<test_kit::fake_settings> settings_;
};

TEST_F(BasicPing, EchoOfLoopbackThroughADatagramSocket) {
  std::string why;
  if (!in_own_namespace(
          true, [&] { echo_loopback(false); }, &why)) {
    if (!platform::net::icmp_socket::datagram_allowed())
      GTEST_SKIP() << why << "; this system allows no datagram socket";
    echo_loopback(false);
  }
}

TEST_F(BasicPing, EchoOfLoopbackThroughARawSocket) {
  std::string why;
  if (!in_own_namespace(
          false, [&] { echo_loopback(true); }, &why)) {
    platform::net::icmp_socket raw;
    int32_t error = 0;
    if (platform::net::icmp_socket::datagram_allowed() ||
        !raw.open(platform::net::icmp_socket::raw, &error))
      GTEST_SKIP() << why << "; no raw socket is used here (not root, or "
                   << "datagram sockets are allowed)";
    echo_loopback(true);
  }
}

// The checks before anything is sent, and the stop, in whichever mode the
// machine allows.
TEST_F(BasicPing, RefusalsAndStop) {
  LoadIcmpFunctions();
  basic_ping probe;
  if (!probe.Init(&stop_))
    GTEST_SKIP() << "neither a datagram nor a raw ICMP socket can be opened";
  EXPECT_FALSE(basic_ping().Init(nullptr));

  ASSERT_EQ(probe.Echo("127.0.0.1", 10000, 0), 1);
  const std::string answered = probe.reply_address();
  struct row {
    const char* address;
    bool private_allowed;
    int32_t error;
  } rows[] = {
      {"255.255.255.255", true, platform::kWsaEacces},
      {"224.0.0.1", true, platform::kWsaEacces},
      {"0.0.0.0", true, platform::kWsaEacces},
      {"127.0.0.1", false, platform::kWsaEacces},
      {"10.0.0.1", false, platform::kWsaEacces},
      {"localhost", true, platform::kWsaEinval},
      {"127.1", true, platform::kWsaEinval},
      {"", true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.address);
    settings_->set_number("cloudtally", "probe_private", r.private_allowed);
    const uint16_t sequence = probe.sequence();
    EXPECT_EQ(probe.Echo(r.address, 10000, 0), 0);
    if (r.error) {
      EXPECT_EQ(probe.last_error(), r.error);
    }
    EXPECT_EQ(probe.sequence(), sequence);       // nothing was sent
    EXPECT_EQ(probe.reply_address(), answered);  // the last echo's values
  }
  settings_->set_number("cloudtally", "probe_private", 1);
  stop_.set();
  EXPECT_EQ(probe.Echo("127.0.0.1", 10000, 0), -1);
}

}  // namespace

}  // namespace cloudtally
