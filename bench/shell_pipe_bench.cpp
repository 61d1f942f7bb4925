// Path-state queries of the file-manager extensions over the engine's local
// socket, against an overlay tree of 100,000 nodes, beside the tree lookup
// alone. Each query is what an extension does per item it shows: connect,
// send one request, read the reply, close.
//
// The socket's folder is made under a fresh temporary runtime folder.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_heap.h"
#include "engine/shell_pipe/FileIcon.h"
#include "platform/ipc/user_socket.h"

namespace engine {

namespace {

constexpr int kFolders = 317;
constexpr int kFilesPerFolder = 315;  // 1 + 317 * 316 = 100,173 nodes

const std::u16string kRoot = u"/bench/Sync";

// The engine as the socket server sees it while it answers path states: a
// sync root, nobody signed in, no selective sync, and commands that go
// nowhere (the benchmark sends none).
class root_links : public file_icon_links {
 public:
  bool get_zembra_path(std::u16string* out) override {
    *out = kRoot;
    return true;
  }
  bool get_account(uint64_t*, std::string*) override { return false; }
  bool is_ignored_by_selective_sync(const server_path&, bool) override {
    return false;
  }
  std::u16string web_site_host() override { return {}; }
  void notify_click_share_dir(server_path) override {}
  void post_tip(int32_t, std::u16string, std::u16string) override {}
  void notify_icon_changed(std::vector<server_path>) override {}
};

std::u16string rel_path(int folder, int file) {
  std::string s = "/folder" + std::to_string(folder);
  if (file >= 0)
    s += "/file" + std::to_string(file) + ".txt";
  return std::u16string(s.begin(), s.end());
}

std::vector<std::pair<server_path, uint8_t>> tree_states() {
  std::vector<std::pair<server_path, uint8_t>> out;
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFilesPerFolder; ++f)
      out.emplace_back(server_path(rel_path(d, f)),
                       static_cast<uint8_t>(f % 7 == 0 ? 0x0A : 0x02));
  return out;
}

std::vector<uint8_t> query(const std::u16string& path) {
  return encode_path_request(shell_request_path_state, path);
}

class runtime_folder {
 public:
  runtime_folder() {
    char tmpl[] = "/tmp/shell_pipe_bench_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~runtime_folder() { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

// One connection and one request; false when no 5-byte reply came.
bool ask(const std::string& name, const std::vector<uint8_t>& request) {
  const int fd = platform::connect_user_socket(FileIcon::kSocketFolder, name);
  if (fd < 0)
    return false;
  uint8_t reply[16];
  const bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                      static_cast<ssize_t>(request.size()) &&
                  ::recv(fd, reply, sizeof(reply), 0) == 5;
  ::close(fd);
  return ok;
}

void BM_PathStateOverSocket(benchmark::State& state) {
  runtime_folder runtime;
  root_links links;
  FileIcon icons(&links);
  if (!icons.WaitUntilListening(60000)) {
    state.SkipWithError("socket not served");
    return;
  }
  icons.QueuePathStates(tree_states());
  const std::string name = FileIcon::GetPipeName();
  std::vector<std::vector<uint8_t>> queries;
  for (int i = 0; i < 1024; ++i)
    queries.push_back(query(
        kRoot + rel_path((i * 7) % kFolders, (i * 13) % kFilesPerFolder)));
  // Answered once the whole batch is in the tree.
  if (!ask(name, queries[0])) {
    state.SkipWithError("no reply");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!ask(name, queries[i++ % queries.size()])) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathStateOverSocket)->UseRealTime();

void BM_TreeLookup(benchmark::State& state) {
  const auto states = tree_states();
  const size_t heap_before = bench_heap_bytes();
  PathStateNode root;
  for (const auto& [path, s] : states)
    root.SetPathState(path.str(), s);
  const size_t heap_after = bench_heap_bytes();
  state.counters["nodes"] = static_cast<double>(root.node_count());
  // The heap the tree holds (the engine keeps it as long as it runs).
  state.counters["heap_bytes_per_node"] =
      static_cast<double>(heap_after - heap_before) / root.node_count();
  std::vector<std::u16string> paths;
  for (int i = 0; i < 1024; ++i)
    paths.push_back(rel_path((i * 7) % kFolders, (i * 13) % kFilesPerFolder));
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(root.GetPathState(paths[i++ % paths.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TreeLookup);

}  // namespace

}  // namespace engine
