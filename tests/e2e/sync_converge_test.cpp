// Randomized convergence runs: from a seed, random steps on both sides of one
// account (files and folders made, edited, deleted, renamed and moved in
// the sync folder, and through the test cloud's control API as another
// client would; sizes from 0 B to a few MiB; a link to an outside file, a
// link to an outside folder and a FIFO among them), the engine (the
// plexa_host program, as scripts/run starts it) stopped with SIGTERM or
// killed with SIGKILL and started again at random moments, and cloud faults
// (bodies cut short, 5xx answers, delays). Then a quiet run, and the check:
// - the folder and the cloud hold the same tree with the same bytes;
// - every version either side wrote that no later step of its own side
//   replaced or deleted exists somewhere: in place, as a conflict copy, or
//   in the engine's cache of replaced files (a local version the cloud
//   replaced or deleted goes there; a cloud version another cloud step
//   replaced is gone with the cloud's own history);
// - nothing outside the folder changed, and no link or special file reached
//   the cloud.
//
// The seed fixes every step, content and fault; the engine's timing is its
// own, so a replay takes the same steps, not necessarily the same
// interleaving. scripts/converge N runs N seeds through
// ConvergeTest.SeedFromEnvironment
// (ZEMBRA_CONVERGE_SEED, ZEMBRA_CONVERGE_STEPS) and prints the failing seeds.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/test_folder_test_util.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tests/e2e/host_program.h"
#include "tests/kit/eventually.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;

constexpr char kPassword[] = "pw-converge-1";
constexpr char kCache[] = ".zembra.cache";
// The quiet run's bound: generous, a converging run never reaches it. A path
// the cloud refused as a conflict while the engine's tree was current may
// wait for the periodic ping (180 s), twice if it is refused again, so the
// bound covers two pings and a minute more.
constexpr int kQuietMs = 420000;
// Names the random steps pick from (few, so that steps meet on paths); the
// links and the FIFO have names of their own, never picked.
const char* const kFolderNames[] = {"A", "B", "C"};
// (Names that differ only in letter case, which the cloud takes for one,
// have a test of their own: SafetyTest.NamesDifferingOnlyInLetterCase...)
const char* const kFileNames[] = {"f0.bin", "f1.bin", "f2.txt", "f3.txt"};
const std::set<std::string> kSpecials = {"/link-file", "/link-dir", "/pipe"};

using file_map = std::map<std::string, std::string>;  // path -> bytes

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Every regular file below `root` (paths "/a/b"), leaving out the cache
// folder, links and special files; `folders` gets the folders.
file_map files_below(const fs::path& root,
                     std::set<std::string>* folders = nullptr,
                     bool with_cache = false) {
  file_map out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = std::string("/").append(
        fs::relative(it->path(), root, ec).generic_string());
    if (!with_cache && path == std::string("/") + kCache) {
      it.disable_recursion_pending();
      continue;
    }
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_directory(st)) {
      if (folders)
        folders->insert(path);
    } else if (fs::is_regular_file(st)) {
      out[path] = read_bytes(it->path());
    }
  }
  return out;
}

bool below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() &&
         path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

class ConvergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
    ASSERT_NE(ctl_.seed_account("cv", kPassword), 0);
    dir_ = fresh_test_folder();
    folder_ = dir_ / "Zembra";
    outside_ = dir_ / "outside";
    fs::create_directories(folder_);
    fs::create_directories(outside_);
    std::ofstream(dir_ / "ports.json")
        << R"({"http":)" << cloud_.http_port() << R"(,"https":)"
        << cloud_.https_port() << R"(,"ca_file":")" << cloud_.ca_file()
        << R"("})";
    secret_ = dir_ / "secret";
    std::ofstream(secret_) << kPassword << "\n";
    ::chmod(secret_.c_str(), 0600);
    std::ofstream(outside_ / "note.txt") << "outside, never synced";
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "seed " << seed_ << " (ZEMBRA_CONVERGE_SEED=" << seed_
                << " ZEMBRA_CONVERGE_STEPS=" << steps_
                << " replays its steps)\nsteps:\n"
                << log_.str();
      if (engine_) {
        engine_->drain();
        const std::string& out = engine_->output();
        std::cerr << "engine output (end):\n"
                  << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
      }
      keep_trace();
    }
    engine_.reset();
  }

  // A failed run's trace, kept in its test folder for reading afterwards:
  // the steps with the moments they were taken, every start's whole output
  // and the cloud's request log (same clock as the steps' moments).
  void keep_trace() {
    if (engine_)
      outputs_ << "---- engine run (still running at the end)\n"
               << engine_->output();
    const fs::path trace = dir_ / "trace";
    std::error_code ec;
    fs::create_directories(trace, ec);
    std::ofstream(trace / "steps.txt") << log_.str();
    std::ofstream(trace / "engine.txt") << outputs_.str();
    fs::copy_file(fs::path(cloud_.data_dir()) / "log" / "requests.jsonl",
                  trace / "requests.jsonl",
                  fs::copy_options::overwrite_existing, ec);
    std::cerr << "trace kept in " << trace << "\n";
  }

  // ---- the engine
  void start_engine() {
    const std::vector<std::string> args = {
        (fs::path(std::getenv("ZEMBRA_BIN_DIR")) / "plexa_host").string(),
        "--cloud-ports",
        (dir_ / "ports.json").string(),
        "--home",
        (dir_ / "home").string(),
        "--user",
        "cv",
        "--password-file",
        secret_.string(),
        "--folder",
        folder_.string()};
    engine_ = std::make_unique<host_program>(args);
    ASSERT_TRUE(engine_->running());
  }
  void stop_engine(int sig) {
    if (!engine_)
      return;
    engine_->signal(sig);
    if (sig == SIGTERM) {
      // A clean exit; or, stopped before it set its handler (just
      // started), ended by the signal itself; never a sanitizer's report.
      const int status = engine_->wait_exit();
      EXPECT_TRUE(status == 0 || status == 128) << status;
      EXPECT_EQ(engine_->output().find("Sanitizer"), std::string::npos)
          << engine_->output();
    } else {
      engine_->drain();
    }
    outputs_ << "---- engine run, ended by signal " << sig << " at "
             << now_ms() << " ms\n"
             << engine_->output();
    engine_.reset();
  }

  // ---- the random source
  uint64_t below_n(uint64_t n) { return n == 0 ? 0 : random_() % n; }
  bool chance(int percent) { return below_n(100) < uint64_t(percent); }
  std::string bytes_of(size_t n) {
    std::string out(n, '\0');
    for (char& c : out)
      c = static_cast<char>(random_() & 0xff);
    return out;
  }
  // A new version: 0 B now and then, mostly small, some of a few MiB.
  std::string new_content() {
    const uint64_t r = below_n(100);
    size_t size = r < 5    ? 0
                  : r < 55 ? 1 + below_n(4096)
                  : r < 85 ? 4096 + below_n(96 * 1024)
                  : r < 97 ? 100 * 1024 + below_n(1024 * 1024)
                           : 1024 * 1024 + below_n(2 * 1024 * 1024);
    // Unique even when short: a written version is told apart by its bytes.
    std::string head = "v" + std::to_string(++versions_) + ":";
    if (size == 0)
      return {};
    if (size < head.size())
      size = head.size();
    return head + bytes_of(size - head.size());
  }
  template <typename T>
  const T& pick(const std::vector<T>& from) {
    return from[below_n(from.size())];
  }

  // ---- the record of versions that must survive
  void wrote(const std::string& bytes, bool local) {
    if (bytes.empty())
      return;
    required_.insert(bytes);
    if (local)
      local_versions_.insert(bytes);
  }
  // A version a step of one side replaced or deleted: the user's own local
  // step ends its claim; a cloud step ends it only for a cloud version (a
  // local one is kept by the engine in the folder or its cache).
  void destroyed(const std::string& bytes, bool by_local) {
    if (by_local || !local_versions_.count(bytes))
      required_.erase(bytes);
  }

  // ---- the steps
  std::string new_path(const std::set<std::string>& folders,
                       const std::set<std::string>& taken) {
    std::vector<std::string> places(folders.begin(), folders.end());
    places.push_back("/");
    for (int tries = 0; tries < 20; ++tries) {
      std::string parent = pick(places);
      if (chance(25) && std::count(parent.begin(), parent.end(), '/') < 3)
        parent = (parent == "/" ? "" : parent) + "/" +
                 kFolderNames[below_n(std::size(kFolderNames))];
      const std::string path = (parent == "/" ? "" : parent) + "/" +
                               kFileNames[below_n(std::size(kFileNames))];
      bool clash = taken.count(path) > 0 || folders.count(path) > 0;
      for (const std::string& t : taken)
        clash |= below(t, path) || below(path, t);
      if (!clash)
        return path;
    }
    return {};
  }

  void local_step() {
    std::set<std::string> folders;
    const file_map files = files_below(folder_, &folders);
    std::set<std::string> taken;
    for (const auto& [p, b] : files)
      taken.insert(p);
    std::vector<std::string> names(taken.begin(), taken.end());
    std::vector<std::string> dirs(folders.begin(), folders.end());
    const uint64_t r = below_n(100);
    std::error_code ec;
    if (r < 35 || names.empty()) {
      const std::string path = new_path(folders, taken);
      if (path.empty())
        return;
      const std::string bytes = new_content();
      log_ << "local create " << path << " " << bytes.size() << "\n";
      save_local(path, bytes);
    } else if (r < 60) {
      const std::string& path = pick(names);
      const std::string bytes = new_content();
      log_ << "local edit " << path << " " << bytes.size() << "\n";
      save_local(path, bytes);
    } else if (r < 72) {
      const std::string& path = pick(names);
      log_ << "local delete " << path << "\n";
      remove_local(path);
    } else if (r < 87) {
      const std::string& from = pick(names);
      taken.erase(from);
      const std::string to = new_path(folders, taken);
      if (to.empty())
        return;
      log_ << "local move " << from << " " << to << "\n";
      fs::create_directories((folder_ / to.substr(1)).parent_path(), ec);
      // Never over a file the engine placed at the new path since the read.
      if (::renameat2(AT_FDCWD, (folder_ / from.substr(1)).c_str(), AT_FDCWD,
                      (folder_ / to.substr(1)).c_str(), RENAME_NOREPLACE) != 0)
        log_ << "  (not moved: " << std::strerror(errno) << ")\n";
    } else if (!dirs.empty() && r < 93) {
      const std::string& dir = pick(dirs);
      log_ << "local delete folder " << dir << "\n";
      remove_local(dir);
    } else if (!dirs.empty()) {
      const std::string& dir = pick(dirs);
      const std::string to =
          "/" + std::string(kFolderNames[below_n(std::size(kFolderNames))]) +
          std::to_string(below_n(3));
      if (folders.count(to) || taken.count(to) || below(to, dir) || to == dir)
        return;
      log_ << "local move folder " << dir << " " << to << "\n";
      fs::rename(folder_ / dir.substr(1), folder_ / to.substr(1), ec);
    }
  }

  void cloud_step() {
    const tree_map tree = ctl_.tree();
    std::set<std::string> folders, taken;
    for (const auto& [p, item] : tree)
      (item.is_dir ? folders : taken).insert(p);
    std::vector<std::string> names(taken.begin(), taken.end());
    std::vector<std::string> dirs(folders.begin(), folders.end());
    const uint64_t r = below_n(100);
    if (r < 35 || names.empty()) {
      const std::string path = new_path(folders, taken);
      if (path.empty())
        return;
      const std::string bytes = new_content();
      log_ << "cloud create " << path << " " << bytes.size() << "\n";
      if (ctl_.put_file(path, bytes))
        wrote(bytes, false);
    } else if (r < 60) {
      const std::string& path = pick(names);
      const std::string bytes = new_content();
      log_ << "cloud edit " << path << " " << bytes.size() << "\n";
      const std::optional<std::string> old = ctl_.content(path);
      if (ctl_.put_file(path, bytes)) {
        if (old)
          destroyed(*old, false);
        wrote(bytes, false);
      }
    } else if (r < 75) {
      const std::string& path = pick(names);
      log_ << "cloud delete " << path << "\n";
      const std::optional<std::string> old = ctl_.content(path);
      if (ctl_.remove(path) && old)
        destroyed(*old, false);
    } else if (r < 90) {
      // A move, as another client makes it: the same content at a new
      // path, then the old one removed.
      const std::string& from = pick(names);
      taken.erase(from);
      const std::string to = new_path(folders, taken);
      const std::optional<std::string> bytes = ctl_.content(from);
      // A move onto its own path would put the file and then remove it: a
      // delete the bookkeeping above does not count.
      if (to.empty() || to == from || !bytes)
        return;
      log_ << "cloud move " << from << " " << to << "\n";
      if (ctl_.put_file(to, *bytes))
        ctl_.remove(from);
    } else if (!dirs.empty()) {
      const std::string& dir = pick(dirs);
      log_ << "cloud delete folder " << dir << "\n";
      std::vector<std::string> gone;
      for (const std::string& p : taken)
        if (below(p, dir))
          gone.push_back(p);
      std::map<std::string, std::string> old;
      for (const std::string& p : gone)
        if (auto b = ctl_.content(p))
          old[p] = *b;
      if (ctl_.remove(dir))
        for (const auto& [p, b] : old)
          destroyed(b, false);
    }
    if (chance(70)) {
      push_cloud_change();
    }
  }

  void special_step() {
    std::error_code ec;
    const uint64_t r = below_n(3);
    if (r == 0 && !fs::exists(fs::symlink_status(folder_ / "link-file"))) {
      log_ << "local link to an outside file\n";
      fs::create_symlink(outside_ / "note.txt", folder_ / "link-file", ec);
    } else if (r == 1 &&
               !fs::exists(fs::symlink_status(folder_ / "link-dir"))) {
      log_ << "local link to the outside folder\n";
      fs::create_directory_symlink(outside_, folder_ / "link-dir", ec);
    } else if (r == 2 && !fs::exists(fs::symlink_status(folder_ / "pipe"))) {
      log_ << "local FIFO\n";
      ::mkfifo((folder_ / "pipe").c_str(), 0644);
    }
  }

  void fault_step() {
    static const char* const kRules[] = {
        // A storage answer cut short, twice.
        R"({"match":{"path":"/rest/"},"action":"close",)"
        R"("when":"after_bytes:3000","times":2})",
        // The storage service busy a few times.
        R"({"match":{"path":"/rest/"},"action":"status","http":503,)"
        R"("times":3})",
        // The sync service busy once, then slow.
        R"({"match":{"sync_cmd":7},"action":"status","http":500,"times":1})",
        R"({"match":{"path":"/rest/"},"action":"delay","ms":300,"times":5})",
    };
    const char* rule = kRules[below_n(std::size(kRules))];
    log_ << "cloud fault " << rule << "\n";
    EXPECT_NE(cloud_.add_rule(rule), 0) << cloud_.last_error();
  }

  void engine_step() {
    if (!engine_) {
      log_ << "engine start\n";
      ASSERT_NO_FATAL_FAILURE(start_engine());
      return;
    }
    const bool kill = chance(50);
    log_ << (kill ? "engine kill -9" : "engine stop") << "\n";
    ASSERT_NO_FATAL_FAILURE(stop_engine(kill ? SIGKILL : SIGTERM));
    if (chance(60)) {
      log_ << "engine start\n";
      ASSERT_NO_FATAL_FAILURE(start_engine());
    }
  }

  void push_cloud_change() {
    const std::string body = R"({"user_id":)" + std::to_string(ctl_.user_id()) +
                             R"(,"type":1,"sid":"0123456789abcdef"})";
    cloud_.control("POST", "/ctl/push", body);
  }

  // ---- the user's saves and removals
  // A step acts on whatever is at its path when it lands, which may no
  // longer be what the step read: meanwhile the engine may have renamed the
  // read version aside (a conflict copy) and placed another client's. Each
  // takes the path's occupant out in one step (an exchange or a rename), so
  // that the version a step releases is the one it replaced or removed, not
  // the one it read before.

  // Saves `bytes` at `path` as an editor does (a new file swapped in) and
  // releases the file it replaced. A folder found at the path stays.
  void save_local(const std::string& path, const std::string& bytes) {
    const fs::path p = folder_ / path.substr(1);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    const fs::path part =
        dir_ / ("part-" + std::to_string(versions_) + "-" +
                std::to_string(below_n(1u << 30)));
    {
      std::ofstream out(part, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (int tries = 0; tries < 10; ++tries) {
      if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, p.c_str(),
                      RENAME_EXCHANGE) == 0) {
        if (fs::is_directory(fs::symlink_status(part, ec))) {
          ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, p.c_str(),
                      RENAME_EXCHANGE);
          break;
        }
        release_taken(part);
        wrote(bytes, true);
        return;
      }
      if (errno == ENOENT && ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD,
                                         p.c_str(), RENAME_NOREPLACE) == 0) {
        wrote(bytes, true);
        return;
      }
      if (errno != EEXIST && errno != ENOENT)
        break;
      // Something came to the path or went between the two, or the engine
      // removed the folder (a cloud removal): again.
      fs::create_directories(p.parent_path(), ec);
    }
    log_ << "  (not saved: the path changed under the save)\n";
    fs::remove(part, ec);
  }

  // Removes what is at `path` (a file or a folder) and releases every
  // version it held.
  void remove_local(const std::string& path) {
    const fs::path taken = dir_ / ("taken-" + std::to_string(++taken_));
    std::error_code ec;
    fs::rename(folder_ / path.substr(1), taken, ec);
    if (!ec)
      release_taken(taken);
  }

  // Releases the versions of a file or folder taken out of the sync folder,
  // and deletes it.
  void release_taken(const fs::path& taken) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(taken, ec);
    if (fs::is_regular_file(st)) {
      destroyed(read_bytes(taken), true);
    } else if (fs::is_directory(st)) {
      for (const auto& [p, b] : files_below(taken))
        destroyed(b, true);
    }
    fs::remove_all(taken, ec);
  }

  // The cloud's files with their bytes (a file whose content is not stored
  // has none).
  file_map cloud_files(std::set<std::string>* folders) {
    file_map out;
    for (const auto& [path, item] : ctl_.tree()) {
      if (item.is_dir) {
        folders->insert(path);
        continue;
      }
      out[path] = ctl_.content(path).value_or("<content not stored>");
    }
    return out;
  }

  // The same tree on both sides (names, folders and sizes), read cheaply.
  bool same_shape() {
    std::set<std::string> local_folders;
    std::map<std::string, uint64_t> local;
    for (const auto& [p, b] : files_below(folder_, &local_folders))
      local[p] = b.size();
    std::set<std::string> cloud_folders;
    std::map<std::string, uint64_t> cloud;
    for (const auto& [p, item] : ctl_.tree())
      if (item.is_dir)
        cloud_folders.insert(p);
      else
        cloud[p] = item.size;
    return local == cloud && local_folders == cloud_folders;
  }

  void run(uint64_t seed, int steps) {
    seed_ = seed;
    steps_ = steps;
    random_.seed(seed);
    std::map<std::string, std::string> outside_before =
        files_below(outside_);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    for (int i = 0; i < steps; ++i) {
      log_ << "step " << i << " at " << now_ms() << " ms\n";
      const uint64_t r = below_n(100);
      if (r < 38)
        local_step();
      else if (r < 74)
        cloud_step();
      else if (r < 78)
        special_step();
      else if (r < 86)
        fault_step();
      else if (r < 94) {
        ASSERT_NO_FATAL_FAILURE(engine_step());
      }
      // A pause of its own length, so that steps fall at different moments
      // of the engine's work.
      const uint64_t pause = below_n(400);
      log_ << "  pause " << pause << " ms\n";
      for (uint64_t waited = 0; waited < pause; waited += 20) {
        if (engine_)
          engine_->drain();
        ::usleep(20000);
      }
    }

    // The quiet run: no fault, and the engine told of the cloud's changes;
    // it ends when both sides hold the same tree and the engine said "up to
    // date" after that. For two seeds in three a running engine keeps
    // running (a stopped one is started), so that the folder steps it ran
    // through reach the cloud through its folder watcher alone; for the
    // third it is started once more, and its scan finds them.
    const bool restart = seed % 3 == 0 || !engine_;
    log_ << "quiet run at " << now_ms() << " ms"
         << (restart ? ", the engine started again" : ", the engine running")
         << "\n";
    ASSERT_TRUE(cloud_.clear_rules()) << cloud_.last_error();
    size_t fresh_from = 0;  // where the engine's output after the steps starts
    if (restart) {
      ASSERT_NO_FATAL_FAILURE(stop_engine(SIGTERM));
      ASSERT_NO_FATAL_FAILURE(start_engine());
    } else {
      // A name made and removed at once: the watcher holds it a moment, so
      // that the engine tells its state afresh, and an "up to date" said
      // before the quiet run does not end it.
      engine_->drain();
      fresh_from = engine_->output().size();
      std::ofstream(folder_ / "quiet-probe").close();
      fs::remove(folder_ / "quiet-probe");
    }
    push_cloud_change();
    const bool settled = test_kit::eventually(
        [&] {
          engine_->drain();
          return says_up_to_date(fresh_from) && same_shape();
        },
        kQuietMs);
    std::set<std::string> local_folders, cloud_folders;
    const file_map local = files_below(folder_, &local_folders);
    const file_map cloud = cloud_files(&cloud_folders);
    EXPECT_TRUE(settled) << "no quiet state within " << kQuietMs
                         << " ms; the engine's last lines:\n"
                         << last_lines(engine_->output(), 12);
    EXPECT_EQ(local_folders, cloud_folders) << "the same folders";
    std::set<std::string> only_local, only_cloud, differ;
    for (const auto& [p, b] : local)
      if (!cloud.count(p))
        only_local.insert(p);
      else if (cloud.at(p) != b)
        differ.insert(p);
    for (const auto& [p, b] : cloud)
      if (!local.count(p))
        only_cloud.insert(p);
    EXPECT_TRUE(only_local.empty() && only_cloud.empty() && differ.empty())
        << "only in the folder: " << join(only_local)
        << "\nonly in the cloud: " << join(only_cloud)
        << "\ndifferent bytes: " << join(differ);

    // Every version that must survive is somewhere.
    const std::vector<std::string> lost = lost_versions(local, cloud);
    for (const std::string& v : lost)
      ADD_FAILURE() << "a version lost: "
                    << v.substr(0, std::min<size_t>(v.find(':'), 20)) << " ("
                    << v.size() << " bytes, "
                    << (local_versions_.count(v) ? "written locally"
                                                 : "written in the cloud")
                    << ")";
    EXPECT_EQ(lost.size(), 0u) << "of " << required_.size() << " versions";

    EXPECT_EQ(files_below(outside_), outside_before)
        << "nothing outside the folder changed";
    for (const std::string& name : kSpecials)
      EXPECT_EQ(ctl_.tree().count(name), 0u) << name << " is not synced";
    ASSERT_NO_FATAL_FAILURE(stop_engine(SIGTERM));
  }

  // The versions that must survive and are in none of the folder's files
  // `local`, the cloud's `cloud` and the engine's cache folder.
  std::vector<std::string> lost_versions(const file_map& local,
                                         const file_map& cloud) {
    std::set<std::string> present;
    for (const auto& [p, b] : local)
      present.insert(b);
    for (const auto& [p, b] : cloud)
      present.insert(b);
    for (const auto& [p, b] : files_below(folder_ / kCache, nullptr, true))
      present.insert(b);
    std::vector<std::string> lost;
    for (const std::string& v : required_)
      if (!present.count(v))
        lost.push_back(v);
    return lost;
  }

  // Whether the engine's last line is "up to date" (lines naming a file
  // that cannot be synced, and the log's own lines, may follow it), said at
  // `from` or later in its output.
  bool says_up_to_date(size_t from = 0) {
    const std::string& out = engine_->output();
    std::string state;
    size_t state_at = 0;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos)
        end = out.size();
      const std::string line = out.substr(at, end - at);
      if (!line.empty() && line[0] != '[' &&
          line.rfind("cannot sync ", 0) != 0) {
        state = line;
        state_at = at;
      }
      at = end + 1;
    }
    return state == "up to date" && state_at >= from;
  }

  static std::string last_lines(const std::string& text, size_t n) {
    size_t at = text.size();
    while (n > 0 && at > 0) {
      at = text.rfind('\n', at - 1);
      if (at == std::string::npos) {
        at = 0;
        break;
      }
      --n;
    }
    return text.substr(at);
  }

  // The wall clock the cloud's request log stamps its records with.
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  static std::string join(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& p : s)
      out += p + " ";
    return out;
  }

  cloud_testing::test_cloud cloud_;
  cloud_control ctl_{&cloud_};
  fs::path dir_, folder_, outside_, secret_;
  std::unique_ptr<host_program> engine_;
  std::mt19937_64 random_;
  uint64_t seed_ = 0;
  int steps_ = 0;
  uint64_t versions_ = 0;
  uint64_t taken_ = 0;
  std::set<std::string> required_, local_versions_;
  std::ostringstream log_;
  std::ostringstream outputs_;  // the whole output of every ended start
};

// Runs take their seed from the environment (scripts/converge); one fixed
// seed runs in the suite, one that settled every time on a loaded machine
// (docs/convergence.md names the seeds that still fail now and then: a
// suite that fails at random hides every other failure).
constexpr int kDefaultSteps = 60;

TEST_F(ConvergeTest, SeedFromEnvironment) {
  const char* seed = std::getenv("ZEMBRA_CONVERGE_SEED");
  if (!seed)
    GTEST_SKIP() << "ZEMBRA_CONVERGE_SEED names the seed (scripts/converge)";
  const char* steps = std::getenv("ZEMBRA_CONVERGE_STEPS");
  run(std::strtoull(seed, nullptr, 10),
      steps ? std::atoi(steps) : kDefaultSteps);
}

TEST_F(ConvergeTest, AFixedSeedConverges) {
  run(1000, kDefaultSteps);
}

// A seed whose runs make the engine keep the user's edit aside as a
// conflict copy while another client's version of the file arrives; the
// copy has to reach the cloud (docs/convergence.md).
TEST_F(ConvergeTest, AFixedSeedWithAConflictCopyConverges) {
  run(6120, kDefaultSteps);
}

// A user's step acts on what is at its path when it lands. Between the
// step's read of the folder and its write the engine may rename the version
// read aside (a conflict copy) and place another client's: the step then
// replaces or removes that one, and the record releases it, not the version
// read, which lives on in the copy. A version the engine overwrote is still
// found lost. (Replays of seeds 1016 and 1017 reported another client's
// version lost where the user's edit had landed on it.)
TEST_F(ConvergeTest, AUserStepReleasesWhatItReplacedNotWhatItRead) {
  enum class engine_did { nothing, kept_aside, overwrote };
  enum class user_does { save, remove };
  const struct {
    const char* name;
    bool user_file;  // the step read a file of the user's at the path
    engine_did engine;
    user_does user;
    bool user_version_lost;
  } cases[] = {
      {"an edit landing on a version placed since", true,
       engine_did::kept_aside, user_does::save, false},
      {"a removal landing on a version placed since", true,
       engine_did::kept_aside, user_does::remove, false},
      {"a new file landing on a version placed since", false,
       engine_did::nothing, user_does::save, false},
      {"an edit after the engine overwrote the user's file", true,
       engine_did::overwrote, user_does::save, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    required_.clear();
    local_versions_.clear();
    const std::string path = "/case" + std::to_string(n++) + ".bin";
    const fs::path at = folder_ / path.substr(1);
    const std::string users = "the user's version of " + path;
    if (c.user_file)
      save_local(path, users);
    // The engine places another client's version (by a rename, as it
    // does), keeping the user's file under a conflict name or not.
    const std::string others = "another client's version of " + path;
    wrote(others, false);
    if (c.engine == engine_did::kept_aside)
      fs::rename(at, folder_ / ("case" + std::to_string(n) + "(vm).bin"));
    const fs::path data = dir_ / "placed";
    std::ofstream(data, std::ios::binary) << others;
    fs::rename(data, at);
    if (c.user == user_does::save)
      save_local(path, "the user's next version of " + path);
    else
      remove_local(path);
    EXPECT_FALSE(required_.count(others)) << "the step replaced it";
    const std::vector<std::string> lost =
        lost_versions(files_below(folder_), {});
    if (c.user_version_lost)
      EXPECT_EQ(lost, std::vector<std::string>{users});
    else
      EXPECT_TRUE(lost.empty()) << lost.size() << " lost";
  }
}

}  // namespace

}  // namespace e2e
