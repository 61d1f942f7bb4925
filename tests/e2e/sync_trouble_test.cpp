// The program behind scripts/run (plexa_host) in trouble, as a user meets
// it: a sync folder on a small volume that fills, a download whose cloud file
// goes, files and folders that cannot be read, names that cannot be synced,
// and a cloud that stops answering. Each test reads what the program says
// (its status lines) and checks both sides: nothing lost, nothing taken
// that is not needed, and the trouble said in the program's words.
//
// main() gives the process a mount namespace of its own before any thread
// starts, so that the tests can mount small volumes (tmpfs) that go with the
// process, and takes from it the right to read and write past a file's
// mode (root's override), so that a file of mode 000 is unreadable here as
// it is to a user; the programs the tests start inherit both. Where either
// cannot be had, the tests that need it say why and skip.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_program.h"
#include "tests/kit/random_bytes.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;
// The bound of every wait: generous, a passing test never reaches it.
constexpr int kWaitMs = 200000;
constexpr char kPassword[] = "pw-trouble-1";

// Why no volume can be mounted here, and why a mode is not a barrier here;
// empty when main() made it so.
std::string g_no_mounts = "main() did not run";
std::string g_modes_ignored = "main() did not run";

std::string failed(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

bool write_text(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::write(fd, text.data(), text.size()) ==
                  static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of this process's own whose mounts reach nobody else;
// a user namespace first where the process may not make one directly.
std::string enter_private_mounts() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return failed("no mount namespace can be made (unshare)");
    if (!write_text("/proc/self/setgroups", "deny") ||
        !write_text("/proc/self/uid_map",
                    "0 " + std::to_string(uid) + " 1\n") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return failed("the user namespace's identity map cannot be written");
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("the mounts cannot be made private");
  return {};
}

// Takes the overrides of file modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH)
// from this thread, and from the bounding set so that no program started
// later gets them back.
std::string drop_mode_overrides() {
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (::prctl(PR_CAPBSET_READ, cap) == 1 &&
        ::prctl(PR_CAPBSET_DROP, cap) != 0)
      return failed("the bounding set cannot be narrowed");
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0)
    return failed("capget");
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    const uint32_t bit = 1u << (cap % 32);
    data[cap / 32].effective &= ~bit;
    data[cap / 32].permitted &= ~bit;
    data[cap / 32].inheritable &= ~bit;
  }
  if (::syscall(SYS_capset, &header, data) != 0)
    return failed("capset");
  // Checked, not assumed: a file of mode 000 must refuse a read now.
  char probe[] = "/tmp/sync_trouble_probe_XXXXXX";
  const int fd = ::mkstemp(probe);
  if (fd < 0)
    return failed("mkstemp");
  ::close(fd);
  ::chmod(probe, 0);
  const int again = ::open(probe, O_RDONLY | O_CLOEXEC);
  const bool refused = again < 0 && errno == EACCES;
  if (again >= 0)
    ::close(again);
  ::unlink(probe);
  return refused ? std::string() : "a file of mode 000 can still be read";
}

// Gives the owner back every right on the folders below `p`, so that what a
// test left unlistable can be removed. Files are left as they are: removing
// one needs no right on it, and the host folder's entries are links to the
// build's own files, whose modes are not the test's to change.
void restore_modes(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(p, ec)))
    return;
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  for (const auto& e : fs::directory_iterator(p, ec))
    restore_modes(e.path());
}

uint64_t free_bytes(const fs::path& p) {
  struct statvfs st {};
  return ::statvfs(p.c_str(), &st) == 0
             ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize
             : 0;
}

std::string read_file(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

class SyncTroubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_NE(ctl_.seed_account("ann", kPassword), 0);
    dir_ = fs::path(std::getenv("HOME")) /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A run before may have left a volume or a folder without rights.
    ::umount2(dir_.c_str(), MNT_DETACH);
    restore_modes(dir_);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    folder_ = dir_ / "Zembra";
    ASSERT_TRUE(ctl_.write_ports_file(dir_ / "ports.json"));
    secret_ = dir_ / "secret";
    std::ofstream(secret_) << kPassword << "\n";
    ::chmod(secret_.c_str(), 0600);
  }
  void TearDown() override {
    if (program_ && HasFailure())
      std::cerr << "the program said:\n" << program_->output();
    program_.reset();
    restore_modes(dir_);
    for (const volume& v : volumes_) {
      if (v.fd >= 0)
        ::close(v.fd);
      ::umount2(v.at.c_str(), MNT_DETACH);
    }
  }

  // A volume of the test's own: a tmpfs of `bytes`, gone with the test (or
  // the process). Its root stays open, so that what the test writes into it
  // goes there even if its path came to name another folder meanwhile.
  struct volume {
    fs::path at;
    int fd = -1;
    dev_t dev = 0;  // its parent's device
    uint64_t bytes = 0;
  };

  // Why the folder open as `fd` is not the tmpfs of `bytes` it should be, a
  // device of its own, not its parent's; empty when it is.
  static std::string not_the_volume(int fd, dev_t parent, uint64_t bytes) {
    struct statfs fs_stat {};
    struct stat st {};
    if (::fstatfs(fd, &fs_stat) != 0 || ::fstat(fd, &st) != 0)
      return failed("statfs");
    if (fs_stat.f_type != TMPFS_MAGIC)
      return "the folder is on no tmpfs";
    if (st.st_dev == parent)
      return "the folder is on its parent's device";
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t want = (bytes + page - 1) / page * page;
    const uint64_t total =
        static_cast<uint64_t>(fs_stat.f_blocks) * fs_stat.f_bsize;
    if (total != want)
      return "its size is " + std::to_string(total) + " bytes, not " +
             std::to_string(want);
    return {};
  }

  // Mounts the volume at `at`; skips the test, writing nothing, where no
  // bounded volume of its own can be had. A skip in a helper does not end
  // the test: the caller returns when IsSkipped(), and a volume that is not
  // the one asked for is never filled (fill_volume checks it again).
  void mount_volume(const fs::path& at, uint64_t bytes) {
    if (!g_no_mounts.empty())
      GTEST_SKIP() << "no volume of the test's own: " << g_no_mounts;
    fs::create_directories(at);
    struct stat parent {};
    ASSERT_EQ(::stat(at.parent_path().c_str(), &parent), 0) << failed("stat");
    const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) != 0)
      GTEST_SKIP() << "no volume of the test's own: " << failed("mount tmpfs");
    volume v{at, ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC),
             parent.st_dev, bytes};
    volumes_.push_back(v);
    ASSERT_GE(v.fd, 0) << failed("open the volume");
    const std::string wrong = not_the_volume(v.fd, v.dev, bytes);
    if (!wrong.empty())
      GTEST_SKIP() << "the volume mounted at " << at << " is not the small "
                   << "one asked for (" << wrong << "): nothing is written";
  }
  volume* volume_at(const fs::path& at) {
    for (volume& v : volumes_)
      if (v.at == at)
        return &v;
    return nullptr;
  }
  void resize_volume(const fs::path& at, uint64_t bytes) {
    volume* v = volume_at(at);
    ASSERT_NE(v, nullptr);
    const std::string size = "size=" + std::to_string(bytes);
    ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT, size.c_str()),
              0)
        << failed("remount");
    v->bytes = bytes;
    ASSERT_EQ(not_the_volume(v->fd, v->dev, bytes), "");
  }
  // Fills the volume at `at` with a file `name` until no byte more fits:
  // written through the volume's own open root, checked to be that volume
  // first, and never more than the volume's size and a margin.
  void fill_volume(const fs::path& at, const char* name) {
    volume* v = volume_at(at);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(not_the_volume(v->fd, v->dev, v->bytes), "");
    const int fd = ::openat(v->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            0600);
    ASSERT_GE(fd, 0) << failed("open the filler");
    struct stat st {}, root {};
    const bool there = ::fstat(fd, &st) == 0 && ::fstat(v->fd, &root) == 0 &&
                       st.st_dev == root.st_dev && st.st_dev != v->dev;
    const std::string block(64 * 1024, 'x');
    const uint64_t most = v->bytes + kMiB;
    uint64_t written = 0;
    int error = 0;
    while (there && written < most) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      written += static_cast<uint64_t>(n);
    }
    ::close(fd);
    ASSERT_TRUE(there) << "the filler is not on the volume";
    ASSERT_EQ(error, ENOSPC) << "the volume took " << written
                             << " bytes and did not fill: "
                             << std::strerror(error);
  }
  void empty_volume(const fs::path& at, const char* name) {
    volume* v = volume_at(at);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(::unlinkat(v->fd, name, 0), 0) << failed("unlink the filler");
  }
  void need_modes() {
    if (!g_modes_ignored.empty())
      GTEST_SKIP() << "file modes are no barrier here: " << g_modes_ignored;
  }

  // Starts the program on folder_ (signed in as "ann").
  void start_program() {
    const std::vector<std::string> a = {
        (fs::path(std::getenv("ZEMBRA_BIN_DIR")) / "plexa_host").string(),
        "--cloud-ports", (dir_ / "ports.json").string(),
        "--home",        (dir_ / "home").string(),
        "--user",        "ann",
        "--password-file", secret_.string(),
        "--folder",      folder_.string()};
    program_ = std::make_unique<host_program>(a);
    ASSERT_TRUE(program_->running());
  }
  // Stops the program; its output stays readable until the next start.
  void stop_program() {
    program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait_exit(), 0) << program_->output();
  }
  // Waits (bounded) for `condition`, reading the program's output meanwhile.
  bool wait_until(const std::function<bool()>& condition) {
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= end)
        return false;
      program_->drain();
      ::poll(nullptr, 0, 20);
    }
    program_->drain();
    return true;
  }
  // Waits (bounded as wait_until) for `text` in the program's output.
  bool says(const std::string& text) {
    return wait_until(
        [&] { return output().find(text) != std::string::npos; });
  }
  const std::string& output() const { return program_->output(); }
  // The program's output from `from` on.
  std::string output_since(size_t from) const {
    return from < output().size() ? output().substr(from) : std::string();
  }

  // Tells the engine through the push channel that another client changed
  // the account's tree (the test cloud sends no such message by itself).
  void push_change() {
    const std::string body = R"({"user_id":)" +
                             std::to_string(ctl_.user_id()) +
                             R"(,"type":1,"sid":"0123456789abcdef"})";
    const auto reply = cloud_.control("POST", "/ctl/push", body);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }

  // The uploads of content (blocks, small files) the cloud logged after
  // entry `since`.
  size_t uploads_since(uint64_t since) {
    const auto log = nlohmann::json::parse(
        cloud_.control("GET", "/ctl/log?since=" + std::to_string(since)).body,
        nullptr, false);
    size_t n = 0;
    if (!log.is_object() || !log.contains("entries"))
      return n;
    for (const auto& e : log["entries"]) {
      const std::string target = e.value("target", "");
      n += e.value("method", "") == "POST" &&
           (target.rfind("/rest/1.0/file/chunk", 0) == 0 ||
            target.rfind("/rest/2.2/file", 0) == 0);
    }
    return n;
  }

  // The block cache's side files of downloads (".qd", ".cfg", ".sig").
  std::set<std::string> cache_files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(
             folder_ / ".zembra.cache" / "l", ec))
      out.insert(e.path().filename().string());
    return out;
  }

  cloud_testing::test_cloud cloud_;
  cloud_control ctl_{&cloud_};
  fs::path dir_, folder_, secret_;
  std::unique_ptr<host_program> program_;
  std::vector<volume> volumes_;
};

// ---------------------------------------------------------------- disk full

// A cloud file larger than the volume's free space is not started: nothing
// of its size is taken, the cloud is not asked for it over and over, the
// program says once that the disk is full, and the small file beside it
// arrives. Once the volume grows, the file comes by itself.
TEST_F(SyncTroubleTest, AFileLargerThanTheFreeSpaceWaitsForRoomWithoutTakingIt) {
  ASSERT_NO_FATAL_FAILURE(mount_volume(folder_, 48 * kMiB));
  if (IsSkipped())
    return;
  const std::string big = test_kit::random_bytes(64 * kMiB, 1);
  const std::string small = test_kit::random_bytes(300 * 1024, 2);
  ASSERT_TRUE(ctl_.put_file("/big.bin", big));
  ASSERT_TRUE(ctl_.put_file("/small.bin", small));
  ASSERT_NO_FATAL_FAILURE(start_program());

  ASSERT_TRUE(wait_until([&] { return read_file(folder_ / "small.bin") == small; }))
      << output();
  // The file's size, the disk's free space (what the volume has left) and
  // what it needs: its size, the files started beside it and the 8 MiB
  // kept free.
  const std::string told =
      "not enough room for " + (folder_ / "big.bin").string() + " (64.0 MB; ";
  ASSERT_TRUE(says(told)) << output();
  const std::string line = output().substr(output().find(told));
  EXPECT_NE(line.find(" MB free, 72."), std::string::npos) << line;
  EXPECT_NE(line.find(" MB needed)\n"), std::string::npos) << line;
  ASSERT_TRUE(says("cannot sync: the disk is full")) << output();
  // A while later: still said once, nothing taken, the cloud not asked.
  const uint64_t seq = ctl_.last_log_seq();
  ::sleep(12);
  program_->drain();
  EXPECT_EQ(count_of(output(), told), 1u) << output();
  EXPECT_GE(free_bytes(folder_), 40 * kMiB) << "the volume's space is the user's";
  EXPECT_EQ(ctl_.logged_downloads(seq).size(), 0u) << "not asked again and again";
  EXPECT_FALSE(fs::exists(folder_ / "big.bin"));

  // Room again: the download starts by itself.
  ASSERT_NO_FATAL_FAILURE(resize_volume(folder_, 160 * kMiB));
  ASSERT_TRUE(wait_until([&] { return read_file(folder_ / "big.bin") == big; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
}

// A transfer that fails for space ends at once: its partial file goes
// (the space is the user's again), the program says the disk is full, the
// file is not asked for again while nothing is freed, and it arrives once
// room is made.
TEST_F(SyncTroubleTest, ADiskThatFillsDuringADownloadEndsItAndFreesItsPart) {
  const fs::path disk = dir_ / "volume";
  ASSERT_NO_FATAL_FAILURE(mount_volume(disk, 32 * kMiB));
  if (IsSkipped())
    return;
  folder_ = disk / "Zembra";
  // Below 512 KiB a file comes in pieces of 256 KiB, written as they come;
  // slow enough that the disk fills between the first piece and the last.
  const std::string file = test_kit::random_bytes(400 * 1024, 3);
  ASSERT_TRUE(ctl_.put_file("/file.bin", file));
  const int throttle = cloud_.add_rule(
      R"({"match":{"path":"/rest/1.0/file"},"action":"throttle",)"
      R"("bytes_per_s":25000,"times":0})");
  ASSERT_NE(throttle, 0) << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_program());
  auto partial = [&] {
    for (const std::string& name : cache_files())
      if (name.find(".part") != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(wait_until(partial)) << output();
  // The volume filled by someone else meanwhile.
  ASSERT_NO_FATAL_FAILURE(fill_volume(disk, "filler"));
  const std::string told = "not enough room for " +
                           (folder_ / "file.bin").string() + " (400.0 KB; ";
  ASSERT_TRUE(says(told)) << output();
  EXPECT_TRUE(wait_until([&] { return !partial(); }))
      << "the partial file goes with the attempt";
  const uint64_t seq = ctl_.last_log_seq();
  ::sleep(8);
  program_->drain();
  EXPECT_EQ(ctl_.logged_downloads(seq).size(), 0u) << "no room, no request";
  EXPECT_EQ(count_of(output(), told), 1u) << output();

  ASSERT_NO_FATAL_FAILURE(empty_volume(disk, "filler"));
  ASSERT_TRUE(cloud_.clear_rules());
  ASSERT_TRUE(
      wait_until([&] { return read_file(folder_ / "file.bin") == file; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
}

// ------------------------------------------- a download whose file went

// A download cancelled because its cloud file went leaves nothing in the
// block cache; nor does one stopped by a restart whose cloud file went
// while the program was not running.
TEST_F(SyncTroubleTest, ADownloadWhoseCloudFileWentLeavesNoSideFiles) {
  const std::string big = test_kit::random_bytes(16 * kMiB, 4);
  ASSERT_TRUE(ctl_.put_file("/big.bin", big));
  ASSERT_TRUE(ctl_.put_file("/other.bin", test_kit::random_bytes(16 * kMiB, 5)));
  // Larger: the two others start first (two at once, smallest first).
  ASSERT_TRUE(ctl_.put_file("/third.bin", test_kit::random_bytes(24 * kMiB, 6)));
  const tree_map tree = ctl_.tree();
  const std::string big_id = tree.at("/big.bin").gcid;
  const std::string other_id = tree.at("/other.bin").gcid;
  const std::string third_id = tree.at("/third.bin").gcid;
  // /third.bin hangs half-way for good (rules are tried in the order
  // added): it stays queued, so the sync never comes to rest.
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file",)"
                            R"("query":"gcid=)" + third_id + R"("},)"
                            R"("action":"stall","after_bytes":1048576,)"
                            R"("times":0})"),
            0)
      << cloud_.last_error();
  ASSERT_NE(cloud_.add_rule(R"({"match":{"path":"/rest/1.0/file"},)"
                            R"("action":"throttle","bytes_per_s":1000000,)"
                            R"("times":0})"),
            0)
      << cloud_.last_error();
  auto side_files_of = [&](const std::string& id) {
    size_t n = 0;
    for (const std::string& name : cache_files())
      n += name.rfind(id, 0) == 0;
    return n;
  };
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] {
    return side_files_of(big_id) > 0 && side_files_of(other_id) > 0;
  })) << output();

  // Removed in the cloud while it downloads.
  ASSERT_TRUE(ctl_.remove("/big.bin"));
  ASSERT_NO_FATAL_FAILURE(push_change());
  ASSERT_TRUE(wait_until([&] { return side_files_of(big_id) == 0; }))
      << output();
  ASSERT_TRUE(wait_until([&] { return side_files_of(third_id) > 0; }))
      << output();
  // Stopped half-way: what the next start continues from stays.
  stop_program();
  EXPECT_GT(side_files_of(other_id), 0u);
  EXPECT_GT(side_files_of(third_id), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "big.bin"));

  // Removed while nothing runs: the next start finds no download to
  // continue, and its side files go at the start, while /third.bin,
  // continued, keeps its own and the sync does not come to rest.
  ASSERT_TRUE(ctl_.remove("/other.bin"));
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(wait_until([&] { return side_files_of(other_id) == 0; }))
      << "left in the block cache: " << side_files_of(other_id);
  EXPECT_GT(side_files_of(third_id), 0u);
  EXPECT_FALSE(fs::exists(folder_ / "third.bin"));
  // The download continued at the start may end before the listing says
  // the file went (its other connections open on its first data): the
  // file is then taken out of the folder again, never sent back.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(folder_ / "other.bin"); }))
      << output();

  // /third.bin removed too: nothing is left queued, nor in the cache.
  ASSERT_TRUE(ctl_.remove("/third.bin"));
  ASSERT_NO_FATAL_FAILURE(push_change());
  ASSERT_TRUE(says("\nup to date\n")) << output();
  EXPECT_TRUE(wait_until([&] { return cache_files().empty(); }))
      << "left in the block cache: " << cache_files().size();
  EXPECT_FALSE(fs::exists(folder_ / "third.bin"));
  EXPECT_FALSE(fs::exists(folder_ / "other.bin"));
  EXPECT_EQ(ctl_.tree().count("/other.bin"), 0u);
  stop_program();
}

// ------------------------------------------ files and folders not readable

// A file of mode 000 is told as unreadable, not as a bad name, and counted
// among the files that cannot be synced only until it can be read.
TEST_F(SyncTroubleTest, AnUnreadableFileIsToldAsSuchOnlyWhileItIsNotSynced) {
  ASSERT_NO_FATAL_FAILURE(need_modes());
  if (IsSkipped())
    return;
  fs::create_directories(folder_);
  std::ofstream(folder_ / "locked.txt") << "kept to myself\n";
  std::ofstream(folder_ / "open.txt") << "for all\n";
  ::chmod((folder_ / "locked.txt").c_str(), 0);
  ASSERT_NO_FATAL_FAILURE(start_program());
  const std::string told =
      "cannot read file " + (folder_ / "locked.txt").string() +
      ": permission denied";
  ASSERT_TRUE(says(told)) << output();
  ASSERT_TRUE(says("1 file cannot be synced")) << output();
  ASSERT_TRUE(wait_until([&] { return ctl_.tree().count("/open.txt") == 1; }))
      << output();
  EXPECT_EQ(output().find("the name cannot be used"), std::string::npos)
      << output();

  // Readable again: uploaded, and nothing is said to be stuck any more.
  ::chmod((folder_ / "locked.txt").c_str(), 0644);
  ASSERT_TRUE(
      wait_until([&] { return ctl_.content("/locked.txt").has_value(); }))
      << output();
  const size_t at = output().size();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  EXPECT_EQ(output_since(at).find("cannot be synced"), std::string::npos)
      << output();
  EXPECT_EQ(count_of(output(), told), 1u) << output();
  stop_program();
}

// A folder that cannot be listed keeps what the cloud holds of it, and a
// new one is not made in the cloud empty; each is told once, and the sync
// is not up to date while they wait. Readable again, both sync.
TEST_F(SyncTroubleTest, AFolderThatCannotBeListedKeepsItsCloudContents) {
  ASSERT_NO_FATAL_FAILURE(need_modes());
  if (IsSkipped())
    return;
  fs::create_directories(folder_ / "docs");
  std::ofstream(folder_ / "docs" / "a.txt") << "a\n";
  std::ofstream(folder_ / "docs" / "b.txt") << "b\n";
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] { return ctl_.tree().count("/docs/b.txt") == 1; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();

  fs::create_directories(folder_ / "new");
  std::ofstream(folder_ / "new" / "c.txt") << "c\n";
  ::chmod((folder_ / "docs").c_str(), 0);
  ::chmod((folder_ / "new").c_str(), 0);
  ASSERT_NO_FATAL_FAILURE(start_program());
  for (const char* name : {"docs", "new"})
    ASSERT_TRUE(says("cannot read folder " + (folder_ / name).string() +
                     ": permission denied"))
        << output();
  // Not up to date while they cannot be read.
  ASSERT_TRUE(says("\n2 folders cannot be synced\n")) << output();
  EXPECT_EQ(count_of(output(), "\nup to date\n"), 0u) << output();
  tree_map cloud = ctl_.tree();
  EXPECT_EQ(cloud.count("/docs/a.txt") + cloud.count("/docs/b.txt"), 2u)
      << "the cloud keeps what could not be read";
  EXPECT_EQ(cloud.count("/new"), 0u) << "no empty folder for it";
  stop_program();
  for (const char* name : {"docs", "new"})
    EXPECT_EQ(count_of(output(), "cannot read folder " +
                                     (folder_ / name).string()),
              1u)
        << output();

  ::chmod((folder_ / "docs").c_str(), 0700);
  ::chmod((folder_ / "new").c_str(), 0700);
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(
      wait_until([&] { return ctl_.content("/new/c.txt") == "c\n"; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  cloud = ctl_.tree();
  EXPECT_EQ(cloud.count("/docs/a.txt") + cloud.count("/docs/b.txt"), 2u);
  stop_program();
}

// A folder that becomes unreadable for a while as the program runs (its
// watch kept from when it could be read): said once, counted among what
// cannot be synced while it waits (never "up to date" meanwhile), and
// synced by itself once it can be read again. One unreadable when the
// program stops syncs at the next start.
TEST_F(SyncTroubleTest, AFolderUnreadableForAMomentSyncsOnceReadable) {
  ASSERT_NO_FATAL_FAILURE(need_modes());
  if (IsSkipped())
    return;
  fs::create_directories(folder_);
  std::ofstream(folder_ / "a.txt") << "a\n";
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] { return ctl_.tree().count("/a.txt") == 1; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();

  // Made and synced (so watched) while it could be read; a file written
  // into it just before its mode takes the right to look inside away.
  const fs::path locked = folder_ / "locked live";
  fs::create_directories(locked);
  ASSERT_TRUE(
      wait_until([&] { return ctl_.tree().count("/locked live") == 1; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  const size_t before = output().size();
  std::ofstream(locked / "in.txt") << "inside\n";
  ::chmod(locked.c_str(), 0);
  const std::string told =
      "cannot read folder " + locked.string() + ": permission denied";
  ASSERT_TRUE(says(told)) << output();
  EXPECT_TRUE(says("1 folder cannot be synced")) << output();
  EXPECT_EQ(ctl_.tree().count("/locked live/in.txt"), 0u);
  // Readable again: taken in by itself.
  const size_t waited = output().size();
  ::chmod(locked.c_str(), 0755);
  ASSERT_TRUE(wait_until(
      [&] { return ctl_.content("/locked live/in.txt") == "inside\n"; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  EXPECT_EQ(output().substr(before, waited - before).find("\nup to date\n"),
            std::string::npos)
      << "up to date while a folder waited:\n"
      << output();
  EXPECT_EQ(count_of(output(), told), 1u) << output();

  // Unreadable when the program stops, readable when it starts again.
  const fs::path later = folder_ / "later";
  fs::create_directories(later / "deep");
  std::ofstream(later / "deep" / "x.txt") << "x\n";
  ::chmod(later.c_str(), 0);
  ASSERT_TRUE(says("cannot read folder " + later.string())) << output();
  stop_program();
  ::chmod(later.c_str(), 0755);
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until(
      [&] { return ctl_.content("/later/deep/x.txt") == "x\n"; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
}

// A name that is not UTF-8, a symbolic link and a FIFO are each told once
// in the program's words (no developer log line among them); a long name
// that the file system holds syncs both ways and is never told.
TEST_F(SyncTroubleTest, ItemsThatCannotBeSyncedGetOneLineEach) {
  fs::create_directories(folder_);
  const std::string bad = std::string("bad") + '\xff' + ".txt";
  std::ofstream(folder_ / bad) << "latin-1\n";
  fs::create_symlink("/etc/hostname", folder_ / "link");
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);
  const std::string long_up = std::string(251, 'u') + ".txt";
  const std::string long_down = std::string(251, 'd') + ".txt";
  std::ofstream(folder_ / long_up) << "up\n";
  ASSERT_TRUE(ctl_.put_file("/" + long_down, "down\n"));
  ASSERT_NO_FATAL_FAILURE(start_program());

  const std::vector<std::string> told = {
      "cannot sync " + folder_.string() + "/bad\\xFF.txt: the name is not "
      "valid UTF-8",
      "cannot sync " + (folder_ / "link").string() +
          ": it is a symbolic link",
      "cannot sync " + (folder_ / "pipe").string() +
          ": it is neither a regular file nor a folder",
  };
  for (const std::string& line : told)
    ASSERT_TRUE(says(line)) << output();
  ASSERT_TRUE(wait_until([&] {
    return ctl_.content("/" + long_up) == "up\n" &&
           read_file(folder_ / long_down) == "down\n";
  })) << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
  for (const std::string& line : told)
    EXPECT_EQ(count_of(output(), line), 1u) << output();
  EXPECT_EQ(output().find(long_up.substr(0, 100)), std::string::npos)
      << output();
  EXPECT_EQ(output().find(long_down.substr(0, 100)), std::string::npos)
      << output();
  // The items are told in the program's words, not in a developer's log
  // line (file and line of the source).
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(folder_.string()) != std::string::npos) {
      EXPECT_EQ(line.find(".cpp:"), std::string::npos) << line;
    }
  }
}

// ------------------------------------------------ the engine's own files

// A store of the engine's found damaged at a start: the engine removes its
// stores, the program starts it again once and says so in one line, and
// the rebuilt sync loses nothing on either side: what changed while it
// was stopped arrives, and the folder and the cloud hold the same files.
// A damaged preference store ("pref.db") is not among the stores the
// engine removes: it goes by itself, or every start would find it again.
TEST_F(SyncTroubleTest, ADamagedEngineStoreIsRebuiltAfterOneStartAgain) {
  const char* const stores[] = {"filecache.db", "pref.db", "historys.db"};
  const std::string rebuilt =
      "the engine's records were damaged: they are rebuilt from the folder "
      "and the cloud";
  fs::create_directories(folder_ / "docs");
  std::ofstream(folder_ / "a.txt") << "a\n";
  std::ofstream(folder_ / "docs" / "b.txt") << "b\n";
  ASSERT_TRUE(ctl_.put_file("/c.txt", "c\n"));
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] {
    return ctl_.tree().count("/docs/b.txt") == 1 &&
           read_file(folder_ / "c.txt") == "c\n";
  })) << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();

  int n = 0;
  for (const char* store : stores) {
    SCOPED_TRACE(store);
    const std::string local = "/local" + std::to_string(n) + ".txt";
    const std::string cloud = "/cloud" + std::to_string(n) + ".txt";
    ++n;
    std::ofstream(folder_ / local.substr(1)) << "made here\n";
    ASSERT_TRUE(ctl_.put_file(cloud, "made there\n"));
    // Its first pages spoilt: no database any more.
    const fs::path file = dir_ / "home" / "config" / store;
    ASSERT_TRUE(fs::exists(file)) << file;
    {
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      const std::string junk = test_kit::random_bytes(8192, 40 + n);
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(says(rebuilt)) << output();
    ASSERT_TRUE(wait_until([&] {
      return ctl_.content(local) == "made here\n" &&
             read_file(folder_ / cloud.substr(1)) == "made there\n";
    })) << output();
    ASSERT_TRUE(says("\nup to date\n")) << output();
    std::set<std::string> here, there;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string path = std::string("/").append(
          fs::relative(it->path(), folder_, ec).generic_string());
      if (path == "/.zembra.cache") {
        it.disable_recursion_pending();
        continue;
      }
      here.insert(path + (it->is_directory() ? "/" : "=" + read_file(it->path())));
    }
    for (const auto& [path, item] : ctl_.tree())
      there.insert(path + (item.is_dir ? "/" : "=" + *ctl_.content(path)));
    EXPECT_EQ(here, there);
    stop_program();
    EXPECT_EQ(count_of(output(), rebuilt), 1u) << output();
    EXPECT_EQ(count_of(output(), "damaged again"), 0u) << output();
  }
}

// Kills during downloads leave no file half written and no part file for
// good: a file is the old version or the new one, whole, after each kill,
// and what a killed run was writing is removed at the next start (each
// kill added one before, which stayed while the same download waited).
TEST_F(SyncTroubleTest, KillsDuringDownloadsLeaveNoHalfFileNorPartFiles) {
  const std::string v1 = test_kit::random_bytes(400 * 1024, 11);
  const std::string v2 = test_kit::random_bytes(420 * 1024, 12);
  ASSERT_TRUE(ctl_.put_file("/file.bin", v1));
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] { return read_file(folder_ / "file.bin") == v1; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
  // The new version comes slowly (pieces of 256 KiB written as they come):
  // each run is killed while it writes.
  ASSERT_TRUE(ctl_.put_file("/file.bin", v2));
  ASSERT_NE(cloud_.add_rule(
                R"({"match":{"path":"/rest/1.0/file"},"action":"throttle",)"
                R"("bytes_per_s":40000,"times":0})"),
            0)
      << cloud_.last_error();
  auto parts = [&] {
    std::set<std::string> out;
    for (const std::string& name : cache_files())
      if (name.find(".part") != std::string::npos)
        out.insert(name);
    return out;
  };
  std::set<std::string> left;  // what the last killed run was writing
  for (int kill = 0; kill < 3; ++kill) {
    SCOPED_TRACE(kill);
    ASSERT_NO_FATAL_FAILURE(start_program());
    // This run's own part file.
    ASSERT_TRUE(wait_until([&] {
      for (const std::string& name : parts())
        if (!left.count(name))
          return true;
      return false;
    })) << output();
    for (const std::string& name : parts())
      EXPECT_EQ(left.count(name), 0u) << name << ": an earlier run's";
    program_->signal(SIGKILL);
    program_->wait_exit();
    const std::string now = read_file(folder_ / "file.bin");
    EXPECT_TRUE(now == v1 || now == v2) << now.size() << " bytes";
    left = parts();
    EXPECT_FALSE(left.empty());
  }
  ASSERT_TRUE(cloud_.clear_rules());
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] { return read_file(folder_ / "file.bin") == v2; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  EXPECT_TRUE(parts().empty());
  stop_program();
}

// The temporary files of atomic writes that a killed run left in the
// engine's configuration folder (a kill between writing one and renaming it
// over its file) go at the next start; every other entry there stays,
// names close to the form included, and the sync goes on from its stores.
TEST_F(SyncTroubleTest, TemporaryFilesAKilledRunLeftInTheConfigFolderGo) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "a.txt") << "a\n";
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] { return ctl_.content("/a.txt") == "a\n"; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  program_->signal(SIGKILL);
  program_->wait_exit();

  const fs::path config = dir_ / "home" / "config";
  std::set<std::string> before;
  for (const auto& e : fs::directory_iterator(config)) {
    // (The kill may have left a temporary file of its own.)
    const std::string name = e.path().filename().string();
    if (name.find(".tmp.") == std::string::npos)
      before.insert(name);
  }
  ASSERT_TRUE(before.count("pref.db")) << config;
  const std::vector<std::string> leftovers = {
      "info.dat.tmp.3f09a1c2b4d5", "pref.db.tmp.000000000000",
      "filecache.db.tmp.abcdef012345"};
  const std::vector<std::string> others = {
      "info.dat.tmp.3f09a1c2b4d", "notes.tmp.3f09a1c2b4d5.txt",
      "pref.db.tmp.3F09A1C2B4D5"};
  for (const std::string& name : leftovers)
    std::ofstream(config / name) << test_kit::random_bytes(4096, 7);
  for (const std::string& name : others)
    std::ofstream(config / name) << "not a leftover\n";
  fs::create_directories(config / "kept.tmp.3f09a1c2b4d5");
  std::ofstream(config / "kept.tmp.3f09a1c2b4d5" / "x.tmp.3f09a1c2b4d5")
      << "x";

  std::ofstream(folder_ / "b.txt") << "b\n";
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] { return ctl_.content("/b.txt") == "b\n"; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  for (const std::string& name : leftovers)
    EXPECT_FALSE(fs::exists(config / name)) << name;
  for (const std::string& name : others)
    EXPECT_EQ(read_file(config / name), "not a leftover\n") << name;
  EXPECT_TRUE(
      fs::exists(config / "kept.tmp.3f09a1c2b4d5" / "x.tmp.3f09a1c2b4d5"));
  for (const std::string& name : before)
    EXPECT_TRUE(fs::exists(config / name)) << name;
  EXPECT_EQ(ctl_.content("/a.txt"), "a\n");
  EXPECT_EQ(output().find("rebuilt"), std::string::npos) << output();
  stop_program();
}

// ------------------------------------------------- a cloud not answering

// Answers of the storage service cut short (the connection closed after a
// few bytes) while small files are asked for by their hashes and sent:
// every file still reaches the cloud, and the status ends "up to date".
TEST_F(SyncTroubleTest, StorageAnswersCutShortStillLetEverySmallFileUp) {
  const char* const rules[] = {
      R"({"match":{"path":"/rest/1.2/file/head"},"action":"close",)"
      R"("when":"after_bytes:0","times":1})",
      R"({"match":{"path":"/rest/2.2/file"},"action":"close",)"
      R"("when":"after_bytes:3000","times":1})",
      R"({"match":{"path":"/rest/"},"action":"close",)"
      R"("when":"after_bytes:3000","times":2})",
  };
  fs::create_directories(folder_);
  int n = 0;
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const std::string a =
        std::string("a").append(std::to_string(n)).append(".txt");
    const std::string b =
        std::string("b").append(std::to_string(n)).append(".txt");
    const std::string va = test_kit::random_bytes(29529, 80 + n);
    const std::string vb = test_kit::random_bytes(3175, 90 + n);
    ++n;
    ASSERT_TRUE(cloud_.clear_rules());
    ASSERT_NE(cloud_.add_rule(rule), 0) << cloud_.last_error();
    {
      std::ofstream(folder_ / a, std::ios::binary) << va;
      std::ofstream(folder_ / b, std::ios::binary) << vb;
    }
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(wait_until([&] {
      return ctl_.content("/" + a) == va && ctl_.content("/" + b) == vb;
    })) << output();
    EXPECT_TRUE(says("\nup to date\n")) << output();
    stop_program();
  }
}

// The cloud goes away in the middle of an upload: the program says it
// cannot reach the cloud and when it tries again; once the cloud is back
// the upload goes on and the file arrives whole.
TEST_F(SyncTroubleTest, ACloudThatStopsAnsweringIsSaidUntilItIsBack) {
  fs::create_directories(folder_);
  const std::string big = test_kit::random_bytes(24 * kMiB, 6);
  {
    std::ofstream out(folder_ / "big.bin", std::ios::binary);
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
  }
  const std::string slow = R"({"match":{"path":"/rest/1.0/file/chunk"},)"
                           R"("action":"delay","ms":1500,"times":0})";
  ASSERT_NE(cloud_.add_rule(slow), 0) << cloud_.last_error();
  ASSERT_NO_FATAL_FAILURE(start_program());
  // Killed once the file's blocks are on their way.
  ASSERT_TRUE(wait_until([&] {
    return cloud_.logged_count("POST", "/rest/1.0/file/chunk") > 0;
  })) << output();
  ASSERT_TRUE(says("uploading 1 file")) << output();
  ASSERT_TRUE(cloud_.kill());
  ASSERT_TRUE(says("cannot reach the cloud, trying again in ")) << output();
  const size_t at = output().size();
  ASSERT_TRUE(cloud_.start_on_same_ports()) << cloud_.last_error();
  ASSERT_NE(cloud_.add_rule(slow), 0) << cloud_.last_error();
  ASSERT_TRUE(wait_until([&] { return ctl_.content("/big.bin") == big; }))
      << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  EXPECT_NE(output_since(at).find("\nuploading 1 file"), std::string::npos)
      << "the upload is said again once the cloud answers:\n"
      << output();
  stop_program();
}

// A folder renamed while the program was stopped sends no file again: its
// files are committed under the new name, and the program never says that
// it uploads files whose bytes are all sent already.
TEST_F(SyncTroubleTest, AMovedFolderIsCommittedNotUploadedAgain) {
  fs::create_directories(folder_ / "src");
  for (int i = 0; i < 80; ++i)
    std::ofstream(folder_ / "src" /
                  std::string("f").append(std::to_string(i)).append(".txt"))
        << test_kit::random_bytes(1000, 100 + i);
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
  fs::rename(folder_ / "src", folder_ / "dst");
  const uint64_t seq = ctl_.last_log_seq();
  ASSERT_NO_FATAL_FAILURE(start_program());
  ASSERT_TRUE(wait_until([&] {
    const tree_map t = ctl_.tree();
    return t.count("/dst/f79.txt") == 1 && t.count("/src") == 0;
  })) << output();
  ASSERT_TRUE(says("\nup to date\n")) << output();
  stop_program();
  EXPECT_EQ(uploads_since(seq), 0u) << "no byte sent again";
  // "uploading n files (x of x ...)": every byte sent, still said uploading.
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("uploading ", 0) != 0)
      continue;
    const size_t open = line.find('(');
    const size_t of = line.find(" of ", open);
    if (open == std::string::npos || of == std::string::npos)
      continue;
    const std::string done = line.substr(open + 1, of - open - 1);
    const std::string total = line.substr(of + 4, done.size());
    EXPECT_NE(done, total) << line;
  }
}

}  // namespace

}  // namespace e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither; every run makes its own before a
  // thread starts.
  if (!::testing::GTEST_FLAG(list_tests)) {
    e2e::g_no_mounts = e2e::enter_private_mounts();
    e2e::g_modes_ignored = e2e::drop_mode_overrides();
  }
  return RUN_ALL_TESTS();
}
