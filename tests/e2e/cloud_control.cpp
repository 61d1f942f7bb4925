/*
 * Drives one seeded account of the test cloud over its control API. Account, tree and storage
 * requests go through one helper that picks the timeout and hands back status and body; the log
 * readers ask the cloud directly. Adding a file takes two steps: the bytes go to storage, which
 * answers a gcid, and a tree operation then ties that gcid to a path. Reading goes the other way,
 * from path to gcid to bytes. Tree requests carry the user id kept by the seeding call, so an
 * account has to be seeded first.
 */
#include "tests/e2e/cloud_control.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/json_text.h"

namespace e2e {

namespace {

// Query-string form of a name: every byte but unreserved ones as %XX.
std::string query_text(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that a UTF-8 byte above 127 is a valid argument for isalnum and gives
  // nibbles from 0 to 15. A space (0x20) becomes %20.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string cloud_control::call(const std::string& method,
                                const std::string& target,
                                const std::string& body,
                                int* status) {
  // The cloud answers a stored body once it has written and hashed it all:
  // two minutes, and four seconds more for every 4 MiB, so that a large
  // file on a loaded machine (or in the ThreadSanitizer tree, where the
  // cloud hashes several times slower) is not taken for a refusal.
  const int timeout_ms =
      120000 +
      static_cast<int>(std::min<size_t>(body.size() >> 22, 3600) * 4000);
  // The shift counts whole 4 MiB blocks: a 10 MiB body gives 2, so 128000 ms. The cap of 3600
  // blocks holds the sum at 14520000 ms, well inside an int.
  const auto reply = cloud_->control(method, target, body, timeout_ms);
  *status = reply.status;
  return reply.body;
}

int64_t cloud_control::seed_account(const std::string& name,
                                    const std::string& password) {
  // The extra braces make "accounts" an array holding one object.
  const nlohmann::json body = {
      {"accounts",
       {{{"name", name}, {"password", password}, {"email", name + "@x.cn"}}}}};
  int status = 0;
  const auto j =
      read_json_text(call("POST", "/ctl/seed", body.dump(), &status));
  // On a refusal user_id_ keeps its earlier value, though the caller gets 0.
  if (status != 200 || !j.contains("accounts") || j["accounts"].empty())
    return 0;
  user_id_ = j["accounts"][0].value("user_id", int64_t{0});
  return user_id_;
}

// A refused or malformed answer gives an empty map, the same as an account with no entries.
tree_map cloud_control::tree() {
  tree_map out;
  int status = 0;
  const nlohmann::json j = read_json_text(call(
      "GET", "/ctl/tree?user_id=" + std::to_string(user_id_), {}, &status));
  if (status != 200 || !j.is_object() || !j.contains("entries"))
    return out;
  for (const auto& e : j["entries"]) {
    const std::string path = e.value("path", std::string());
    // The root is left out, so an untouched tree counts as empty.
    if (path.empty() || path == "/")
      continue;
    tree_item item;
    item.is_dir = e.value("is_dir", false);
    // Folders get size 0 whatever the cloud reports, so comparing two items does not depend on a
    // folder's size.
    item.size = item.is_dir ? 0 : e.value("size", uint64_t{0});
    item.gcid = e.value("gcid", std::string());
    out[path] = item;
  }
  return out;
}

size_t cloud_control::file_count() {
  size_t n = 0;
  for (const auto& [path, item] : tree())
    n += !item.is_dir;
  return n;
}

std::optional<std::string> cloud_control::content(const std::string& path) {
  return content(path, tree());
}

std::optional<std::string> cloud_control::content(const std::string& path,
                                                  const tree_map& t) {
  const auto it = t.find(path);
  if (it == t.end() || it->second.is_dir)
    return std::nullopt;
  // An empty file is answered without asking the storage, and as an empty string, which differs
  // from the nullopt of a missing one.
  if (it->second.size == 0)
    return std::string();
  int status = 0;
  std::string bytes =
      call("GET", "/ctl/storage/content?gcid=" + it->second.gcid, {}, &status);
  if (status != 200)
    return std::nullopt;
  return bytes;
}

bool cloud_control::make_dir(const std::string& path) {
  const nlohmann::json body = {
      {"user_id", user_id_}, {"op", "mkdir"}, {"path", path}};
  int status = 0;
  const auto j =
      read_json_text(call("POST", "/ctl/tree", body.dump(), &status));
  return status == 200 && j.value("result", -1) == 0;
}

bool cloud_control::put_file(const std::string& path,
                             const std::string& bytes) {
  // Turns away an empty path, a bare "/" and a relative path before anything is stored.
  if (path.size() < 2 || path[0] != '/')
    return false;
  int status = 0;
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto stored = read_json_text(call(
      "POST", "/ctl/storage/put?name=" + query_text(name), bytes, &status));
  if (status != 200 || !stored.contains("gcid") || !stored["gcid"].is_string())
    return false;
  // If this step fails, the stored bytes stay in the storage with no path; nothing here takes them
  // back.
  return place(path, bytes.size(), stored["gcid"].get<std::string>());
}

bool cloud_control::put_files(
    const std::vector<std::pair<std::string, std::string>>& files) {
  // Folders known to exist: those listed at the start plus those made below, so a parent shared by
  // several files is made once.
  std::set<std::string> dirs;
  for (const auto& [path, item] : tree())
    if (item.is_dir)
      dirs.insert(path);
  // Files are handled in order with no rollback: those before a refusal stay in the cloud.
  for (const auto& [path, bytes] : files) {
    if (path.size() < 2 || path[0] != '/')
      return false;
    // Starting at 1 skips the leading slash. For "/a/b/c.txt" the parents are "/a" and then
    // "/a/b", outermost first, so each folder's own parent exists when it is made.
    for (size_t at = path.find('/', 1); at != std::string::npos;
         at = path.find('/', at + 1)) {
      std::string parent = path.substr(0, at);
      if (dirs.count(parent))
        continue;
      if (!make_dir(parent))
        return false;
      dirs.insert(std::move(parent));
    }
    int status = 0;
    const std::string name = path.substr(path.rfind('/') + 1);
    const auto stored = read_json_text(call(
        "POST", "/ctl/storage/put?name=" + query_text(name), bytes, &status));
    if (status != 200 || !stored.contains("gcid") ||
        !stored["gcid"].is_string())
      return false;
    const nlohmann::json body = {{"user_id", user_id_},
                                 {"op", "put"},
                                 {"path", path},
                                 {"size", bytes.size()},
                                 {"gcid", stored["gcid"]}};
    const auto j =
        read_json_text(call("POST", "/ctl/tree", body.dump(), &status));
    if (status != 200 || j.value("result", -1) != 0)
      return false;
  }
  return true;
}

bool cloud_control::place(const std::string& path,
                          uint64_t size,
                          const std::string& gcid) {
  if (path.size() < 2 || path[0] != '/')
    return false;
  // Parents first, as another client makes them.
  const tree_map t = tree();
  // The listing is not updated after a make_dir, which is enough here because the prefixes of one
  // path are all different.
  for (size_t at = path.find('/', 1); at != std::string::npos;
       at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (!t.count(parent) && !make_dir(parent))
      return false;
  }
  int status = 0;
  const nlohmann::json body = {{"user_id", user_id_},
                               {"op", "put"},
                               {"path", path},
                               {"size", size},
                               {"gcid", gcid}};
  const auto j =
      read_json_text(call("POST", "/ctl/tree", body.dump(), &status));
  // The default of -1 makes an answer without "result" count as a refusal, even with status 200.
  return status == 200 && j.value("result", -1) == 0;
}

bool cloud_control::remove(const std::string& path) {
  const nlohmann::json body = {
      {"user_id", user_id_}, {"op", "delete"}, {"path", path}};
  int status = 0;
  const auto j =
      read_json_text(call("POST", "/ctl/tree", body.dump(), &status));
  return status == 200 && j.value("result", -1) == 0;
}

nlohmann::json cloud_control::logged_downloads(uint64_t since) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which fails
  // the is_object test below and gives an empty array.
  const nlohmann::json log = nlohmann::json::parse(
      cloud_->control("GET", "/ctl/log?since=" + std::to_string(since)).body,
      nullptr, false);
  nlohmann::json out = nlohmann::json::array();
  if (!log.is_object() || !log.contains("entries"))
    return out;
  for (const auto& e : log["entries"]) {
    // rfind with position 0 can match at the very start and nowhere else, so this is a prefix
    // test.
    if (e.value("method", "") == "GET" &&
        e.value("target", "").rfind("/rest/1.0/file?", 0) == 0)
      out.push_back(e);
  }
  return out;
}

// Taken before an action and passed to logged_downloads as `since`, it leaves earlier downloads
// out. An unreadable log gives 0.
uint64_t cloud_control::last_log_seq() {
  const nlohmann::json log = nlohmann::json::parse(
      cloud_->control("GET", "/ctl/log").body, nullptr, false);
  return log.is_object() ? log.value("last", uint64_t{0}) : 0;
}

bool cloud_control::write_ports_file(const std::filesystem::path& file) const {
  const nlohmann::json ports = {{"http", cloud_->http_port()},
                                {"https", cloud_->https_port()},
                                {"ca_file", cloud_->ca_file()}};
  std::ofstream out(file);
  out << ports.dump();
  // Flushed before the stream is tested, so that a failed write shows here and not unseen in the
  // destructor; a file that could not be opened gives false too.
  return static_cast<bool>(out.flush());
}

}  // namespace e2e
