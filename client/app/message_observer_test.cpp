// The hidden window: its datagrams written out by hand, and the real socket
// in a private runtime folder, read by the window's thread and handled on
// the test's UI loop (a manual clock).
#include "client/app/message_observer.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "client/app/client_shell_test_util.h"
#include "client/app/client_test_util.h"
#include "client/app/shell_message.h"
#include "client/app/updater_watch.h"
#include "client/common/install_info.h"
#include "client/common/shell_trace.h"
#include "client/coresync/client_quit.h"
#include "platform/ipc/user_socket.h"
#include "tests/kit/eventually.h"

namespace {

using shell_message::Message;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes)
    out.push_back(static_cast<char>(b));
  return out;
}

// A datagram is a 4-byte number and two 8-byte signed parameters, all low byte first, then the
// path with no length or terminator: 4 + 8 + 8 = 20 bytes without a path. 1134 is 0x046E and is
// sent as 6E 04 00 00; an lparam of -1 becomes eight FF bytes.
TEST(ShellMessage, DatagramsAreLaidOutAsWritten) {
  Message activate;
  activate.message = 1134;
  EXPECT_EQ(
      Bytes({0x6E, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      shell_message::Encode(activate));
  Message watch;
  watch.message = 1146;
  watch.wparam = 2;
  watch.lparam = -1;
  EXPECT_EQ(Bytes({0x7A, 0x04, 0,    0,    2,    0,    0,    0,    0,    0,
                   0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
            shell_message::Encode(watch));
  Message cloud;
  cloud.message = 1025;
  cloud.lparam = 2;
  cloud.path = "/h/a";
  EXPECT_EQ(Bytes({0x01, 0x04, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,
                   2,    0,    0, 0, 0, 0, 0, 0, '/', 'h', '/', 'a'}),
            shell_message::Encode(cloud));
}

TEST(ShellMessage, DecodeTakesOnlyTheWindowsMessages) {
  // Encodes a message without a path and appends raw bytes, which lets a case break the length
  // rules on purpose. Number 1147 may not carry a byte past the 20; 1025 must carry a path of 1 to
  // 4096 bytes without a zero, so 0 and 4097 are refused.
  auto frame = [](uint32_t message, size_t extra, char fill = 'p') {
    Message m;
    m.message = message;
    std::string d = shell_message::Encode(m);
    return d + std::string(extra, fill);
  };
  const struct {
    const char* name;
    std::string datagram;
    bool taken;
  } cases[] = {
      {"activate", frame(1134, 0), true},
      {"watch", frame(1146, 0), true},
      {"quit", frame(1147, 0), true},
      {"cloud operation", frame(1025, 7), true},
      {"longest path", frame(1025, 4096), true},
      {"short", frame(1134, 0).substr(0, 19), false},
      {"too long for its number", frame(1147, 1), false},
      {"path too long", frame(1025, 4097), false},
      {"no path", frame(1025, 0), false},
      {"zero in the path", frame(1025, 3, '\0'), false},
      {"a timer from outside", frame(275, 0), false},
      {"unknown", frame(1, 0), false},
  };
  for (const auto& c : cases) {
    Message m;
    EXPECT_EQ(c.taken, shell_message::Decode(
                           reinterpret_cast<const uint8_t*>(c.datagram.data()),
                           c.datagram.size(), &m))
        << c.name;
  }
  Message m;
  const std::string d = frame(1025, 3);
  ASSERT_TRUE(shell_message::Decode(reinterpret_cast<const uint8_t*>(d.data()),
                                    d.size(), &m));
  EXPECT_EQ("ppp", m.path);
}

// Counts the watch's checks; the updater "runs" while the count is below
// `running_checks`.
class CountingWatch : public UpdaterWatchEnvironment {
 public:
  // The old count is compared and then raised: with `running_checks` at 3, checks 1 to 3 answer
  // true and the fourth false, leaving `checks` at 4.
  bool UpdaterRunning() override { return checks++ < running_checks; }
  void EndUpdater() override { ++ends; }
  void Sleep(int ms) override { slept += ms; }
  int checks = 0;
  int running_checks = 0;
  int ends = 0;
  int slept = 0;
};

// Each test gets a window that listens but does not yet read; a test that sends messages calls
// Serve itself. The handlers then run in the test's own RunUi calls.
class MessageObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetUpdaterWatchEnvironmentForTesting(&watch_);
    observer_ = MessageObserver::GetInstance();
    ASSERT_TRUE(observer_->initialized());
  }
  void TearDown() override {
    // The observer goes first, while the UI loop and the trace still exist, since fixture members
    // are destroyed only after TearDown. The watch environment is not owned, so the pointer to
    // `watch_` is taken back before that object ends.
    MessageObserver::DeleteInstance();
    ResetUpdaterWatchWindowForTesting();
    SetUpdaterWatchEnvironmentForTesting(nullptr);
  }

  // Runs UI until `step` was recorded `count` times.
  bool WaitForStep(const std::string& step, int count = 1) {
    // The reader posts from its own thread, so one RunUi may come too early; the loop runs UI
    // again until the step shows up or the wait gives up.
    return test_kit::eventually([&] {
      threads_.RunUi();
      return trace_.Count(step) >= count;
    });
  }

  bool Listening() {
    const int fd = platform::connect_user_socket(shell_message::kSocketFolder,
                                                 shell_message::kWindowName);
    if (fd >= 0)
      ::close(fd);
    return fd >= 0;
  }

  static bool Send(uint32_t message,
                   int64_t wparam = 0,
                   int64_t lparam = 0,
                   const std::string& path = "") {
    Message m;
    m.message = message;
    m.wparam = wparam;
    m.lparam = lparam;
    m.path = path;
    return shell_message::Send(m);
  }

  // `runtime_` is built from `home_.root`, so `home_` has to stay declared before it.
  client_test::ScopedHome home_;
  client_test::ScopedRuntimeDir runtime_{home_.root};
  client_test::ClientThreads threads_{false};
  ScopedShellTrace trace_;
  CountingWatch watch_;
  MessageObserver* observer_ = nullptr;
};

// Without a runtime folder, the shared temporary folder's name taken by
// another user first does not end the client: the window listens in the
// user's home, where the senders find it too.
TEST(MessageObserverFolder, AnotherUsersFolderFirstIsNotFatal) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs to hand a folder to another user";
  client_test::ScopedHome home;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied because unsetenv below may end the life of the text getenv points to.
  const std::string kept_runtime = runtime ? runtime : "";
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string tmp = home.root + "/tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0755), 0);
  platform::set_private_folder_tmp_for_testing(tmp);
  const std::string taken =
      platform::private_folder_path(shell_message::kSocketFolder);
  // Makes sure the override took hold before a folder is created and handed to another user;
  // without it the calls below could touch the real shared folder.
  ASSERT_EQ(taken.rfind(tmp, 0), 0u);
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  {
    client_test::ClientThreads threads(false);
    MessageObserver* observer = MessageObserver::GetInstance();
    EXPECT_TRUE(observer->initialized());
    const int fd = platform::connect_user_socket(shell_message::kSocketFolder,
                                                 shell_message::kWindowName);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
      ::close(fd);
    // Still empty: the socket was made elsewhere, and the connection above reached it without
    // being told where.
    EXPECT_TRUE(std::filesystem::is_empty(taken));
    MessageObserver::DeleteInstance();
  }
  platform::set_private_folder_tmp_for_testing("");
  ::setenv("XDG_RUNTIME_DIR", kept_runtime.c_str(), 1);
}

TEST_F(MessageObserverTest, EachMessageReachesItsHandler) {
  client_test::FakeDownloadService service;
  service.Init();
  observer_->Serve();

  ASSERT_TRUE(Send(1134));
  ASSERT_TRUE(WaitForStep("UserMgr::Command(30, 0, 0)"));
  // Nobody is signed in: the record is read first, and 29 does not follow.
  EXPECT_EQ((std::vector<std::string>{"fake: DownloadService::Init",
                                      "UserMgr::GetUserInfo",
                                      "UserMgr::Command(30, 0, 0)"}),
            trace_.steps());

  ASSERT_TRUE(Send(1025, 0, 2, "/home/u/Zembra/a b.txt"));
  ASSERT_TRUE(WaitForStep(
      "CloudDataOperation::OnShellChange(/home/u/Zembra/a b.txt, 2)"));

  ASSERT_TRUE(Send(1147));
  ASSERT_TRUE(WaitForStep("engine: StopTasksForQuit"));
  ASSERT_TRUE(Send(1147));  // a second before the engine answered
  ASSERT_TRUE(Send(1146, 0));
  ASSERT_TRUE(test_kit::eventually([&] {
    threads_.RunUi();
    return watch_.checks == 1;
  }));
  // Two quit messages were sent but the engine was asked to stop once, so a repeated quit does not
  // start a second stop.
  EXPECT_EQ(1, service.engine->stop_requests.load());
  EXPECT_EQ(200, watch_.slept);  // one check, then its pause
  service.Uninit();
  // The flag is global and outlives this test; left set, it would carry over into later tests in
  // the same process.
  g_quit_requested = false;
}

TEST_F(MessageObserverTest, DropsWhatTheWindowDoesNotTake) {
  observer_->Serve();
  const int fd = platform::connect_user_socket(shell_message::kSocketFolder,
                                               shell_message::kWindowName);
  ASSERT_GE(fd, 0);
  Message m;
  m.message = 1134;
  const std::string good = shell_message::Encode(m);
  m.message = 275;  // a timer from outside
  const std::string timer = shell_message::Encode(m);
  // One connection carries them in order with the good one last, so its arrival shows that the
  // four before it were read and dropped, and that bad input does not end the peer. The four are
  // 12 bytes, 21 bytes, 10 bytes over the limit, and a timer number of the right length.
  const std::string sent[] = {
      good.substr(0, 12), good + "x",
      std::string(shell_message::kMaxDatagram + 10, 'x'), timer, good};
  for (const std::string& d : sent)
    ASSERT_EQ(static_cast<ssize_t>(d.size()),
              ::send(fd, d.data(), d.size(), MSG_NOSIGNAL));
  // The last one, and nothing before it, reached the window.
  ASSERT_TRUE(WaitForStep("UserMgr::Command(30, 0, 0)"));
  EXPECT_EQ(2u, trace_.steps().size());
  ::close(fd);
}

TEST_F(MessageObserverTest, AnotherUsersPeerIsRefused) {
  // Serving a uid other than our own makes this very process the foreign peer, so no second
  // account is needed.
  observer_->SetAllowedUidForTesting(::geteuid() + 1);
  observer_->Serve();
  const int fd = platform::connect_user_socket(shell_message::kSocketFolder,
                                               shell_message::kWindowName);
  ASSERT_GE(fd, 0);
  const std::string d = shell_message::Encode(Message{1134, 0, 0, ""});
  ::send(fd, d.data(), d.size(), MSG_NOSIGNAL);
  // The window closes the connection without reading it: the end of the
  // stream, or a reset when the datagram was already queued unread.
  char byte;
  // Blocks until the window has dealt with the connection, so the empty trace below is not just a
  // check made too early.
  const ssize_t got = ::recv(fd, &byte, 1, 0);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << got;
  ::close(fd);
  threads_.RunUi();
  EXPECT_TRUE(trace_.steps().empty());
}

TEST_F(MessageObserverTest, TimerNineIsSwallowedAndTimerTenWatchesOnce) {
  auto window = observer_->hwnd().lock();
  ASSERT_TRUE(window);
  ASSERT_TRUE(window->SetTimer(9, 1000));
  ASSERT_TRUE(window->SetTimer(10, 1000));
  threads_.clock.advance(1000);
  threads_.RunUi();
  // Both timers are due at 1000 ms. Left running, timer 10 would come due five more times in the
  // next 5000 ms.
  EXPECT_EQ(1, watch_.checks);
  threads_.clock.advance(5000);
  threads_.RunUi();
  EXPECT_EQ(1, watch_.checks);  // 10 was stopped; 9 does nothing
  EXPECT_TRUE(Listening());
}

TEST_F(MessageObserverTest, WatchModeTwoClosesTheListenerAtOnce) {
  observer_->Serve();
  watch_.running_checks = 100;
  ASSERT_TRUE(Send(1146, 2));
  ASSERT_TRUE(test_kit::eventually([&] {
    threads_.RunUi();
    return !Listening();
  }));
  EXPECT_EQ(0, watch_.checks);
}

TEST_F(MessageObserverTest, TheWatchEndsAtTheFirstCheckThatFindsNoUpdater) {
  const struct {
    int running_checks;
    int checks;
    int ends;
    bool closed;
  } cases[] = {
      {0, 1, 0, false},    // not running
      {3, 4, 0, false},    // ends after 600 ms: the fourth check
      {10, 11, 1, false},  // runs at every check, then ended
      {100, 11, 1, true},  // and still runs after the end: the window goes
  };
  // The order counts: the last case closes the window, and nothing opens it again for a case
  // placed after it. With 10, the first ten checks all find the updater, it is ended, and the
  // eleventh check finds it gone.
  for (const auto& c : cases) {
    CountingWatch watch;
    watch.running_checks = c.running_checks;
    SetUpdaterWatchEnvironmentForTesting(&watch);
    WatchUpdaterProgram(0);
    // The close is posted to UI, so without this the last case would still find the socket
    // listening.
    threads_.RunUi();
    EXPECT_EQ(c.checks, watch.checks) << c.running_checks;
    EXPECT_EQ(c.ends, watch.ends) << c.running_checks;
    EXPECT_EQ(c.closed, !Listening()) << c.running_checks;
  }
}

}  // namespace
