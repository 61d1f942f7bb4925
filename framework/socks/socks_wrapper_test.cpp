/*
 * Tests the SOCKS5 client at three levels. The message functions are compared with literal bytes
 * and error texts. A wrapper with an in-memory transport then checks how short reads are put
 * together and what happens when the data ends early. Last, a fixture runs real socket devices
 * against a scripted proxy for bind, accept, associate and cancel. Wrappers and operations are
 * created, inspected and destroyed inside f.run, while the test body waits on the handler for
 * completions.
 */
#include "framework/socks/socks_wrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "common/base/socket_exception.h"
#include "framework/sockets/asyn_socket_device.h"
#include "framework/socks/socks_test_util.h"

namespace framework {

namespace {

using socks_test::answer;
using socks_test::bytes;
using socks_test::expect;
using socks_test::record_handler;
using socks_test::scripted_proxy;

// Each message against the bytes the protocol gives for it.
TEST(SocksMessages, RequestsAndGreetings) {
  EXPECT_EQ(socks5::greeting(false), bytes({5, 1, 0}));
  EXPECT_EQ(socks5::greeting(true), bytes({5, 2, 0, 2}));
  EXPECT_EQ(socks5::authentication("user", ""),
            bytes({1, 4, 'u', 's', 'e', 'r', 0}));
  EXPECT_EQ(socks5::authentication("u", "pw"), bytes({1, 1, 'u', 2, 'p', 'w'}));
  struct {
    uint8_t command;
    std::string host;
    uint16_t port;
    std::string wire;
  } requests[] = {
      {1, "10.1.2.3", 80, bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80})},
      {2, "127.0.0.1", 0x1F90, bytes({5, 2, 0, 1, 127, 0, 0, 1, 0x1F, 0x90})},
      {3, "0.0.0.0", 53, bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 53})},
      {1, "1.2.3", 443,
       bytes({5, 1, 0, 3, 5, '1', '.', '2', '.', '3', 1, 187})},
      {1, "1.2.3.999", 1,
       bytes(
           {5, 1, 0, 3, 9, '1', '.', '2', '.', '3', '.', '9', '9', '9', 0, 1})},
      {1, "ab", 0xFFFF, bytes({5, 1, 0, 3, 2, 'a', 'b', 0xFF, 0xFF})},
  };
  for (auto& r : requests)
    EXPECT_EQ(socks5::request(r.command, r.host, r.port), r.wire) << r.host;
  std::string name255(255, 'n');
  std::string wire = socks5::request(1, name255, 80);
  // The 7 bytes around the name are the four fixed ones, the length byte and the two port bytes.
  EXPECT_EQ(wire.size(), 7u + 255);
  // The cast matters where char is signed: the byte would otherwise compare as -1.
  EXPECT_EQ(static_cast<uint8_t>(wire[4]), 255);
  // One byte more no longer fits the length field; 255 is the last size accepted.
  EXPECT_THROW(socks5::request(1, name255 + "n", 80), socket_exception);
}

std::string thrown_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  // A marker instead of an empty string, so a call that wrongly succeeds shows up clearly in the
  // failed comparison.
  return "(nothing thrown)";
}

// Every refusal of a reply header or of credentials, with its text.
TEST(SocksMessages, RefusalTexts) {
  // Five bytes per case are enough, because reply_rest_length looks no further than the fifth.
  // Each row is valid up to the byte it tests.
  struct {
    std::string header;
    std::string text;
  } replies[] = {
      {bytes({4, 0, 0, 1, 0}), "unsupported socks ver no: 4"},
      {bytes({5, 1, 0, 1, 0}), "sock5 server: general socks server failure"},
      {bytes({5, 2, 0, 1, 0}),
       "sock5 server: connection not allowed by sock5 ruleset"},
      {bytes({5, 3, 0, 1, 0}), "sock5 server : network unreachable"},
      {bytes({5, 4, 0, 1, 0}), "sock5 server :host unreachable"},
      {bytes({5, 5, 0, 1, 0}), "sock5 server : connection refused"},
      {bytes({5, 6, 0, 1, 0}), "sock5 server : ttl expired"},
      {bytes({5, 7, 0, 1, 0}), "sock5 server : command not supported"},
      {bytes({5, 8, 0, 1, 0}), "sock5 server : address type not supported"},
      {bytes({5, 9, 0, 1, 0}), "sock5 : unknown resp code:9"},
      {bytes({5, 0, 7, 1, 0}),
       "sock5 :resv reserve byte should be 0, but is:7"},
      {bytes({5, 0, 0, 2, 0}), "sock5: unknow address type:2"},
  };
  for (auto& r : replies) {
    EXPECT_EQ(thrown_text([&] {
                socks5::reply_rest_length(
                    reinterpret_cast<const uint8_t*>(r.header.data()));
              }),
              r.text);
  }
  EXPECT_EQ(thrown_text([] { socks5::authentication("", "pw"); }),
            "no set user name,can't login socks5 proxy server");
  EXPECT_EQ(
      thrown_text([] { socks5::authentication(std::string(256, 'u'), ""); }),
      "sock5 not support user name of length exceed 255");
  EXPECT_EQ(
      thrown_text([] { socks5::authentication("u", std::string(256, 'p')); }),
      "sock5 not support passord of length exceed 255");
  // A full IPv6 reply: 4 fixed bytes, 16 of address and 2 of port make 22, of which 17 follow the
  // five-byte header.
  std::string reply6 = bytes({5, 0, 0, 4}) + std::string(18, '\0');
  const auto* r6 = reinterpret_cast<const uint8_t*>(reply6.data());
  EXPECT_EQ(socks5::reply_rest_length(r6), 17u);
  // The length of such a reply is known, so it can be read whole, but extracting its address is
  // refused.
  EXPECT_EQ(thrown_text([&] {
              std::string a;
              uint16_t p;
              socks5::bound_address(r6, "proxy", &a, &p);
            }),
            "Unknown address type.");
}

// A wrapper whose transport is a script: connects at once, takes every
// write whole, and feeds the replies one byte per read.
class fed_wrapper : public socks_wrapper {
 public:
  // The null socket is never used, since all three transport methods that would reach it are
  // overridden.
  fed_wrapper(singleton_instance* s, std::string user, std::string feed)
      : socks_wrapper(s, nullptr, "proxy.test", 1080, std::move(user), "pw"),
        feed_(feed.begin(), feed.end()) {}
  // Collects the bytes of all writes in order, so a whole negotiation can be compared at once.
  std::string written;
  size_t reads = 0;

 protected:
  void io_connect(asyn_io_operation* op,
                  const std::string&,
                  uint16_t,
                  int32_t) override {
    done(op, asyn_io_kind_connect, 0);
  }
  void io_write(asyn_io_operation* op,
                uint32_t length,
                uint32_t offset) override {
    written.append(reinterpret_cast<char*>(op->buffer()) + offset, length);
    done(op, asyn_io_kind_send, length);
  }
  void io_read(asyn_io_operation* op,
               uint32_t length,
               uint32_t offset) override {
    // A read of zero bytes would mean that the wrapper asked for more after a message was already
    // complete.
    EXPECT_GE(length, 1u);
    ++reads;
    // Stays 0 once the feed is used up, which the wrapper takes as the proxy closing the
    // connection.
    uint32_t n = 0;
    if (!feed_.empty()) {
      op->buffer()[offset] = feed_.front();
      feed_.pop_front();
      n = 1;
    }
    done(op, asyn_io_kind_receive, n);
  }

 private:
  // Fills in kind and result as the wrapper expects them and posts the operation through the
  // io_manager, instead of calling on_complete from inside the transport call.
  void done(asyn_io_operation* op, int32_t kind, uint32_t n) {
    op->set_kind(kind);
    op->set_result(0, n);
    singleton()->io_manager->post_completion(op);
  }
  std::deque<char> feed_;
};

// Replies that arrive one byte at a time are put together, and a bound name
// of 200 bytes is read whole.
TEST(SocksWrapper, ReplyFedOneByteAtATime) {
  frame_test::frame_thread f;
  record_handler handler;
  std::string name(200, 'b');
  // In order: method 2 selected, authentication passed, then a reply header announcing a 200-byte
  // name, the name and the port. That makes 2 + 2 + 5 + 200 + 2 = 211 bytes.
  std::string feed = bytes({5, 2}) + bytes({1, 0}) + bytes({5, 0, 0, 3, 200}) +
                     name + bytes({0x12, 0x34});
  std::unique_ptr<fed_wrapper> w;
  asyn_io_operation* user = nullptr;
  ASSERT_TRUE(f.run([&] {
    w = std::make_unique<fed_wrapper>(&f.registry, "me", feed);
    user = new asyn_io_operation(&f.registry, &handler, 0);
    w->connect("target.test", 443, user, 0);
  }));
  ASSERT_TRUE(handler.wait_for(1));
  EXPECT_EQ(handler.at(0).kind, asyn_io_kind_connect);
  EXPECT_EQ(handler.at(0).error, 0);
  ASSERT_TRUE(f.run([&] {
    // The greeting offers both methods because a user name is set. Authentication and request
    // follow, the latter with 11 as the length of "target.test" and 1, 187 for port 443.
    EXPECT_EQ(w->written,
              bytes({5, 2, 0, 2}) + bytes({1, 2, 'm', 'e', 2, 'p', 'w'}) +
                  bytes({5, 1, 0, 3, 11}) + "target.test" + bytes({1, 187}));
    // One byte per read, so equal numbers show that the wrapper took the whole reply and did not
    // read past it.
    EXPECT_EQ(w->reads, feed.size());
    EXPECT_EQ(w->bound_address(), name);
    EXPECT_EQ(w->bound_port(), 0x1234);
    // The wrapper goes first: its destructor cancels, and that would still use the caller's
    // operation if one were pending.
    w.reset();
    delete user;
  }));
}

// The end of the data in the middle of a reply: the proxy closed (10058).
TEST(SocksWrapper, EndOfDataInReplyIsProxyClosed) {
  frame_test::frame_thread f;
  record_handler handler;
  std::unique_ptr<fed_wrapper> w;
  asyn_io_operation* user = nullptr;
  ASSERT_TRUE(f.run([&] {
    // The first two bytes accept the greeting without authentication. The other two begin a
    // five-byte reply header, so the next read finds the feed empty.
    w = std::make_unique<fed_wrapper>(&f.registry, "", bytes({5, 0, 5, 0}));
    user = new asyn_io_operation(&f.registry, &handler, 0);
    w->connect("10.0.0.1", 80, user, 0);
  }));
  ASSERT_TRUE(handler.wait_for(1));
  EXPECT_EQ(handler.at(0).error, kSocksProxyClosed);
  ASSERT_TRUE(f.run([&] {
    w.reset();
    delete user;
  }));
}

// BIND and UDP ASSOCIATE against a scripted proxy: the requests on the wire,
// both BIND replies, and the bound addresses taken from the first reply (an
// address of 0.0.0.0 meaning the proxy itself).
class SocksWrapperProxy : public ::testing::Test {
 protected:
  void run(
      scripted_proxy& proxy,
      const std::function<void(socks_wrapper&, asyn_io_operation*)>& start) {
    f.run([&] {
      // The wrapper keeps only a plain pointer to the device, so the device is made first and has
      // to outlive it.
      device = std::make_unique<asyn_socket_device_imp>(f.registry());
      w = std::make_unique<socks_wrapper>(f.registry(), device.get(),
                                          "127.0.0.1", proxy.port(), "", "");
      user = new asyn_io_operation(f.registry(), &handler, 0);
      start(*w, user);
    });
  }
  // Releases in order of use: the wrapper lets go of its operation before the device closes, and
  // the caller's operations are deleted last. Either may still be null, which delete permits.
  void TearDown() override {
    f.run([&] {
      w.reset();
      if (device)
        device->close();
      device.reset();
      delete user;
      delete second;
    });
  }
  socket_test::socket_frame f;
  record_handler handler;
  std::unique_ptr<asyn_socket_device_imp> device;
  std::unique_ptr<socks_wrapper> w;
  asyn_io_operation* user = nullptr;
  asyn_io_operation* second = nullptr;
};

TEST_F(SocksWrapperProxy, BindThenAccept) {
  // The two last answers stand in a row because accept sends nothing. Even if both arrive
  // together, bind asks for just the 5 + 5 bytes of the first and leaves the second for accept.
  scripted_proxy proxy({
      expect(bytes({5, 1, 0})),
      answer(bytes({5, 0})),
      expect(bytes({5, 2, 0, 1, 127, 0, 0, 1, 0x1F, 0x90})),
      answer(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0x15, 0xB3})),
      answer(bytes({5, 0, 0, 1, 10, 9, 8, 7, 0x30, 0x39})),
  });
  run(proxy, [](socks_wrapper& w, asyn_io_operation* op) {
    w.bind("127.0.0.1", 8080, op);
  });
  ASSERT_TRUE(handler.wait_for(1));
  EXPECT_EQ(handler.at(0).kind, asyn_io_kind_socks5_bind);
  EXPECT_EQ(handler.at(0).error, 0);
  f.run([&] {
    EXPECT_EQ(w->bound_address(), "127.0.0.1");
    EXPECT_EQ(w->bound_port(), 5555);
    // A second operation keeps the two completions apart: the handler records the bind at index 0
    // and the accept at index 1.
    second = new asyn_io_operation(f.registry(), &handler, 0);
    w->accept(second);
  });
  ASSERT_TRUE(handler.wait_for(2));
  EXPECT_EQ(handler.at(1).kind, asyn_io_kind_accept);
  EXPECT_EQ(handler.at(1).error, 0);
  // The first reply's address stays the listening address.
  f.run([&] { EXPECT_EQ(w->bound_port(), 5555); });
  proxy.join();
  // Two messages in all, the greeting and the bind request, which confirms that accept only
  // listened.
  ASSERT_EQ(proxy.received().size(), 2u);
  EXPECT_EQ(proxy.received()[0], bytes({5, 1, 0}));
  EXPECT_EQ(proxy.received()[1], bytes({5, 2, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}));
}

TEST_F(SocksWrapperProxy, UdpAssociate) {
  // The request carries command 3 although mode_associate is 4, so this also covers the table that
  // maps modes to commands. Port 10000 is 0x27, 0x10.
  scripted_proxy proxy({
      expect(bytes({5, 1, 0})),
      answer(bytes({5, 0})),
      expect(bytes({5, 3, 0, 1, 127, 0, 0, 1, 0x27, 0x10})),
      answer(bytes({5, 0, 0, 1, 127, 0, 0, 2, 0x04, 0x38})),
  });
  run(proxy, [](socks_wrapper& w, asyn_io_operation* op) {
    w.associate("127.0.0.1", 10000, op);
  });
  ASSERT_TRUE(handler.wait_for(1));
  // An associate has no kind of its own and completes as a connect.
  EXPECT_EQ(handler.at(0).kind, asyn_io_kind_connect);
  EXPECT_EQ(handler.at(0).error, 0);
  f.run([&] {
    EXPECT_EQ(w->bound_address(), "127.0.0.2");
    EXPECT_EQ(w->bound_port(), 1080);
  });
  proxy.join();
  ASSERT_EQ(proxy.received().size(), 2u);
  EXPECT_EQ(proxy.received()[1], bytes({5, 3, 0, 1, 127, 0, 0, 1, 0x27, 0x10}));
}

// Cancel ends the caller's operation with 1930.
TEST_F(SocksWrapperProxy, CancelInNegotiation) {
  platform::event greeted(platform::event::manual_reset);
  // The script never answers the greeting, so the negotiation cannot end by itself and is still
  // waiting for the method selection when cancel is called.
  scripted_proxy proxy({expect(bytes({5, 1, 0}))}, [&](int fd) {
    greeted.set();
    char c;
    // Holds the proxy's end open; closing it early could end the negotiation with
    // kSocksProxyClosed instead.
    recv(fd, &c, 1, 0);  // until the client closes
  });
  run(proxy, [](socks_wrapper& w, asyn_io_operation* op) {
    w.connect("127.0.0.1", 80, op, 0);
  });
  ASSERT_TRUE(greeted.wait(10000));
  f.run([&] { w->cancel(); });
  ASSERT_TRUE(handler.wait_for(1));
  EXPECT_EQ(handler.at(0).error, kSocksOtherFailure);
  // The proxy is local to this test and is destroyed before TearDown runs, so the connection is
  // closed here to let its blocking recv return first.
  f.run([&] { device->close(); });
}

}  // namespace

}  // namespace framework
