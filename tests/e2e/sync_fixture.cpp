/*
 * Implements the set-up, the waits and the failure output that the end-to-end tests share. Trees
 * and contents of the cloud come through cloud_ctl_, while questions about requests, faults and
 * push connections each fetch the request log afresh and parse it as JSON. The running engine is
 * held in host_, which is null between stop_engine() and the next start_engine(); the cloud and
 * the folders outlive it. Event counts and clock readings noted before an action mark where a wait
 * begins, so that older events are not taken for its result.
 */
#include "tests/e2e/sync_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/fs/test_folder_test_util.h"
#include "tests/e2e/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

constexpr char kUser[] = "e2e";
constexpr char kPassword[] = "e2e-pw-1";
constexpr char kCacheFolder[] = "/.zembra.cache";

std::string dump(const tree_map& tree) {
  std::ostringstream out;
  for (const auto& [path, item] : tree)
    out << "  " << path << (item.is_dir ? "/" : "") << " " << item.size << "\n";
  return out.str();
}

}  // namespace

std::string sync_fixture::request_dump(size_t last) {
  const auto reply = cloud_.control("GET", "/ctl/log?since=0", {});
  // With exceptions turned off, a body that is not JSON gives a discarded value, which the
  // is_object() check below turns away.
  const auto j = nlohmann::json::parse(reply.body, nullptr, false);
  if (!j.is_object() || !j.contains("entries"))
    return "  (no request log: " + std::to_string(reply.status) + ")\n";
  const auto& entries = j["entries"];
  std::ostringstream out;
  // Starts `last` entries before the end: 200 entries with last = 60 start at 140. With 10 entries
  // the unsigned difference would wrap, so the start is 0.
  for (size_t i = entries.size() > last ? entries.size() - last : 0;
       i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::string target = e.value("target", std::string());
    out << "  " << e.value("seq", 0) << " " << e.value("method", std::string())
        << " " << target.substr(0, 80);
    out << " (" << e.value("body_size", 0) << " bytes)";
    out << " -> " << e.value("status", 0);
    if (e.contains("fault"))
      out << " fault " << e["fault"].dump();
    out << "\n";
  }
  return out.str();
}

size_t sync_fixture::push_connections_answered(int64_t since_ms) {
  const auto reply = cloud_.control("GET", "/ctl/log?since=0", {});
  const auto j = nlohmann::json::parse(reply.body, nullptr, false);
  if (!j.is_object() || !j.contains("entries"))
    return 0;
  size_t n = 0;
  // Each entry adds 0 or 1. rfind with position 0 looks only at the start of the target, so it
  // tests for a prefix.
  for (const auto& e : j["entries"])
    n += e.value("target", std::string()).rfind("/buildconnection.do", 0) ==
             0 &&
         e.value("read_ms", int64_t{0}) >= since_ms;
  return n;
}

void sync_fixture::expect_in_cloud_unprompted(const std::string& path,
                                              const std::string& bytes,
                                              int64_t since_ms) {
  ASSERT_TRUE(wait_until(
      [&] {
        return cloud_content(path) == bytes ||
               push_connections_answered(since_ms) > 0;
      },
      "the file in the cloud"));
  // The wait also ends when a push connection is answered first, so the content is checked again
  // to tell the two outcomes apart.
  ASSERT_EQ(cloud_content(path), bytes)
      << "not in the cloud before a minute of waiting\n"
      << request_dump() << event_dump();
}

int64_t sync_fixture::log_clock_ms() {
  // The wall clock, not a steady one, because the value is compared with the log's read_ms.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::map<std::string, int> sync_fixture::faults_by_service() {
  std::map<std::string, int> out;
  const auto reply = cloud_.control("GET", "/ctl/log?since=0", {});
  const auto j = nlohmann::json::parse(reply.body, nullptr, false);
  if (!j.is_object() || !j.contains("entries"))
    return out;
  for (const auto& e : j["entries"]) {
    if (!e.contains("fault"))
      continue;
    const std::string target = e.value("target", std::string());
    const char* service = target.rfind("/?protocoltype=0", 0) == 0 ? "sync"
                          : target.rfind("/rest/", 0) == 0         ? "storage"
                          : target.rfind("/allot.do", 0) == 0 ||
                                  target.rfind("/buildconnection.do", 0) == 0 ||
                                  target.rfind("/ack.do", 0) == 0
                              ? "push"
                              : "other";
    // Only services with a fault get an entry; a caller's [] on the returned map reads 0 for the
    // others.
    ++out[service];
  }
  return out;
}

void sync_fixture::SetUp() {
  const char* replay = std::getenv("ZEMBRA_E2E_SEED");
  // A value that does not start with a number gives seed 0.
  seed_ = replay ? std::strtoull(replay, nullptr, 10) : std::random_device{}();
  random_.seed(seed_);

  ASSERT_TRUE(cloud_.start()) << cloud_.last_error();
  ASSERT_NE(cloud_ctl_.seed_account(kUser, kPassword), 0);

  dir_ = fresh_test_folder();
  root_ = dir_ / "Zembra";
  fs::create_directories(root_);
  // A fatal assertion returns only from the function it stands in; this macro makes SetUp stop as
  // well.
  ASSERT_NO_FATAL_FAILURE(start_engine());
}

void sync_fixture::TearDown() {
  // Must come before stop_engine(), which drops the host that event_dump() reads.
  if (HasFailure())
    std::cerr << "seed " << seed_ << " (ZEMBRA_E2E_SEED=" << seed_
              << " replays it)\n"
              << event_dump();
  stop_engine();
}

// Each start uses the same host folder, so a restart meets the configuration and databases of the
// run before. Changes to device_root_ or plexa_settings_ count from the next call.
void sync_fixture::start_engine() {
  ASSERT_NO_FATAL_FAILURE(
      start_signed_in(cloud_, dir_ / "host", kUser, kPassword, kWaitMs, &host_,
                      device_root_, plexa_settings_))
      << "the cloud's last requests:\n"
      << request_dump();
}

// Does nothing when no engine runs, so a test may stop it before TearDown does.
void sync_fixture::stop_engine() {
  if (host_)
    host_->stop();
  host_.reset();
}

void sync_fixture::start_sync() {
  ASSERT_TRUE(host_);
  std::string error;
  ASSERT_TRUE(host_->start_sync(root_, &error)) << error;
}

// Adds no failure on time-out: the caller must check the result.
bool sync_fixture::wait_idle(size_t from, int wait_ms) {
  return !host_->events()
              .wait_for("OnSyncStatusChanged(0, 0, ", from, wait_ms)
              .empty();
}

bool sync_fixture::wait_until(const std::function<bool()>& condition,
                              const std::string& what) {
  if (test_kit::eventually(condition, kWaitMs))
    return true;
  ADD_FAILURE() << "timed out waiting for " << what << "\ncloud:\n"
                << dump(cloud_tree()) << "folder:\n"
                << dump(local_tree()) << "the cloud's last requests:\n"
                << request_dump();
  return false;
}

void sync_fixture::push_cloud_change() {
  // A session id that is not the engine's own, as another client's is.
  const std::string body = R"({"user_id":)" +
                           std::to_string(cloud_ctl_.user_id()) +
                           R"(,"type":1,"sid":"0123456789abcdef"})";
  const auto reply = cloud_.control("POST", "/ctl/push", body);
  ASSERT_EQ(reply.status, 200) << reply.body;
}

void sync_fixture::write_local(const std::string& path,
                               const std::string& bytes) {
  // Drops the leading slash, since joining an absolute path would replace root_. "/a/b.txt" is
  // first written as "a/.b.txt.w".
  const fs::path p = root_ / path.substr(1);
  fs::create_directories(p.parent_path());
  // Written beside and renamed, so that the engine never reads a half file.
  const fs::path part = p.parent_path() / ("." + p.filename().string() + ".w");
  {
    // The inner scope closes the stream, and so flushes it, before the rename.
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << part;
  }
  fs::rename(part, p);
}

std::optional<std::string> sync_fixture::read_local(const std::string& path) {
  // The engine works in the folder meanwhile: what was listed as a file may
  // be gone or be a folder by now, which reads as no file (never a throw).
  const fs::path file = root_ / path.substr(1);
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return std::nullopt;
  // istream::read turns a read error into badbit (an iterator would throw).
  std::string bytes;
  char buffer[1 << 16];
  // The last, short read fails but still delivers bytes, hence the gcount() test: 100,000 bytes
  // come as 65,536, then 34,464, then none.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
  // Plain end of file does not set badbit; after a real read error the partial bytes are dropped.
  if (in.bad())
    return std::nullopt;
  return bytes;
}

tree_map sync_fixture::local_tree() {
  tree_map out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = std::string("/").append(
        fs::relative(it->path(), root_, ec).generic_string());
    // The engine's own cache folder in the root is not synced content.
    if (path == kCacheFolder) {
      // Keeps the walk out of the cache folder, whose own entry is skipped too. Only the one
      // directly under the root matches.
      it.disable_recursion_pending();
      continue;
    }
    tree_item item;
    item.is_dir = it->is_directory(ec);
    item.size = item.is_dir ? 0 : it->file_size(ec);
    out[path] = item;
  }
  return out;
}

// Takes one generator step per byte, so contents depend on the order and sizes of all earlier
// calls: an added call changes what the same seed gives afterwards.
std::string sync_fixture::random_bytes(size_t n) {
  std::string out(n, '\0');
  for (char& c : out)
    c = static_cast<char>(random_() & 0xff);
  return out;
}

std::string sync_fixture::event_dump(size_t last) const {
  if (!host_)
    return {};
  const auto lines = host_->events().lines();
  std::string out;
  for (size_t i = lines.size() > last ? lines.size() - last : 0;
       i < lines.size(); ++i)
    out += "  " + lines[i] + "\n";
  return out;
}

}  // namespace e2e
