// The file browser's data side on the UI thread and its state queries:
//
//   ListFolderFlat        FolderDataProvider::ListFolder of a folder of
//                         10,000 local files with 10,000 cloud-only entries
//                         from the engine (merged, names collated, icons
//                         chosen), beside
//   PlainListingFlat      readdir and lstat of the same folder
//   ListFolderOfFolders   ListFolder of a folder of 1,000 subfolders of 100
//                         files (each subfolder's image looks into it),
//                         beside
//   PlainListingOfFolders readdir and lstat of that folder
//   StateQueries          FileStatClient's path-state queries against the
//                         engine's socket server (engine::FileIcon) holding
//                         10,000 states, beside
//   StateQueriesBareEcho  the same queries against a server that answers
//                         5 bytes at once: the socket round trip alone
//
// The folders live in fresh folders of the run (under BENCH_DIR, else the
// temporary folder; file_browser_bench_kit.h); the engine of the listing
// is a stand-in that hands out the cloud rows it was given.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/file_browser_bench_kit.h"
#include "client/app/client_shell_test_util.h"
#include "client/coresync/account/user.h"
#include "client/coresync/account/user_mgr.h"
#include "client/coresync/download_service.h"
#include "client/finder/data/file_stat_client.h"
#include "client/finder/data/folder_data_provider.h"
#include "engine/shell_pipe/FileIcon.h"
#include "platform/ipc/user_socket.h"
#include "platform/text/utf.h"
#include "shell/common/shell_pipe_client.h"

namespace {

namespace fs = std::filesystem;
using file_browser_bench_kit::ListingEngine;
using file_browser_bench_kit::RuntimeFolder;
using file_browser_bench_kit::ScratchFolder;
using file_browser_bench_kit::SyncLinks;

void MakeFiles(const std::string& folder, int count, const char* prefix) {
  fs::create_directories(folder);
  for (int i = 0; i < count; ++i)
    std::ofstream(folder + "/" + prefix + std::to_string(i) + ".txt") << "x";
}

// A provider over `folder` with `cloud_rows` cloud entries, for `body`.
template <class Body>
void WithProvider(const std::string& folder, int cloud_rows, Body body) {
  auto engine = platform::make_com_object<ListingEngine>();
  for (int i = 0; i < cloud_rows; ++i) {
    cloud_item r;
    std::memset(&r, 0, sizeof r);
    r.valid = 1;
    r.size = i;
    const std::u16string name =
        platform::utf8_to_utf16("cloud" + std::to_string(i) + ".jpg");
    std::copy(name.begin(), name.end(), r.name);
    r.parent_folder[0] = u'/';
    engine->rows.push_back(r);
  }
  client_test::HeldEngineService service(engine.get());
  User* user = UserMgr::CreateUser(u"bench", false);
  user->info.sync_dir = platform::utf8_to_utf16(folder);
  FolderDataProvider* provider = FolderDataProvider::GetInstance();
  body(provider);
  FolderDataProvider::DestroyInstance();
  UserMgr::ResetForTesting();
}

void ListFolder(benchmark::State& state, const std::string& folder, int cloud) {
  WithProvider(folder, cloud, [&](FolderDataProvider* provider) {
    provider->SetCloudItemsVisible(true);
    std::vector<FileItemInfo> items;
    for (auto _ : state) {
      provider->ListFolder(platform::utf8_to_utf16(folder), &items);
      benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * items.size());
    state.counters["entries"] = static_cast<double>(items.size());
  });
}

void PlainListing(benchmark::State& state, const std::string& folder) {
  size_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* d = ::readdir(dir)) {
      if (d->d_name[0] == '.')
        continue;
      struct stat st {};
      ::lstat((folder + "/" + d->d_name).c_str(), &st);
      ++entries;
    }
    ::closedir(dir);
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

ScratchFolder& Flat() {
  static ScratchFolder f("file_browser_bench");
  static bool made = (MakeFiles(f.path(), 10000, "file"), true);
  (void)made;
  return f;
}

ScratchFolder& Folders() {
  static ScratchFolder f("file_browser_bench");
  static bool made = [] {
    for (int i = 0; i < 1000; ++i)
      MakeFiles(f.path() + "/folder" + std::to_string(i), 100, "file");
    return true;
  }();
  (void)made;
  return f;
}

void BM_ListFolderFlat(benchmark::State& state) {
  ListFolder(state, Flat().path(), 10000);
}
BENCHMARK(BM_ListFolderFlat)->Unit(benchmark::kMillisecond);

void BM_PlainListingFlat(benchmark::State& state) {
  PlainListing(state, Flat().path());
}
BENCHMARK(BM_PlainListingFlat)->Unit(benchmark::kMillisecond);

void BM_ListFolderOfFolders(benchmark::State& state) {
  ListFolder(state, Folders().path(), 0);
}
BENCHMARK(BM_ListFolderOfFolders)->Unit(benchmark::kMillisecond);

void BM_PlainListingOfFolders(benchmark::State& state) {
  PlainListing(state, Folders().path());
}
BENCHMARK(BM_PlainListingOfFolders)->Unit(benchmark::kMillisecond);

// ---- State queries ----

const std::u16string kRoot = u"/bench/Sync";

std::u16string RelPath(int i) {
  return platform::utf8_to_utf16("/folder" + std::to_string(i % 100) + "/file" +
                                 std::to_string(i) + ".txt");
}

void BM_StateQueries(benchmark::State& state) {
  RuntimeFolder runtime;
  SyncLinks links(kRoot);
  engine::FileIcon icons(&links);
  if (!icons.WaitUntilListening(60000)) {
    state.SkipWithError("socket not served");
    return;
  }
  std::vector<std::pair<engine::server_path, uint8_t>> states;
  for (int i = 0; i < 10000; ++i)
    states.emplace_back(engine::server_path(RelPath(i)), 0x02);
  icons.QueuePathStates(states);
  FileStatClient client;
  uint8_t s = 0;
  if (!client.GetPathState(kRoot + RelPath(0), &s)) {
    state.SkipWithError("no reply");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    if (!client.GetPathState(kRoot + RelPath(i++ % 10000), &s)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StateQueries)->UseRealTime();

void BM_StateQueriesBareEcho(benchmark::State& state) {
  RuntimeFolder runtime;
  std::string name;
  platform::user_socket_server server;
  if (!shell::GetPlexaPipeName(&name) ||
      !server.listen(shell::kPipeFolder, name)) {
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
  FileStatClient client;
  uint8_t s = 0;
  int i = 0;
  for (auto _ : state) {
    if (!client.GetPathState(kRoot + RelPath(i++ % 10000), &s)) {
      state.SkipWithError("no reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  stop = true;
  echo.join();
}
BENCHMARK(BM_StateQueriesBareEcho)->UseRealTime();

}  // namespace
