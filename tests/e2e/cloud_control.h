// cloud_control: one account's cloud as a test or a benchmark reads and
// changes it through the test cloud's control API: the tree listing with
// each file's content id, a file's content by that id, and files put or
// removed as another client would.
//
// Thread-safety: one thread per object (it talks through the test_cloud).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cloud_server/testing/test_cloud.h"

namespace e2e {

// One path of the cloud tree or of the folder ("/a/b.txt").
struct tree_item {
  bool is_dir = false;
  uint64_t size = 0;
  std::string gcid;  // hex, cloud files only
  bool operator==(const tree_item&) const = default;
};
using tree_map = std::map<std::string, tree_item>;

class cloud_control {
 public:
  explicit cloud_control(cloud_testing::test_cloud* cloud) : cloud_(cloud) {}

  // Seeds the account; its user id, or 0 when the cloud refused it.
  int64_t seed_account(const std::string& name, const std::string& password);
  int64_t user_id() const { return user_id_; }

  tree_map tree();
  // The number of files (not folders) in the tree.
  size_t file_count();
  // The content of the file at `path`; nothing when there is no such file
  // or its content is not stored.
  std::optional<std::string> content(const std::string& path);
  // The same as `tree` (one listing of tree()) lists it: a test that reads
  // many files lists the tree once, not once a file.
  std::optional<std::string> content(const std::string& path,
                                     const tree_map& tree);
  // Stores `bytes` and puts them at `path` (parents made first); false on
  // any refusal.
  bool put_file(const std::string& path, const std::string& bytes);
  // The same for many files at once, as a benchmark seeds a large cloud:
  // the tree is listed once and each missing folder made once, not once a
  // file (put_file's listing grows with the tree, so seeding N files that
  // way costs O(N^2)). False at the first refusal.
  bool put_files(const std::vector<std::pair<std::string, std::string>>& files);
  // Puts content the cloud already stores (its content id `gcid` as the
  // storage answered it, `size` bytes) at `path`, parents made first.
  bool place(const std::string& path, uint64_t size, const std::string& gcid);
  bool make_dir(const std::string& path);
  bool remove(const std::string& path);

  // The file downloads ("GET /rest/1.0/file?...") the cloud logged after
  // entry `since`, as the request log gives them.
  nlohmann::json logged_downloads(uint64_t since = 0);
  // The number of the request log's last entry.
  uint64_t last_log_seq();
  // Writes the ports file the program plexa_host reads (--cloud-ports).
  bool write_ports_file(const std::filesystem::path& file) const;

 private:
  std::string call(const std::string& method,
                   const std::string& target,
                   const std::string& body,
                   int* status);

  cloud_testing::test_cloud* cloud_;
  int64_t user_id_ = 0;
};

}  // namespace e2e
