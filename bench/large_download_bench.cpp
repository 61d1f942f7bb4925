// LargeDownload1GiB (and LargeDownload4GiB, registered only when the
// environment sets BENCH_LARGE_4GIB=1: it needs about 12 GiB of disk and
// several minutes): one cloud file of 1 GiB (4 GiB) brought into the sync folder by
// the engine (plexa.so) through the download manager plugin (peerfetch.so)
// and the block dispatcher (blockdispatch.so), all loaded by the real host
// in this process, against the test cloud on loopback (a process of its
// own). Timed from the start of the sync until the file is in place, byte
// count and all. Then, in the same run, curl fetches the same file from the
// same listener with the same request (taken from the cloud's request log)
// over as many connections as carried the file at once, each a share of
// the file as a byte range, all at once, each into a file of its own in the
// same folder, so that load from elsewhere on the machine falls on both
// alike.
//
// Counters: engine_MBps, curl_MBps, vs_curl (curl's time over the
// engine's: 1.0 means as fast), curl_connections (curl's connections: the
// most of the file's connections that were open at once, from the cloud's
// request log, each from its first request to its last answer's end),
// connections (the most connections to the cloud the engine held at once
// while the file came, from the kernel's table, less those it held before:
// the sync protocol's among them, which carry none of the file),
// engine_cpu_s_per_GiB (this process but its watching thread: the engine,
// the plugins and the host; the cloud is not in it) and curl_cpu_s_per_GiB (the curl processes).
// The engine's time includes its sync start; transfer_MBps and
// transfer_vs_curl take the time from the cloud's first request for the
// file (its request log's time) until the file is in place instead.
// curl1_MBps and vs_curl1: curl over one connection, in the same run.
// Each side's CPU split into user and kernel time and its page faults per
// MiB (engine_user_s_per_GiB, engine_system_s_per_GiB,
// engine_faults_per_MiB, the same for curl; curl1_cpu_s_per_GiB,
// curl1_system_s_per_GiB), and what the machine's kernel wrote back to the
// disk while each side ran and what was dirty as it began
// (*_written_back_MiB, *_dirty_at_start_MiB: every file of the machine's,
// not only the run's). Before each side the run's files are flushed and
// the pages the side will write into are set alike for every side
// (BENCH_PAGES, below `page_state`; the label names the state).
// BENCH_CURL_CONNECTIONS=N sets curl's connections to N instead (the goal's
// count, say, where the engine carried the file on fewer).
//
// The timeline of the run, from the cloud's request log (times from the
// start of the sync): first_request_s (the file's first request),
// last_byte_s (the last answer's end), placed_s (the file in place),
// file_requests and file_connections (the requests for the file and the
// connections that carried them), tls_resumed (those connections whose
// TLS handshake resumed a session), sent_vs_size (the bytes the cloud
// sent for the file over the file's size: 1.0 when nothing was read twice,
// more for ranges asked again and for what answers let go still carried).
// On stderr: each connection's requests, and for each of the process's
// threads during the run its CPU seconds (user, kernel), page faults,
// context switches and moves between cores.
//
// The file's bytes come from a seeded generator, written to a file in the
// run's folder a MiB at a time and handed to the cloud by curl from there
// (the file is removed once the cloud holds it); the placed file is compared
// with the generator again a MiB at a time: neither this process nor the
// cloud ever holds the file in memory.
//
// Run from a Release tree (scripts/bench); ZEMBRA_BIN_DIR may name another
// install folder. BENCH_DIR names where the folders go (the file's size each
// for the cloud, the engine and curl, and for the source while it is handed
// over), else the temporary folder.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bench_engine.h"
#include "bench/bench_folder.h"
#include "tests/cloud_server/testing/test_cloud.h"
#include "tests/e2e/cloud_control.h"
#include "tools/plexa_host/plexa_host.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr auto kBound = std::chrono::minutes(20);
constexpr auto kLookEvery = std::chrono::milliseconds(20);

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What each thread of this process used, by thread id, with its name: CPU
// in user space and in the kernel, page faults, context switches (given up
// and taken) and moves between cores.
struct thread_use {
  std::string name;
  double user_s = 0, system_s = 0;
  unsigned long long minor_faults = 0, major_faults = 0;
  unsigned long long switches = 0, preempted = 0, migrations = 0;
};
std::map<int, thread_use> threads_use() {
  std::map<int, thread_use> out;
  DIR* d = opendir("/proc/self/task");
  if (!d)
    return out;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream stat(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    thread_use use;
    unsigned long long v[16] = {};
    // Fields 3 to 15: minflt is 10, majflt 12, utime 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i)
      v[i] = std::strtoull(field.c_str(), nullptr, 10);
    use.minor_faults = v[10];
    use.major_faults = v[12];
    use.user_s = v[14] / tick;
    use.system_s = v[15] / tick;
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        use.switches = std::strtoull(line.c_str() + 24, nullptr, 10);
      else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        use.preempted = std::strtoull(line.c_str() + 27, nullptr, 10);
    }
    // Kept by kernels built with scheduler statistics; 0 otherwise.
    std::ifstream sched(base + "/sched");
    for (std::string line; std::getline(sched, line);) {
      if (line.rfind("se.nr_migrations", 0) == 0) {
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
          use.migrations = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
      }
    }
    std::ifstream comm(base + "/comm");
    std::getline(comm, use.name);
    out[std::atoi(e->d_name)] = use;
  }
  closedir(d);
  return out;
}

// The machine's counters that tell what the kernel did beside a side's
// transfer: pages written back to the disk, reclaimed by kswapd, dirty.
struct machine_counters {
  unsigned long long written = 0, scanned = 0, dirty = 0;
};
machine_counters machine_now() {
  machine_counters out;
  std::ifstream in("/proc/vmstat");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) {
    if (key == "nr_written")
      out.written = value;
    else if (key == "pgscan_kswapd")
      out.scanned = value;
    else if (key == "nr_dirty")
      out.dirty = value;
  }
  return out;
}

// The counters moved since `before`; `dirty` stays what it was then.
machine_counters machine_since(const machine_counters& before) {
  const machine_counters now = machine_now();
  return {now.written - before.written, now.scanned - before.scanned,
          before.dirty};
}

// CPU time, page faults and context switches of a side.
struct process_use {
  double user_s = 0, system_s = 0;
  long minor_faults = 0, major_faults = 0, switches = 0, preempted = 0;
};
process_use use_since(const process_use& now, const process_use& before) {
  return {now.user_s - before.user_s, now.system_s - before.system_s,
          now.minor_faults - before.minor_faults,
          now.major_faults - before.major_faults,
          now.switches - before.switches, now.preempted - before.preempted};
}
// What this process used but its calling thread (the watcher).
process_use process_now() {
  rusage all{}, self{};
  getrusage(RUSAGE_SELF, &all);
  getrusage(RUSAGE_THREAD, &self);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {s(all.ru_utime) - s(self.ru_utime), s(all.ru_stime) - s(self.ru_stime),
          all.ru_minflt - self.ru_minflt, all.ru_majflt - self.ru_majflt,
          all.ru_nvcsw - self.ru_nvcsw, all.ru_nivcsw - self.ru_nivcsw};
}
process_use process_since(const process_use& before) {
  return use_since(process_now(), before);
}

// What the curl processes of a side used, from this process's children.
using children_use = process_use;
children_use children_now() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return {u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6,
          u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6,
          u.ru_minflt, u.ru_majflt, u.ru_nvcsw, u.ru_nivcsw};
}
children_use children_since(const children_use& before) {
  return use_since(children_now(), before);
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The established TCP connections of this process (the engine runs in it)
// whose far end is `port` on loopback: each of the process's sockets is
// asked for its peer and state. The kernel's table of every connection of
// the machine, read here before, cost the watching thread 20-50 ms of
// kernel time a read with a few thousand sockets on the machine, on the
// cores the engine runs on and while the engine's side ran only. A
// descriptor closed and reused meanwhile is at worst miscounted once.
size_t client_sockets_to(uint16_t port) {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d)
    return n;
  const int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    const int fd = std::atoi(e->d_name);
    struct stat st {};
    if (fd == own || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
      continue;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
      continue;
    bool loopback = false;
    uint16_t peer_port = 0;
    if (peer.ss_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
      loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
      peer_port = ntohs(in->sin_port);
    } else if (peer.ss_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
      loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
                 (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) &&
                  in6->sin6_addr.s6_addr[12] == 127);
      peer_port = ntohs(in6->sin6_port);
    }
    if (!loopback || peer_port != port)
      continue;
    tcp_info info{};
    socklen_t info_length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0 &&
        info.tcpi_state == TCP_ESTABLISHED)
      ++n;
  }
  closedir(d);
  return n;
}

// The file's content: 64-bit words of a seeded generator, a MiB at a time.
class content_source {
 public:
  static constexpr size_t kPiece = 1 << 20;
  content_source() : random_(7) {}
  // The next `kPiece` bytes (fewer only at `size`'s end) into `piece`.
  void next(std::string& piece, uint64_t left) {
    piece.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, left)));
    size_t at = 0;
    for (; at + 8 <= piece.size(); at += 8) {
      const uint64_t v = random_();
      std::memcpy(&piece[at], &v, 8);
    }
    for (; at < piece.size(); ++at)
      piece[at] = '\0';
  }

 private:
  std::mt19937_64 random_;
};

bool write_content(const fs::path& path, uint64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  content_source source;
  std::string piece;
  for (uint64_t at = 0; out && at < size; at += piece.size()) {
    source.next(piece, size - at);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  return static_cast<bool>(out.flush());
}

// Whether the file at `path` holds exactly the content of `size` bytes,
// read a piece at a time.
bool same_content(const fs::path& path, uint64_t size) {
  std::ifstream in(path, std::ios::binary);
  content_source source;
  std::string want, got(content_source::kPiece, '\0');
  uint64_t at = 0;
  while (at < size) {
    source.next(want, size - at);
    in.read(got.data(), static_cast<std::streamsize>(want.size()));
    if (static_cast<size_t>(in.gcount()) != want.size() ||
        std::memcmp(got.data(), want.data(), want.size()) != 0)
      return false;
    at += want.size();
  }
  return in.peek() == std::char_traits<char>::eof();
}

// How each side (the engine, curl, curl over one connection) finds the
// machine's memory as it starts, from BENCH_PAGES. On this virtual machine
// memory the guest has left free for a few seconds is handed back to the
// host (free page reporting), and the first write to such a page costs the
// writer several times the kernel time of a write to a page just freed: a
// side writing its 1 GiB into the page cache pays 0.3 to 2 s more on aged
// pages, and which pages a side gets depends on what was freed how long
// before it. So each side starts from the same state:
// - "reused" (the default): the run's files so far written to the disk
//   (so that the kernel's writeback of the side before does not run under
//   this one), then a file of the side's size written and removed, so
//   that the side's page cache comes from pages just freed, as on a
//   machine whose memory is all in use;
// - "aged": the same, then 10 s of waiting, so that the pages freed are
//   handed back to the host before the side writes into them;
// - "asis": nothing: each side takes the pages as the steps before left
//   them (the engine after the source's removal and its host's start, curl
//   after the engine, curl over one connection onto curl's just freed).
enum class page_state { reused, aged, asis };

page_state page_state_wanted() {
  const char* v = std::getenv("BENCH_PAGES");
  if (v && std::string(v) == "aged")
    return page_state::aged;
  if (v && std::string(v) == "asis")
    return page_state::asis;
  return page_state::reused;
}

const char* page_state_name(page_state p) {
  return p == page_state::aged ? "aged" : p == page_state::asis ? "asis" : "reused";
}

// Every regular file under `folder` flushed to the disk.
void flush_files(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec))
      continue;
    const int fd = open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      fdatasync(fd);
      close(fd);
    }
  }
}

// Sets the pages for the next side as `state` says (untimed): `folders`
// hold the run's files; the scratch file goes into the first.
bool prepare_side(page_state state, const std::vector<fs::path>& folders,
                  uint64_t size) {
  if (state == page_state::asis)
    return true;
  for (const fs::path& f : folders)
    flush_files(f);
  const fs::path scratch = folders.front() / "pages.scratch";
  const int fd =
      open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return false;
  const std::string piece(1 << 20, '\x5a');
  bool ok = true;
  for (uint64_t at = 0; ok && at < size; at += piece.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - at));
    ok = pwrite(fd, piece.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  }
  close(fd);
  std::error_code ec;
  fs::remove(scratch, ec);
  if (state == page_state::aged)
    std::this_thread::sleep_for(std::chrono::seconds(10));
  return ok;
}

std::string header_of(const json& entry, const std::string& name) {
  for (const auto& h : entry["headers"]) {
    if (h[0].get<std::string>() == name)
      return h[1].get<std::string>();
  }
  return std::string();
}

void large_download(benchmark::State& state, const uint64_t size) {
  const fs::path dir = make_run_folder("large_download_");
  if (dir.empty())
    return state.SkipWithError("cannot make a temporary folder");
  const fs::path root = dir / "Zembra";
  fs::create_directories(root);

  cloud_testing::test_cloud cloud;
  e2e::cloud_control ctl(&cloud);
  bool stored = false;
  if (cloud.start() && ctl.seed_account("bench", "bench-pw-1")) {
    // The cloud takes the body from curl, which streams it from the file
    // (-T; --data-binary would read it whole into memory first).
    const fs::path source = dir / "source.bin";
    const fs::path answer = dir / "put.json";
    if (write_content(source, size) &&
        std::system(("curl -s -f -H 'Expect:' -X POST -T " +
                     shell_quoted(source.string()) + " -o " +
                     shell_quoted(answer.string()) + " " +
                     shell_quoted("http://127.0.0.1:" +
                                  std::to_string(cloud.control_port()) +
                                  "/ctl/storage/put?name=large.bin"))
                        .c_str()) == 0) {
      std::ifstream in(answer);
      const json put = json::parse(in, nullptr, false);
      stored = put.is_object() && put.contains("gcid") &&
               put["gcid"].is_string() &&
               ctl.place("/big/large.bin", size,
                         put["gcid"].get<std::string>());
    }
    std::error_code gone;
    fs::remove(source, gone);
  }
  if (!stored) {
    fs::remove_all(dir);
    return state.SkipWithError("the test cloud did not take the file");
  }

  auto host = std::make_unique<tools::plexa_host>(
      bench_host_options(cloud, dir / "host"));
  std::string error;
  if (!host->start(&error) || !host->sign_in("bench", "bench-pw-1", &error)) {
    host.reset();
    fs::remove_all(dir);
    return state.SkipWithError(error.c_str());
  }
  const fs::path placed = root / "big" / "large.bin";
  double engine_s = 0, curl_s = 0, engine_cpu = 0, curl_cpu = 0;
  double transfer_s = 0, curl1_s = 0;
  double first_request_s = 0, last_byte_s = 0, placed_s = 0;
  size_t file_requests = 0, file_connections = 0, tls_resumed = 0;
  double sent_vs_size = 0;
  size_t connections = 0;
  size_t curl_connections = 0;
  process_use engine_use;
  children_use curl_use, curl1_use;
  machine_counters engine_machine, curl_machine, curl1_machine;
  const page_state pages = page_state_wanted();
  state.SetLabel(std::string("pages: ") + page_state_name(pages));
  const std::vector<fs::path> run_folders = {dir, cloud.data_dir()};
  for (auto _ : state) {
    if (!prepare_side(pages, run_folders, size)) {
      state.SkipWithError("cannot set the pages before the engine's side");
      break;
    }
    const size_t idle_sockets = std::max(client_sockets_to(cloud.https_port()),
                                         client_sockets_to(cloud.http_port()));
    size_t most_sockets = 0;
    // This thread only watches (the file's size, the kernel's socket table
    // every few milliseconds, which costs kernel time of its own): its CPU
    // is not the engine's and is taken out.
    const double cpu_before =
        cpu_seconds(RUSAGE_SELF) - cpu_seconds(RUSAGE_THREAD);
    const auto threads_before = threads_use();
    const process_use engine_before = process_now();
    const machine_counters machine_before = machine_now();
    const int64_t begin_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto begin = std::chrono::steady_clock::now();
    if (!host->start_sync(root, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const auto end = begin + kBound;
    bool done = false;
    std::error_code ec;
    // The size and the engine's connections are looked at every 20 ms.
    while (!done && std::chrono::steady_clock::now() < end) {
      done = fs::file_size(placed, ec) == size && !ec;
      most_sockets = std::max(
          most_sockets, std::max(client_sockets_to(cloud.https_port()),
                                 client_sockets_to(cloud.http_port())));
      if (!done)
        std::this_thread::sleep_for(kLookEvery);
    }
    engine_s = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                             begin)
                   .count();
    const int64_t placed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    engine_cpu =
        cpu_seconds(RUSAGE_SELF) - cpu_seconds(RUSAGE_THREAD) - cpu_before;
    engine_use = process_since(engine_before);
    engine_machine = machine_since(machine_before);
    {
      // The threads that used the CPU, busiest first (by name and thread
      // id: the engine's threads carry no names of their own; threads that
      // ended during the run are not seen): CPU in user space and in the
      // kernel, minor page faults, context switches given up and taken,
      // moves between cores.
      const auto after = threads_use();
      std::vector<std::pair<double, std::string>> busy;
      for (const auto& [tid, t] : after) {
        auto was = threads_before.find(tid);
        const thread_use b =
            was == threads_before.end() ? thread_use{} : was->second;
        const double user = t.user_s - b.user_s;
        const double system = t.system_s - b.system_s;
        if (user + system < 0.05)
          continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      " %s/%d%s %.2f (user %.2f, system %.2f; %llu minor and "
                      "%llu major faults, %llu switches, %llu preempted, %llu "
                      "migrations);",
                      t.name.c_str(), tid,
                      tid == static_cast<int>(gettid()) ? " (the watcher)" : "",
                      user + system, user, system,
                      t.minor_faults - b.minor_faults,
                      t.major_faults - b.major_faults, t.switches - b.switches,
                      t.preempted - b.preempted, t.migrations - b.migrations);
        busy.emplace_back(user + system, line);
      }
      std::sort(busy.rbegin(), busy.rend());
      std::fprintf(stderr, "threads' CPU s during the run:");
      for (const auto& [sec, line] : busy)
        std::fprintf(stderr, "%s", line.c_str());
      std::fprintf(stderr, "\n");
    }
    if (!done) {
      state.SkipWithError("the file did not arrive within the bound");
      break;
    }
    if (!same_content(placed, size)) {
      state.SkipWithError("the file arrived damaged");
      break;
    }

    // As many connections as the engine held at most at once (less those
    // open before the sync), and one of its requests for the file to copy.
    connections = most_sockets > idle_sockets ? most_sockets - idle_sockets
                                              : 1;
    // The answers' ends are logged once they have gone out; an answer the
    // engine let go may still be draining.
    json log;
    for (int i = 0; i < 100; ++i) {
      log = json::parse(cloud.control("GET", "/ctl/log").body, nullptr, false);
      bool ended = true;
      for (const auto& e : log.value("entries", json::array()))
        if (e.value("target", "").rfind("/rest/1.0/file?", 0) == 0 &&
            !e.contains("ended_ms"))
          ended = false;
      if (ended)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
      std::map<uint64_t, std::string> by_connection;
      // Each connection's first request and last answer's end.
      std::map<uint64_t, std::pair<int64_t, int64_t>> span;
      std::map<uint64_t, bool> resumed;
      int64_t last_end = 0, first_at = 0;
      size_t requests = 0;
      uint64_t sent = 0;
      for (const auto& e : log.value("entries", json::array())) {
        if (e.value("target", "").rfind("/rest/1.0/file?", 0) != 0)
          continue;
        ++requests;
        sent += e.value("sent_bytes", uint64_t{0});
        const int64_t at = e.value("time_ms", int64_t{0});
        const int64_t ended = e.value("ended_ms", int64_t{0});
        if (first_at == 0 || at < first_at)
          first_at = at;
        last_end = std::max(last_end, ended);
        const uint64_t c = e.value("connection", uint64_t{0});
        auto [at_c, fresh] = span.try_emplace(c, at, std::max(at, ended));
        if (!fresh) {
          at_c->second.first = std::min(at_c->second.first, at);
          at_c->second.second = std::max(at_c->second.second, ended);
        }
        if (e.contains("tls_resumed"))
          resumed[c] = e.value("tls_resumed", false);
        std::string& line = by_connection[c];
        const std::string range = header_of(e, "Range");
        line += " [" + std::to_string((at - begin_ms) / 1e3).substr(0, 6) +
                "-" + std::to_string((ended - begin_ms) / 1e3).substr(0, 6) +
                " s " + (range.empty() ? "no range" : range) + " sent " +
                std::to_string(e.value("sent_bytes", uint64_t{0}) >> 20) +
                " MiB]";
      }
      size_t resumed_count = 0;
      for (const auto& [c, r] : resumed)
        resumed_count += r ? 1 : 0;
      std::fprintf(stderr, "file requests by connection (s from the sync's start):\n");
      for (const auto& [c, line] : by_connection)
        std::fprintf(stderr, "  #%llu%s%s\n", static_cast<unsigned long long>(c),
                     resumed.count(c) ? (resumed[c] ? " (resumed)" : " (full handshake)") : "",
                     line.c_str());
      first_request_s = first_at > 0 ? (first_at - begin_ms) / 1e3 : 0;
      last_byte_s = last_end > 0 ? (last_end - begin_ms) / 1e3 : 0;
      placed_s = (placed_ms - begin_ms) / 1e3;
      file_requests = requests;
      file_connections = by_connection.size();
      // The most spans that overlap: starts before ends at the same time.
      std::vector<std::pair<int64_t, int>> edges;
      for (const auto& [c, se] : span) {
        edges.emplace_back(se.first, 1);
        edges.emplace_back(se.second, -1);
      }
      std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
      });
      int open = 0;
      for (const auto& [t, step] : edges) {
        open += step;
        curl_connections = std::max(curl_connections, static_cast<size_t>(open));
      }
      tls_resumed = resumed_count;
      sent_vs_size = static_cast<double>(sent) / static_cast<double>(size);
    }
    // A ranged request if there is one; else (one connection brought the
    // whole file before a second was opened) the file's plain request,
    // which asks for the same file with the same headers.
    json sample, plain;
    int64_t first_ms = 0;
    for (const auto& e : log.value("entries", json::array())) {
      if (e.value("target", "").rfind("/rest/1.0/file?", 0) != 0)
        continue;
      const int64_t at = e.value("time_ms", int64_t{0});
      if (at > 0 && (first_ms == 0 || at < first_ms))
        first_ms = at;
      if (!header_of(e, "Range").empty())
        sample = e;
      else if (plain.is_null())
        plain = e;
    }
    if (sample.is_null())
      sample = plain;
    if (first_ms > 0 && placed_ms > first_ms)
      transfer_s = (placed_ms - first_ms) / 1e3;
    if (sample.is_null() || curl_connections == 0) {
      state.SkipWithError("no request for the file in the cloud's log");
      break;
    }
    if (const char* n = std::getenv("BENCH_CURL_CONNECTIONS"); n && *n) {
      const long wanted = std::strtol(n, nullptr, 10);
      if (wanted < 1 || wanted > 64) {
        state.SkipWithError("BENCH_CURL_CONNECTIONS must be 1 to 64");
        break;
      }
      curl_connections = static_cast<size_t>(wanted);
    }
    const bool tls = sample.value("listener", "") == "https";
    const std::string url =
        std::string(tls ? "https" : "http") + "://127.0.0.1:" +
        std::to_string(tls ? cloud.https_port() : cloud.http_port()) +
        sample.value("target", "");
    std::string command;
    const uint64_t share = (size + curl_connections - 1) / curl_connections;
    for (size_t i = 0; i < curl_connections; ++i) {
      const uint64_t first = i * share;
      const uint64_t last = std::min<uint64_t>(size, first + share) - 1;
      command += "curl -s -f" +
                 (tls ? " --cacert " + shell_quoted(cloud.ca_file()) : "") +
                 " -H " + shell_quoted("Cookie: " + header_of(sample, "Cookie")) +
                 " -r " + std::to_string(first) + "-" + std::to_string(last) +
                 " -o " + shell_quoted((dir / ("curl." + std::to_string(i))).string()) +
                 " " + shell_quoted(url) + " & ";
    }
    command += "wait";
    if (!prepare_side(pages, run_folders, size)) {
      state.SkipWithError("cannot set the pages before curl's side");
      break;
    }
    const children_use children_before = children_now();
    const machine_counters curl_machine_before = machine_now();
    const auto curl_begin = std::chrono::steady_clock::now();
    const int rc = std::system(("bash -c " + shell_quoted(command)).c_str());
    curl_s = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                           curl_begin)
                 .count();
    curl_use = children_since(children_before);
    curl_machine = machine_since(curl_machine_before);
    curl_cpu = curl_use.user_s + curl_use.system_s;
    uint64_t got = 0;
    for (size_t i = 0; i < curl_connections; ++i) {
      const fs::path part = dir / ("curl." + std::to_string(i));
      got += fs::file_size(part, ec);
      fs::remove(part, ec);
    }
    if (rc != 0 || got != size) {
      state.SkipWithError("curl did not fetch the whole file");
      break;
    }
    // The same over one connection.
    const fs::path one = dir / "curl.one";
    const std::string single =
        "curl -s -f" +
        (tls ? " --cacert " + shell_quoted(cloud.ca_file()) : "") + " -H " +
        shell_quoted("Cookie: " + header_of(sample, "Cookie")) + " -o " +
        shell_quoted(one.string()) + " " + shell_quoted(url);
    if (!prepare_side(pages, run_folders, size)) {
      state.SkipWithError("cannot set the pages before curl's one connection");
      break;
    }
    const children_use one_before = children_now();
    const machine_counters one_machine_before = machine_now();
    const auto one_begin = std::chrono::steady_clock::now();
    const int rc1 = std::system(single.c_str());
    curl1_s = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                            one_begin)
                  .count();
    curl1_use = children_since(one_before);
    curl1_machine = machine_since(one_machine_before);
    const uint64_t got1 = fs::file_size(one, ec);
    fs::remove(one, ec);
    if (rc1 != 0 || got1 != size) {
      state.SkipWithError("curl on one connection did not fetch the file");
      break;
    }
  }
  const double mb = size / 1e6;
  const double gib = size / double(1ull << 30);
  state.counters["engine_MBps"] = engine_s > 0 ? mb / engine_s : 0;
  state.counters["curl_MBps"] = curl_s > 0 ? mb / curl_s : 0;
  state.counters["vs_curl"] = engine_s > 0 ? curl_s / engine_s : 0;
  state.counters["transfer_MBps"] = transfer_s > 0 ? mb / transfer_s : 0;
  state.counters["transfer_vs_curl"] =
      transfer_s > 0 ? curl_s / transfer_s : 0;
  state.counters["curl1_MBps"] = curl1_s > 0 ? mb / curl1_s : 0;
  state.counters["vs_curl1"] = engine_s > 0 ? curl1_s / engine_s : 0;
  state.counters["first_request_s"] = first_request_s;
  state.counters["last_byte_s"] = last_byte_s;
  state.counters["placed_s"] = placed_s;
  state.counters["file_requests"] = static_cast<double>(file_requests);
  state.counters["file_connections"] = static_cast<double>(file_connections);
  state.counters["tls_resumed"] = static_cast<double>(tls_resumed);
  state.counters["sent_vs_size"] = sent_vs_size;
  state.counters["connections"] = static_cast<double>(connections);
  state.counters["curl_connections"] = static_cast<double>(curl_connections);
  state.counters["engine_cpu_s_per_GiB"] = engine_cpu / gib;
  state.counters["curl_cpu_s_per_GiB"] = curl_cpu / gib;
  state.counters["curl1_cpu_s_per_GiB"] =
      (curl1_use.user_s + curl1_use.system_s) / gib;
  // Each side's CPU split, and its page faults per MiB of the file.
  const double mib = size / double(1 << 20);
  state.counters["engine_user_s_per_GiB"] = engine_use.user_s / gib;
  state.counters["engine_system_s_per_GiB"] = engine_use.system_s / gib;
  state.counters["engine_faults_per_MiB"] = engine_use.minor_faults / mib;
  state.counters["curl_user_s_per_GiB"] = curl_use.user_s / gib;
  state.counters["curl_system_s_per_GiB"] = curl_use.system_s / gib;
  state.counters["curl_faults_per_MiB"] = curl_use.minor_faults / mib;
  state.counters["curl1_system_s_per_GiB"] = curl1_use.system_s / gib;
  // What the machine's kernel wrote back to the disk while each side ran
  // (every file's, not only the run's), and what was dirty as it began.
  constexpr double kPageMiB = 4096.0 / (1 << 20);
  state.counters["engine_written_back_MiB"] = engine_machine.written * kPageMiB;
  state.counters["curl_written_back_MiB"] = curl_machine.written * kPageMiB;
  state.counters["curl1_written_back_MiB"] = curl1_machine.written * kPageMiB;
  state.counters["engine_dirty_at_start_MiB"] = engine_machine.dirty * kPageMiB;
  state.counters["curl_dirty_at_start_MiB"] = curl_machine.dirty * kPageMiB;
  state.counters["curl1_dirty_at_start_MiB"] = curl1_machine.dirty * kPageMiB;
  state.counters["engine_kswapd_scanned_MiB"] = engine_machine.scanned * kPageMiB;
  state.counters["curl_kswapd_scanned_MiB"] = curl_machine.scanned * kPageMiB;
  host.reset();
  cloud.stop();
  fs::remove_all(dir);
}
void BM_LargeDownload1GiB(benchmark::State& state) {
  large_download(state, 1ull << 30);
}
BENCHMARK(BM_LargeDownload1GiB)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LargeDownload4GiB(benchmark::State& state) {
  large_download(state, 4ull << 30);
}
// Opt-in: 4 GiB needs about 12 GiB of disk (the cloud's copy, the engine's,
// curl's) and minutes of the machine.
const bool registered_4gib = [] {
  const char* on = std::getenv("BENCH_LARGE_4GIB");
  if (on && std::string(on) == "1")
    benchmark::RegisterBenchmark("BM_LargeDownload4GiB", BM_LargeDownload4GiB)
        ->Iterations(1)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
