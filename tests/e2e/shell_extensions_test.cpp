// The file-manager extensions' rules against the engine's real socket:
// plexa.so loaded through the host, signed in to the test cloud, syncing a
// temporary folder. The sync root, the overlay of a synced file and of the
// engine's cache folder, and the context menu's commands reaching the
// engine's events.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ipc/user_socket.h"
#include "platform/text/utf.h"
#include "shell/common/shell_pipe_client.h"
#include "shell/overlayext/ShellExt.h"
#include "shell/shellverbs/ShellverbsExt.h"
#include "tests/e2e/sync_fixture.h"
#include "tests/kit/eventually.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class ShellExtensionsTest : public sync_fixture {
 protected:
  // The engine's socket goes in a runtime folder of this test's own.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    had_runtime_ = old != nullptr;
    old_runtime_ = old ? old : "";
    runtime_ =
        fs::path(std::getenv("HOME")) /
        (std::string(
             ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         ".run");
    fs::remove_all(runtime_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    sync_fixture::SetUp();
  }
  void TearDown() override {
    sync_fixture::TearDown();
    if (had_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  std::u16string Local(const std::string& rel) {
    return platform::utf8_to_utf16((root() / rel).string());
  }

 private:
  fs::path runtime_;
  std::string old_runtime_;
  bool had_runtime_ = false;
};

unsigned Kinds(std::initializer_list<int> kinds) {
  unsigned bits = 0;
  for (int k : kinds)
    bits |= 1u << k;
  return bits;
}

TEST_F(ShellExtensionsTest, RootAndOverlaysFromTheEngine) {
  write_local("/photo.bin", random_bytes(1500));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until([&] { return cloud_tree().count("/photo.bin") > 0; },
                         "the file in the cloud"));

  shell::ShellPipeClient client;
  std::u16string root;
  ASSERT_TRUE(client.QuerySyncRoot(&root));
  EXPECT_EQ(root, platform::utf8_to_utf16(this->root().string()));

  // The client runs (its presence stands in); the file gets the synced
  // overlay alone once the engine has it, the cache folder the ignored one.
  shell::CShellExt overlay([] { return true; });
  const std::string photo = (this->root() / "photo.bin").string();
  unsigned kinds = 0;
  const bool synced = test_kit::eventually(
      [&] {
        kinds = overlay.MemberKinds(photo);
        return kinds == Kinds({shell::kOverlaySynced});
      },
      kWaitMs);
  EXPECT_TRUE(synced) << "kinds " << kinds << "\n" << event_dump();
  uint8_t state = 0;
  ASSERT_TRUE(client.QueryPathState(Local("photo.bin"), &state));
  EXPECT_TRUE(state & 0x02) << int(state);  // a file the journal knows

  fs::create_directories(this->root() / ".zembra.cache");
  EXPECT_EQ(overlay.MemberKinds((this->root() / ".zembra.cache").string()),
            Kinds({shell::kOverlayIgnored}));
  // The sync folder itself and a sibling sharing its prefix: no overlay.
  EXPECT_EQ(overlay.MemberKinds(this->root().string()), 0u);
  EXPECT_EQ(overlay.MemberKinds(this->root().string() + "2/photo.bin"), 0u);
}

// A file the engine downloads into the sync folder answers the synced
// state on the socket once it is placed (not "no update yet", 0x05, which
// the file manager shows as ignored), and so does the folder it came in.
TEST_F(ShellExtensionsTest, ADownloadedFileReadsSynced) {
  const std::string bytes = random_bytes(2000);
  ASSERT_TRUE(put_cloud_file("/inbox/report.bin", bytes));
  ASSERT_TRUE(put_cloud_file("/top.bin", bytes));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_until(
      [&] {
        return read_local("/inbox/report.bin") == bytes &&
               read_local("/top.bin") == bytes;
      },
      "the files downloaded"));

  shell::ShellPipeClient client;
  shell::CShellExt overlay([] { return true; });
  const std::string file = (root() / "inbox" / "report.bin").string();
  unsigned kinds = 0;
  uint8_t state = 0xFF;
  const bool synced = test_kit::eventually(
      [&] {
        kinds = overlay.MemberKinds(file);
        return kinds == Kinds({shell::kOverlaySynced});
      },
      kWaitMs);
  ASSERT_TRUE(client.QueryPathState(Local("inbox/report.bin"), &state));
  EXPECT_TRUE(synced) << "kinds " << kinds << " state " << int(state) << "\n"
                      << event_dump();
  EXPECT_NE(state, 0x05);
  EXPECT_EQ(state & 0x9D, 0) << int(state);
  EXPECT_TRUE(state & 0x02) << int(state);  // a file the journal knows
  // The folder the download made, and a file at the top.
  EXPECT_EQ(overlay.MemberKinds((root() / "inbox").string()),
            Kinds({shell::kOverlaySynced}));
  EXPECT_TRUE(test_kit::eventually(
      [&] {
        return overlay.MemberKinds((root() / "top.bin").string()) ==
               Kinds({shell::kOverlaySynced});
      },
      kWaitMs));
}

TEST_F(ShellExtensionsTest, MenuCommandsReachTheEngine) {
  write_local("/docs/a.txt", random_bytes(300));
  ASSERT_NO_FATAL_FAILURE(start_sync());
  ASSERT_TRUE(wait_idle(0)) << request_dump();

  // View on the web site (12): the engine passes it to the client as a tip.
  shell::ShellverbsExt menu([] { return true; });
  const std::string file = (root() / "docs" / "a.txt").string();
  menu.Initialize(nullptr, {file});
  const std::vector<shell::MenuCommand>& commands = menu.QueryContextMenu();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].engine_command, 12);
  size_t mark = host_->events().count();
  ASSERT_TRUE(menu.InvokeCommand(0));
  const std::string tip =
      host_->events().wait_for("OnTips(SEETOWEB_", mark, kWaitMs);
  EXPECT_EQ(tip.rfind("OnTips(SEETOWEB_9254E336-7415-4e3c-B2A8-C9A8809C4C36, " +
                          file + ",",
                      0),
            0u)
      << tip << "\n"
      << event_dump();

  // Share this folder (11): the engine asks the client and answers with the
  // web site's host.
  const std::string folder = (root() / "docs").string();
  menu.Initialize(nullptr, {folder});
  ASSERT_EQ(menu.QueryContextMenu().size(), 2u);
  EXPECT_EQ(menu.QueryContextMenu()[1].engine_command, 11);
  mark = host_->events().count();
  ASSERT_TRUE(menu.InvokeCommand(1));
  EXPECT_FALSE(
      host_->events().wait_for("OnClickShareDir(", mark, kWaitMs).empty())
      << event_dump();

  std::string name;
  ASSERT_TRUE(shell::GetPlexaPipeName(&name));
  const int fd = platform::connect_user_socket(shell::kPipeFolder, name);
  ASSERT_GE(fd, 0);
  const std::u16string path = platform::utf8_to_utf16(folder);
  std::vector<uint8_t> request = {
      10, 11, uint8_t(path.size() * 2), uint8_t(path.size() * 2 >> 8), 0, 0};
  for (char16_t c : path) {
    request.push_back(uint8_t(c));
    request.push_back(uint8_t(c >> 8));
  }
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            ssize_t(request.size()));
  uint8_t reply[256] = {};
  const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
  ::close(fd);
  const std::u16string host = u"127.0.0.1";
  ASSERT_EQ(got, ssize_t(6 + host.size() * 2));
  EXPECT_EQ(reply[0], 10);
  EXPECT_EQ(reply[1], 11);
  EXPECT_EQ(reply[2], host.size() * 2);
  std::u16string sent;
  for (size_t i = 0; i < host.size(); ++i)
    sent += char16_t(reply[6 + 2 * i] | reply[7 + 2 * i] << 8);
  EXPECT_EQ(sent, host);
}

}  // namespace
}  // namespace e2e
