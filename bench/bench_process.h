// What a benchmark reads of its own process while the engine runs in it:
// CPU seconds, resident memory, the wakes and CPU of each thread, and the
// seeded tree of small files the large-folder benchmarks sync.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

// User and system CPU of the whole process, in seconds.
inline double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory of the process in KiB.
inline long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

// User and system CPU ticks in a /proc stat file (a process's or a
// thread's); -1 when it cannot be read.
inline long stat_cpu_ticks(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size())
    return -1;
  // utime and stime are the 14th and 15th fields; the name (2nd) may hold
  // spaces, so count from its closing parenthesis.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13 && rest >> field; ++i) {
  }
  long utime = 0, stime = 0;
  if (!(rest >> utime >> stime))
    return -1;
  return utime + stime;
}

// User and system CPU of another process so far (every thread, ended ones
// too), in seconds; -1 when it cannot be read.
inline double process_cpu_seconds_of(pid_t pid) {
  const long ticks = stat_cpu_ticks("/proc/" + std::to_string(pid) + "/stat");
  return ticks < 0 ? -1.0 : static_cast<double>(ticks) / sysconf(_SC_CLK_TCK);
}

// Wakes (context switches, voluntary or not) and CPU ticks of one thread.
struct thread_sample {
  std::string name;
  long wakes = 0;
  long ticks = 0;
};

// Every thread of the process by its id.
inline std::map<long, thread_sample> sample_threads() {
  std::map<long, thread_sample> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir)
    return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.')
      continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    thread_sample s;
    std::ifstream(base + "/comm") >> s.name;
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.find("ctxt_switches:") != std::string::npos)
        s.wakes += std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    s.ticks = std::max(stat_cpu_ticks(base + "/stat"), 0L);
    out[std::strtol(e->d_name, nullptr, 10)] = s;
  }
  closedir(dir);
  return out;
}

// The seeded tree of the large-folder benchmarks: `files` files of 1-8 KiB,
// nine to a folder, a hundred folders to a parent ("p0/d0/f0.bin"); the
// same tree for the same count.
inline void make_small_tree(const std::filesystem::path& root, size_t files) {
  constexpr size_t kFilesPerFolder = 9;
  constexpr size_t kFoldersPerParent = 100;
  std::mt19937_64 random(files);
  std::string bytes;
  for (size_t i = 0; i < files; ++i) {
    const size_t folder = i / kFilesPerFolder;
    std::filesystem::path dir = root / "p";
    dir += std::to_string(folder / kFoldersPerParent);
    dir /= "d";
    dir += std::to_string(folder);
    if (i % kFilesPerFolder == 0)
      std::filesystem::create_directories(dir);
    bytes.resize(1024 + random() % (7 * 1024 + 1));
    for (char& c : bytes)
      c = static_cast<char>(random());
    std::filesystem::path file = dir / "f";
    file += std::to_string(i) + ".bin";
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}
