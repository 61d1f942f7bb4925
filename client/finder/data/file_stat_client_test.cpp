// The browser's state queries against a stand-in for the engine's socket
// (shell/common/fake_engine_server.h): the request's bytes, the replies,
// the limits, and the refusals (UI thread, a socket folder of another
// user).
#include "client/finder/data/file_stat_client.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "client/app/client_test_util.h"
#include "client/common/check.h"
#include "shell/common/fake_engine_server.h"

namespace {

using shell::Answer;
using shell::bytes;
using shell::FakeEngineServer;
using shell::PrivateRuntimeFolder;

// Runs `query` on a thread that is not the UI thread.
void OffUi(const std::function<void()>& query) {
  std::thread t(query);
  t.join();
}

class FileStat : public ::testing::Test {
 protected:
  client_test::ScopedHome home_;
  client_test::ClientThreads threads_{false};  // this thread is UI
  PrivateRuntimeFolder runtime_;
};

TEST_F(FileStat, RequestRepliesAndLimits) {
  FakeEngineServer server;
  ASSERT_TRUE(server.listening());
  server.Start([](const bytes& request) {
    switch (request.size() > 5 ? request[5] : 0) {
      case 'r':
        return Answer::Reply({2});  // refused
      case 'o':
        return Answer::Reply({0});  // one byte: state 0
      case 'h':
        return Answer::Hold();  // silence
      default:
        return Answer::Reply(shell::StateReply(0x0109));
    }
  });
  FileStatClient client;
  uint8_t state = 0x77;
  bool ok = false;
  OffUi([&] { ok = client.GetPathState(u"/s/ä", &state); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(state, 0x09);  // the low byte only

  state = 0x77;
  OffUi([&] { ok = client.GetPathState(u"refused", &state); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(state, 0x77);  // untouched
  OffUi([&] { ok = client.GetPathState(u"one", &state); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(state, 0);
  state = 0x77;
  OffUi([&] { ok = client.GetPathState(u"hold", &state); });
  EXPECT_FALSE(ok);  // the 500 ms reply wait ran out
  EXPECT_EQ(state, 0x77);

  // 2045 units fill 4095 bytes; 2046 are not sent.
  OffUi([&] { ok = client.GetPathState(std::u16string(2045, u'x'), &state); });
  EXPECT_TRUE(ok);
  const int connections = server.connections();
  OffUi([&] { ok = client.GetPathState(std::u16string(2046, u'x'), &state); });
  EXPECT_FALSE(ok);
  server.Stop();
  EXPECT_EQ(server.connections(), connections);

  const std::vector<bytes> requests = server.requests();
  ASSERT_GE(requests.size(), 1u);
  // [0][L = 8][path in UTF-16LE] and zeros up to 4096 bytes.
  bytes expected = {0, 8, 0, 0, 0, '/', 0, 's', 0, '/', 0, 0xE4, 0};
  expected.resize(4096, 0);
  EXPECT_EQ(requests[0], expected);
  for (const bytes& r : requests)
    EXPECT_EQ(r.size(), 4096u);
}

TEST_F(FileStat, NoEngineAndRefusals) {
  FileStatClient client;
  uint8_t state = 0x77;
  bool ok = true;
  // No engine: one attempt, no waiting for room.
  OffUi([&] { ok = client.GetPathState(u"/s/a", &state); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(client.connect_attempts(), 1);

  // On the UI thread: refused before anything is tried.
  FakeEngineServer server;
  server.Start([](const bytes&) { return Answer::Reply({0, 4, 0, 0, 0}); });
  {
    client_check::ScopedCheckCapture checks;
    EXPECT_FALSE(client.GetPathState(u"/s/a", &state));
    EXPECT_EQ(checks.Count("Check failed: FALSE. "), 1);
  }
  EXPECT_EQ(client.connect_attempts(), 1);
  EXPECT_EQ(state, 0x77);

  // The socket's folder of another user: never connected to.
  if (::geteuid() == 0) {
    const std::string folder =
        std::string(std::getenv("XDG_RUNTIME_DIR")) + "/zembra";
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    OffUi([&] { ok = client.GetPathState(u"/s/a", &state); });
    EXPECT_FALSE(ok);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(server.connections(), 0);
  }
  OffUi([&] { ok = client.GetPathState(u"/s/a", &state); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(state, 4);
  server.Stop();
}

}  // namespace
