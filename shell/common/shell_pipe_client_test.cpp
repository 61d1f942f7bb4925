// The extensions' client of the engine's socket against a fake server:
// the request bytes, the reply table, no server, a full backlog, silence,
// and two threads on one client.
#include "shell/common/shell_pipe_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/sysinfo/sysinfo.h"
#include "shell/common/fake_engine_server.h"
#include "shell/common/pipe_message_buffer.h"

namespace shell {
namespace {

// By value, so the shorter form is grown in place and returned. The whole 4096 bytes are compared,
// which also catches stray bytes in the padding.
bytes PaddedRequest(bytes head) {
  head.resize(kPipeBufferSize, 0);
  return head;
}

TEST(PipeMessageBufferTest, ReadsPastTheReceivedBytesAsZeros) {
  const uint8_t data[8] = {7, 1, 2, 3, 4, 9, 9, 9};
  // The buffer holds 8 bytes but only 3 count as received: the first byte and two of the next
  // integer's four.
  PipeMessageBuffer r(data, sizeof data, 3);
  EXPECT_EQ(r.ReadUint8(), 7);
  // Two of the four bytes came: all four read as zero.
  EXPECT_EQ(r.ReadUint32(), 0u);
  // The short read still moves on by its full width, 1 + 4 = 5, so later fields keep their
  // offsets.
  EXPECT_EQ(r.position(), 5u);
  EXPECT_EQ(r.ReadUint8(), 0);  // byte 5 was in the buffer, not received

  uint8_t out[6] = {};
  PipeMessageBuffer w(out, sizeof out);
  w.WriteUint8(10);
  w.WriteUint32(0x04030201);
  EXPECT_EQ(bytes(out, out + 5), (bytes{10, 1, 2, 3, 4}));
  // Four more bytes from position 5 would end at 9 in a 6-byte buffer, so the write is refused and
  // the position stays.
  w.WriteUint32(1);  // would pass the end
  EXPECT_TRUE(w.overflowed());
  EXPECT_EQ(w.position(), 5u);
}

TEST(ShellPipeReplyTest, SyncRootReplies) {
  const std::u16string kRoot = u"/home/u/Sync";
  struct row {
    const char* what;
    bytes reply;
    bool ok;
    std::u16string root;
  };
  // L counts bytes, not units: with L 5, "ab" takes four and the fifth is dropped. The L 4096 row
  // brings all its bytes, so only the range limit can refuse it, while L 1 is in range but 1 / 2
  // leaves no unit. The longest row is 5 + 4090 = 4095 bytes.
  const row rows[] = {
      {"a root", RootReply(kRoot), true, kRoot},
      {"odd L: the last byte ignored", Cat({{1}, U32(5), Utf16(u"ab"), {'x'}}),
       true, u"ab"},
      {"L 0", Cat({{1}, U32(0)}), false, {}},
      {"L 4096", Cat({{1}, U32(4096), bytes(4096, 'a')}), false, {}},
      {"L 0xFFFFFFFF", Cat({{1}, U32(0xFFFFFFFF), Utf16(u"ab")}), false, {}},
      {"a lone 1", {1}, false, {}},
      {"a lone 2", {2}, false, {}},
      {"nothing", {}, false, {}},
      {"first byte 0", Cat({{0}, U32(2), Utf16(u"a")}), false, {}},
      {"L past the bytes", Cat({{1}, U32(8), Utf16(u"ab")}), false, {}},
      {"L 1: no unit", Cat({{1}, U32(1), {'a'}}), false, {}},
      {"the longest", Cat({{1}, U32(4090), Utf16(std::u16string(2045, u'x'))}),
       true, std::u16string(2045, u'x')},
  };
  for (const row& c : rows) {
    std::u16string root = u"unchanged";
    bytes reply = c.reply;
    // data() of an empty vector may be null, so the copy gets at least one byte to point at. The
    // length passed below is still that of c.reply, so the added byte does not count as received.
    reply.resize(std::max<size_t>(reply.size(), 1));
    EXPECT_EQ(ParseSyncRootReply(reply.data(), c.reply.size(), &root), c.ok)
        << c.what;
    EXPECT_EQ(root, c.ok ? c.root : u"unchanged") << c.what;
  }
}

TEST(ShellPipeReplyTest, PathStateReplies) {
  struct row {
    const char* what;
    bytes reply;
    bool ok;
    uint8_t state;
  };
  // The {1, 8, ...} row differs from a good reply only in its status, so it shows that the 8 is
  // not passed on.
  const row rows[] = {
      {"a state", StateReply(0x1D), true, 0x1D},
      {"only the low byte", StateReply(0x0184), true, 0x84},
      {"a lone 0: state 0", {0}, true, 0},
      {"the failure byte", {2}, false, 0},
      {"another status", {1, 8, 0, 0, 0}, false, 0},
      {"nothing", {}, false, 0},
  };
  for (const row& c : rows) {
    // No row expects 0xEE, so an output left alone can be told from a parsed state, even from
    // state 0.
    uint8_t state = 0xEE;
    bytes reply = c.reply;
    reply.resize(std::max<size_t>(reply.size(), 1));
    EXPECT_EQ(ParsePathStateReply(reply.data(), c.reply.size(), &state), c.ok)
        << c.what;
    EXPECT_EQ(state, c.ok ? c.state : 0xEE) << c.what;
  }
}

TEST(ShellPipeClientTest, PipeNameIsThePrefixAndTheUserName) {
  std::string user, name;
  ASSERT_TRUE(platform::current_user_name(&user));
  ASSERT_TRUE(GetPlexaPipeName(&name));
  // The prefix is spelled out instead of taken from kPlexaPipePrefix, so that a change to the
  // constant fails here.
  EXPECT_EQ(name, "plexa_pipe{F29B02D3-BF52-4627-AF4F-F059AEFA872A}" + user);
}

TEST(ShellPipeClientTest, RequestBytesAndReplies) {
  // Declared ahead of the server, so it is set up first and destroyed last.
  PrivateRuntimeFolder runtime;
  FakeEngineServer server;
  ASSERT_TRUE(server.listening());
  server.Start([](const bytes& request) {
    if (request == bytes{1})
      return Answer::Reply(RootReply(u"/home/u/Sync"));
    if (!request.empty() && request[0] == 0)
      return Answer::Reply(StateReply(0x08));
    return Answer::Close();  // commands 12, 13, 16: no reply
  });
  ShellPipeClient client;
  std::u16string root;
  ASSERT_TRUE(client.QuerySyncRoot(&root));
  EXPECT_EQ(root, u"/home/u/Sync");
  uint8_t state = 0;
  // The path has 18 units, hence L = 36 below. The ä is the one unit 0xE4, where UTF-8 would need
  // two bytes.
  ASSERT_TRUE(client.QueryPathState(u"/home/u/Sync/ä.txt", &state));
  EXPECT_EQ(state, 0x08);
  // A close without a reply is success for a command, but a failure for a state query (see
  // FailuresAnswerFalse).
  EXPECT_TRUE(client.SendMenuCommand(u"/home/u/Sync/a", kCommandViewOnWeb));
  server.Stop();

  const std::vector<bytes> requests = server.requests();
  // Fatal, because the checks below index up to requests[2].
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], bytes{1});
  // [0][L = 36][path, UTF-16LE], padded with zeros to 4096 bytes.
  EXPECT_EQ(requests[1],
            PaddedRequest(Cat(
                {{0}, {36, 0, 0, 0}, {'/', 0, 'h', 0, 'o', 0, 'm',  0, 'e', 0,
                                      '/', 0, 'u', 0, '/', 0, 'S',  0, 'y', 0,
                                      'n', 0, 'c', 0, '/', 0, 0xE4, 0, '.', 0,
                                      't', 0, 'x', 0, 't', 0}})));
  // [10][12][L = 28][path], padded.
  EXPECT_EQ(
      requests[2],
      PaddedRequest(Cat({{10, 12}, {28, 0, 0, 0}, Utf16(u"/home/u/Sync/a")})));
  // One connection per request.
  EXPECT_EQ(server.connections(), 3);
}

TEST(ShellPipeClientTest, FailuresAnswerFalse) {
  PrivateRuntimeFolder runtime;
  FakeEngineServer server;
  ASSERT_TRUE(server.listening());
  server.Start([](const bytes& request) {
    if (request == bytes{1})
      return Answer::Reply({2});  // the engine's failure byte
    // Byte 5 is the low byte of the path's first unit, after the type byte and the four of L. The
    // size check comes first because the sync root request has a single byte.
    if (request.size() > 5 && request[0] == 0 && request[5] == 'h')
      return Answer::Hold();  // silence
    return Answer::Close();
  });
  ShellPipeClient client;
  std::u16string root = u"unchanged";
  EXPECT_FALSE(client.QuerySyncRoot(&root));
  EXPECT_EQ(root, u"unchanged");
  uint8_t state = 0;
  // Silence: false once the reply wait ran out.
  EXPECT_FALSE(client.QueryPathState(u"hold", &state));
  // Closed without a reply: no state.
  EXPECT_FALSE(client.QueryPathState(u"closed", &state));
  // A path past the 4096-byte request: refused without a connection.
  const int before = server.connections();
  // 2046 units are 4092 bytes, and 1 + 4 + 4092 = 4097 is one too many. A command has one more
  // byte ahead of the path and would need 4098.
  EXPECT_FALSE(client.QueryPathState(std::u16string(2046, u'x'), &state));
  EXPECT_FALSE(client.SendMenuCommand(std::u16string(2046, u'x'), 12));
  server.Stop();
  EXPECT_EQ(server.connections(), before);
}

TEST(ShellPipeClientTest, TheLongestPathFits) {
  PrivateRuntimeFolder runtime;
  FakeEngineServer server;
  server.Start([](const bytes&) { return Answer::Reply(StateReply(2)); });
  ShellPipeClient client;
  uint8_t state = 0;
  // With 2045 units the query uses 5 + 4090 = 4095 bytes, and the command below 6 + 4090 = 4096,
  // the whole buffer.
  EXPECT_TRUE(client.QueryPathState(std::u16string(2045, u'x'), &state));
  EXPECT_TRUE(client.SendMenuCommand(std::u16string(2045, u'x'), 12));
  server.Stop();
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].size(), kPipeBufferSize);
  EXPECT_EQ(server.requests()[1].size(), kPipeBufferSize);
}

TEST(ShellPipeClientTest, NoServerFailsAtOnce) {
  PrivateRuntimeFolder runtime;
  ShellPipeClient client;
  uint8_t state = 0;
  std::u16string root;
  EXPECT_FALSE(client.QueryPathState(u"/a", &state));
  EXPECT_FALSE(client.QuerySyncRoot(&root));
  // One attempt each: nothing to wait for.
  EXPECT_EQ(client.connect_attempts(), 2);

  // A socket file nobody listens on any more.
  FakeEngineServer server;
  server.Close();
  EXPECT_FALSE(client.QuerySyncRoot(&root));
  // The count runs on over the client's life: one more than the 2 above means that a dead socket
  // file is not taken for a full backlog and gets no retry.
  EXPECT_EQ(client.connect_attempts(), 3);
}

// Fills the server's backlog with connections it never accepts.
std::vector<int> FillBacklog() {
  std::string name;
  GetPlexaPipeName(&name);
  std::vector<int> fds;
  // Connects until an attempt finds no room; 1000 only bounds the loop. The caller has to close
  // the returned sockets.
  for (int i = 0; i < 1000; ++i) {
    bool busy = false;
    const int fd =
        platform::connect_user_socket_within(kPipeFolder, name, 0, &busy);
    if (fd < 0) {
      EXPECT_TRUE(busy);
      break;
    }
    fds.push_back(fd);
  }
  return fds;
}

TEST(ShellPipeClientTest, AFullBacklogGetsOneRetry) {
  PrivateRuntimeFolder runtime;
  FakeEngineServer server;  // listening, never accepting
  ASSERT_TRUE(server.listening());
  std::vector<int> fillers = FillBacklog();
  ASSERT_FALSE(fillers.empty());

  // Still full after the wait: false after exactly one retry.
  ShellPipeClient client;
  uint8_t state = 0;
  EXPECT_FALSE(client.QueryPathState(u"/a", &state));
  EXPECT_EQ(client.connect_attempts(), 2);

  // Room made between the attempts: the retry connects and sends.
  ShellPipeClient retried;
  int accepted_in_hook = -1;
  // Accepting one waiting connection takes it off the queue, which frees a place just before the
  // retry.
  retried.set_retry_hook_for_testing([&] {
    accepted_in_hook = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  });
  EXPECT_FALSE(retried.QueryPathState(u"/b", &state));  // nobody answers
  // The client that never got in also counted 2, so this does not prove that the retry connected;
  // the bytes read below do.
  EXPECT_EQ(retried.connect_attempts(), 2);
  ASSERT_GE(accepted_in_hook, 0);
  ::close(accepted_in_hook);
  // The retry's request waits last in the backlog.
  bytes last;
  for (;;) {
    // The loop ends when accept4 fails on an empty queue, so the listening socket has to be
    // non-blocking.
    const int fd = ::accept4(server.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      break;
    // The 16 spare bytes let a request that is too long show up as a mismatch instead of being cut
    // to the right length.
    bytes got(kPipeBufferSize + 16);
    // The fillers sent nothing, and a blocking recv would hang on them. What the client sent can
    // still be read after it closed its end.
    const ssize_t n = ::recv(fd, got.data(), got.size(), MSG_DONTWAIT);
    got.resize(n > 0 ? size_t(n) : 0);
    if (!got.empty())
      last = got;
    ::close(fd);
  }
  EXPECT_EQ(last, PaddedRequest(Cat({{0}, U32(4), Utf16(u"/b")})));
  for (int fd : fillers)
    ::close(fd);
}

TEST(ShellPipeClientTest, ThreadsOnOneClientTakeTurns) {
  PrivateRuntimeFolder runtime;
  FakeEngineServer server;
  server.Start([](const bytes& request) {
    // Echoes the first letter of the path as the state, so a thread that got another thread's
    // reply sees the wrong letter.
    return Answer::Reply(StateReply(request.size() > 5 ? request[5] : 0));
  });
  ShellPipeClient client;
  constexpr int kThreads = 4, kRequests = 25;
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied, since the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      const std::u16string path(1, char16_t(u'a' + t));
      for (int i = 0; i < kRequests; ++i) {
        uint8_t state = 0;
        if (client.QueryPathState(path, &state) && state == uint8_t(u'a' + t))
          ++right;
      }
    });
  }
  for (std::thread& t : threads)
    t.join();
  server.Stop();
  EXPECT_EQ(right, kThreads * kRequests);
  EXPECT_EQ(server.connections(), kThreads * kRequests);
  // No connection ever waited while another of the client's was served.
  EXPECT_EQ(server.overlaps(), 0);
}

}  // namespace
}  // namespace shell
