// What the file browser's benchmarks share: a scratch folder whose path the
// provider takes as text, the engine the provider asks, the engine socket
// server's view of the account, and a runtime folder for that socket.
//
//   file_browser_bench_kit::ScratchFolder folder("file_browser_bench");
//   auto engine = platform::make_com_object<file_browser_bench_kit::ListingEngine>();
//   file_browser_bench_kit::RuntimeFolder runtime;  // the socket's folder
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_folder.h"
#include "client/app/client_shell_test_util.h"
#include "engine/shell_pipe/FileIcon.h"
#include "interfaces/plexa.h"

namespace file_browser_bench_kit {

// A folder of the run's own (bench_folder: under BENCH_DIR, else the
// temporary folder), removed with everything in it when it goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& name)
      : folder_(name), path_(folder_.path().string()) {}
  const std::string& path() const { return path_; }

 private:
  bench_folder folder_;
  std::string path_;
};

// The engine as the listing asks it: `rows` for every folder (none: the
// local files alone), nothing kept off by the selective sync.
class ListingEngine : public client_test::FakeEngine {
 public:
  std::vector<cloud_item> rows;
  HRESULT GetCloudFileList(const char16_t*,
                           cloud_item* buffer,
                           uint32_t capacity,
                           uint32_t* count) override {
    if (capacity == 0) {
      *count = static_cast<uint32_t>(rows.size());
      return S_OK;
    }
    const uint32_t n = std::min<uint32_t>(capacity, rows.size());
    if (n)
      std::memcpy(buffer, rows.data(), n * sizeof(cloud_item));
    *count = n;
    return S_OK;
  }
  HRESULT IsSelSyncIgnored(const char16_t*, int32_t) override { return E_FAIL; }
};

// The engine's socket server's view of the account: its sync folder `root`.
class SyncLinks : public engine::file_icon_links {
 public:
  explicit SyncLinks(std::u16string root) : root_(std::move(root)) {}
  bool get_zembra_path(std::u16string* out) override {
    *out = root_;
    return true;
  }
  bool get_account(uint64_t*, std::string*) override { return false; }
  bool is_ignored_by_selective_sync(const engine::server_path&, bool) override {
    return false;
  }
  std::u16string web_site_host() override { return {}; }
  void notify_click_share_dir(engine::server_path) override {}
  void post_tip(int32_t, std::u16string, std::u16string) override {}
  void notify_icon_changed(std::vector<engine::server_path>) override {}

 private:
  std::u16string root_;
};

// The engine's socket in a runtime folder of the benchmark's own
// (XDG_RUNTIME_DIR from now on). Under /tmp whatever BENCH_DIR says: a
// socket's path must stay short.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    char folder[] = "/tmp/file_browser_bench_XXXXXX";
    if (::mkdtemp(folder))
      path_ = folder;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    std::error_code ec;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace file_browser_bench_kit
