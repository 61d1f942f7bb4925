/*
 * Runs the server and the client of the user socket against real folders and sockets on disk, both
 * in one thread. The fixture gives each test a runtime folder of its own through XDG_RUNTIME_DIR;
 * listen and connect_user_socket take bare names, so that variable is what makes them meet. The
 * tests then change the folder's state, the allowed user or the environment and check what both
 * sides answer. A connect completes before accept_peer is called, because the connection waits in
 * the listener's backlog. The two tests that give a folder to another user need root and are
 * skipped otherwise.
 */
#include "platform/ipc/user_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace platform {

namespace {

// A runtime folder of the test's own, deep enough that a socket path spelt
// out in full would pass the 108-byte limit.
class UserSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/user_socket_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // The mkdtemp name has 28 characters, so with the slash and 90 more this path has 119: past
    // the limit even before the folder and socket names are added.
    runtime_ = base_ + "/" + std::string(90, 'r');
    std::filesystem::create_directories(runtime_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied before setenv runs, since the text getenv points at may change or go away with the
    // next change to the environment.
    old_ = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    std::filesystem::remove_all(base_);
  }
  std::string base_, runtime_, old_;
};

const std::string kName = "plexa_pipe{F29B02D3-BF52-4627-AF4F-F059AEFA872A}u";

// Waits up to a minute for an event on `fd`; a timeout (0) or a failure (-1) gives false. poll
// also reports a hang-up that was not asked for, so a connection closed by its peer counts as
// readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 60000) == 1;
}

TEST_F(UserSocketTest, ServesItsUserOneMessageAtATime) {
  user_socket_server server;
  ASSERT_TRUE(server.listen("zembra", kName)) << server.error();
  struct stat st;
  // lstat does not follow links, so a link put in the folder's place would show up as one. The
  // mask 07777 drops the file type but keeps the set-id and sticky bits, so the mode must be
  // exactly 0700.
  ASSERT_EQ(::lstat((runtime_ + "/zembra").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(
      (::lstat((runtime_ + "/zembra/" + kName).c_str(), &st), st.st_mode)));

  const int client = connect_user_socket("zembra", kName);
  ASSERT_GE(client, 0);
  // Both messages are sent before the server accepts. Together they are 5 bytes and would fit the
  // 8-byte buffer below, so a byte stream would give 5 at the first read instead of 2.
  ASSERT_EQ(::send(client, "ab", 2, MSG_NOSIGNAL), 2);
  ASSERT_EQ(::send(client, "cde", 3, MSG_NOSIGNAL), 3);
  ASSERT_TRUE(readable(server.fd()));
  // Starts as true, so the check below proves that accept_peer itself writes false for a served
  // peer.
  bool refused = true;
  const int conn = server.accept_peer(&refused);
  ASSERT_GE(conn, 0);
  EXPECT_FALSE(refused);
  // Message boundaries hold, and a message longer than the buffer is seen
  // as truncated.
  char buf[8];
  EXPECT_EQ(::recv(conn, buf, sizeof(buf), 0), 2);
  // recvmsg is used because only msg_flags tells of the cut: "cde" meets a 2-byte buffer, 2 bytes
  // come back, and MSG_TRUNC reports that the third was dropped.
  msghdr msg{};
  iovec iov{buf, 2};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  EXPECT_EQ(::recvmsg(conn, &msg, 0), 2);
  EXPECT_TRUE(msg.msg_flags & MSG_TRUNC);
  ::close(conn);
  ::close(client);

  // Closed by hand rather than left to the destructor, so that the missing socket file and the
  // failing connect can be checked here.
  server.close();
  EXPECT_NE(::lstat((runtime_ + "/zembra/" + kName).c_str(), &st), 0);
  EXPECT_EQ(connect_user_socket("zembra", kName), -1);
}

TEST_F(UserSocketTest, PeerOfAnotherUserIsClosedUnserved) {
  user_socket_server server;
  ASSERT_TRUE(server.listen("zembra", kName)) << server.error();
  // Allowing only the next user id turns this process's own client into a foreign peer, without
  // needing root. The connect still succeeds, as the peer is checked when the connection is
  // accepted.
  server.set_allowed_uid(::geteuid() + 1);
  const int client = connect_user_socket("zembra", kName);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(readable(server.fd()));
  bool refused = false;
  EXPECT_EQ(server.accept_peer(&refused), -1);
  EXPECT_TRUE(refused);
  char c;
  ASSERT_TRUE(readable(client));
  EXPECT_EQ(::recv(client, &c, 1, 0), 0);  // closed, nothing written
  ::close(client);
}

TEST_F(UserSocketTest, UnsecuredFolderIsNeverServed) {
  struct setup {
    const char* what;
    void (*make)(const std::string& folder);
  };
  // Each entry puts something unacceptable where the private folder belongs. The lambdas capture
  // nothing, so they convert to the plain function pointer `make`. The first sets the mode with
  // chmod because the umask can take bits away from what mkdir is given.
  const setup cases[] = {
      {"open to others",
       [](const std::string& f) {
         ::mkdir(f.c_str(), 0700);
         ::chmod(f.c_str(), 0755);
       }},
      {"a link to a folder",
       [](const std::string& f) {
         ::mkdir((f + ".real").c_str(), 0700);
         ::symlink((f + ".real").c_str(), f.c_str());
       }},
      {"a file",
       [](const std::string& f) {
         ::close(::open(f.c_str(), O_CREAT | O_WRONLY, 0600));
       }},
  };
  for (const setup& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = runtime_ + "/zembra";
    // remove_all on a link removes the link and not its target, so the ".real" folder of the link
    // case needs a removal of its own.
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(folder + ".real");
    c.make(folder);
    user_socket_server server;
    EXPECT_FALSE(server.listen("zembra", kName));
    EXPECT_FALSE(server.listening());
    EXPECT_FALSE(server.error().empty());
    EXPECT_EQ(connect_user_socket("zembra", kName), -1);
  }
  // Names that would leave the folder.
  user_socket_server server;
  EXPECT_FALSE(server.listen("zembra", "../x"));
  EXPECT_FALSE(server.listen("..", kName));
}

TEST_F(UserSocketTest, FolderOfAnotherOwnerIsRefused) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs to hand a folder to another user";
  const std::string folder = runtime_ + "/zembra";
  // Type and mode are right here, which leaves the owner as the only ground for refusal. The id
  // 65534 only has to differ from the effective user, 0 in this test.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  user_socket_server server;
  EXPECT_FALSE(server.listen("zembra", kName));
}

TEST_F(UserSocketTest, WithoutRuntimeFolderUsesAPrivateTmpFolder) {
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string expected =
      "/tmp/zembra_ipc_test-" + std::to_string(::geteuid());
  EXPECT_EQ(private_folder_path("zembra_ipc_test"), expected);
  // This path lies outside base_, so TearDown does not remove it: the test clears it before use,
  // in case an earlier run left it, and again at the end.
  std::filesystem::remove_all(expected);
  {
    user_socket_server server;
    ASSERT_TRUE(server.listen("zembra_ipc_test", kName)) << server.error();
    const int client = connect_user_socket("zembra_ipc_test", kName);
    EXPECT_GE(client, 0);
    ::close(client);
  }
  std::filesystem::remove_all(expected);
}

// Without a runtime folder, a folder another user made first under the
// shared temporary folder is not used, and not fatal: both sides take the
// folder in the user's home instead, and the server says why.
TEST_F(UserSocketTest, AnotherUsersTmpFolderFallsBackToTheHomeFolder) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs to hand a folder to another user";
  ::unsetenv("XDG_RUNTIME_DIR");
  // Moves the shared temporary folder into the test's own, so that the real /tmp is not touched.
  // The setting outlives the test object and is therefore put back at the end.
  set_private_folder_tmp_for_testing(base_);
  const std::string taken = private_folder_path("zembra");
  EXPECT_EQ(taken, base_ + "/zembra-" + std::to_string(::geteuid()));
  ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
  const std::string home = base_ + "/home";
  const char* old_home = std::getenv("HOME");
  const std::string kept_home = old_home ? old_home : "";
  ::setenv("HOME", home.c_str(), 1);
  // Only the home folder itself is made; .cache is missing, so listening must create it along with
  // the private folder.
  std::filesystem::create_directories(home);
  const std::string fallback = private_fallback_folder_path("zembra");
  EXPECT_EQ(fallback,
            home + "/.cache/zembra-" + std::to_string(::geteuid()));
  {
    user_socket_server server;
    EXPECT_TRUE(server.listen("zembra", kName)) << server.error();
    EXPECT_NE(server.note().find(taken), std::string::npos) << server.note();
    EXPECT_NE(server.note().find(fallback), std::string::npos) << server.note();
    struct stat st;
    EXPECT_EQ(::lstat((fallback + "/" + kName).c_str(), &st), 0);
    const int client = connect_user_socket("zembra", kName);
    EXPECT_GE(client, 0);
    ::close(client);
    // Nothing was put into the other user's folder.
    EXPECT_TRUE(std::filesystem::is_empty(taken));
  }
  // A fallback folder that is not secured is refused like any other.
  std::filesystem::remove_all(fallback);
  // The parent .cache is still there from the first server, so a plain mkdir is enough. Both
  // candidates are now unusable, the first by its owner and this one by its mode, and listen has
  // nothing left to take.
  ASSERT_EQ(::mkdir(fallback.c_str(), 0755), 0);
  {
    user_socket_server server;
    EXPECT_FALSE(server.listen("zembra", kName));
  }
  set_private_folder_tmp_for_testing("");
  ::setenv("HOME", kept_home.c_str(), 1);
}

}  // namespace

}  // namespace platform
