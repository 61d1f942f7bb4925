// The connection manager resolving through the DNS client's exports: names
// answered by the test's DNS server connect, failed names end the connect.
#include <gtest/gtest.h>

#include "framework/dns/dns_client_fixture.h"
#include "framework/sockets/CAsynTcpSocket.h"
#include "framework/sockets/socket_test_util.h"

namespace framework {

namespace {

// The manager resolves with the DNS client's exports unless told otherwise.
using DnsConnect = dns_test::DnsClient;

TEST_F(DnsConnect, ConnectionManagerResolvesThroughTheExports) {
  socket_test::plain_listener listener;
  server_.answer("loop.example", {"127.0.0.1"});
  server_.nxdomain("nowhere.example");
  socket_test::socket_frame f;
  auto sink =
      platform::make_com_object<socket_test::recording_sink>(f.manager());
  std::vector<platform::com_ptr<IAsynTcpSocketFull>> sockets;
  std::vector<platform::com_ptr<IAsynIoOperation>> ops;
  struct row {
    std::string host;
    int32_t error;
  } rows[] = {
      {"loop.example", 0}, {"nowhere.example", 11001},  // every try failed
  };
  for (const row& r : rows) {
    size_t before = sink->seen().size();
    f.run([&] {
      auto s = platform::make_com_object<CAsynTcpSocket>(f.registry());
      auto op = socket_test::make_op(f.registry(), sink.get(), 0);
      EXPECT_EQ(s->Connect(op.get(), static_cast<uint32_t>(r.host.size()),
                           r.host.data(), listener.port, 0),
                S_OK);
      sockets.emplace_back(s.get());
      ops.push_back(op);
    });
    ASSERT_TRUE(sink->wait_for(before + 1)) << r.host;
    EXPECT_EQ(sink->seen()[before].error, r.error) << r.host;
  }
  f.run([&] {
    for (auto& s : sockets)
      s->Close();
    sockets.clear();
    ops.clear();
  });
}

}  // namespace

}  // namespace framework
