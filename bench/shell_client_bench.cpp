// Path-state queries of the file-manager extensions as they make them
// (shell::ShellPipeClient: connect, one 4096-byte request, the reply,
// close) against the engine's server (engine::FileIcon) holding an overlay
// tree of 100,000 nodes, beside a bare SOCK_SEQPACKET echo server that
// answers the same messages with 5 bytes at once: what is left after the
// echo is the server's own work and the client's checks.
//
// Both servers live in a fresh temporary runtime folder.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/shell_pipe/FileIcon.h"
#include "platform/ipc/user_socket.h"
#include "shell/common/shell_pipe_client.h"

namespace {

constexpr int kFolders = 317;
constexpr int kFilesPerFolder = 315;  // 1 + 317 * 316 = 100,173 nodes
const std::u16string kRoot = u"/bench/Sync";

class root_links : public engine::file_icon_links {
 public:
  bool get_zembra_path(std::u16string* out) override {
    *out = kRoot;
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
};

std::u16string rel_path(int folder, int file) {
  const std::string s = "/folder" + std::to_string(folder) + "/file" +
                        std::to_string(file) + ".txt";
  return std::u16string(s.begin(), s.end());
}

std::vector<std::u16string> query_paths() {
  std::vector<std::u16string> out;
  for (int i = 0; i < 1024; ++i)
    out.push_back(kRoot +
                  rel_path((i * 7) % kFolders, (i * 13) % kFilesPerFolder));
  return out;
}

class runtime_folder {
 public:
  runtime_folder() {
    char tmpl[] = "/tmp/shell_client_bench_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  ~runtime_folder() { std::filesystem::remove_all(dir_); }

 private:
  std::string dir_;
};

void BM_PathStateThroughTheClient(benchmark::State& state) {
  runtime_folder runtime;
  root_links links;
  engine::FileIcon icons(&links);
  if (!icons.WaitUntilListening(60000)) {
    state.SkipWithError("socket not served");
    return;
  }
  std::vector<std::pair<engine::server_path, uint8_t>> states;
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFilesPerFolder; ++f)
      states.emplace_back(engine::server_path(rel_path(d, f)),
                          static_cast<uint8_t>(f % 7 == 0 ? 0x0A : 0x02));
  icons.QueuePathStates(states);
  const std::vector<std::u16string> paths = query_paths();
  shell::ShellPipeClient client;
  uint8_t s = 0;
  // Answered once the whole batch is in the tree.
  if (!client.QueryPathState(paths[0], &s)) {
    state.SkipWithError("no reply");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    if (!client.QueryPathState(paths[i++ % paths.size()], &s)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathStateThroughTheClient)->UseRealTime();

// The same client against a server that only echoes a 5-byte state.
void BM_PathStateAgainstABareEcho(benchmark::State& state) {
  runtime_folder runtime;
  std::string name;
  if (!shell::GetPlexaPipeName(&name)) {
    state.SkipWithError("no user name");
    return;
  }
  platform::user_socket_server server;
  if (!server.listen(shell::kPipeFolder, name)) {
    state.SkipWithError("socket not served");
    return;
  }
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    std::vector<uint8_t> buffer(shell::kPipeBufferSize);
    const uint8_t reply[5] = {0, 2, 0, 0, 0};
    while (!stop) {
      pollfd p{server.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0)
        continue;
      bool refused = false;
      const int fd = server.accept_peer(&refused);
      if (fd < 0)
        continue;
      if (::recv(fd, buffer.data(), buffer.size(), 0) > 0)
        ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  const std::vector<std::u16string> paths = query_paths();
  shell::ShellPipeClient client;
  uint8_t s = 0;
  size_t i = 0;
  for (auto _ : state) {
    if (!client.QueryPathState(paths[i++ % paths.size()], &s)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  stop = true;
  echo.join();
}
BENCHMARK(BM_PathStateAgainstABareEcho)->UseRealTime();

}  // namespace
