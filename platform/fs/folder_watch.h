// folder_watch: the kernel's notices of what changes in watched folders
// (inotify), for the engine's folder watcher (engine/scan/folder_watcher.h).
//
//   std::unique_ptr<platform::folder_watch> watch;
//   if (platform::folder_watch::open({}, &watch) == platform::kErrorSuccess) {
//     int32_t id;
//     watch->add("/home/ann/Zembra", &id);
//     std::vector<platform::watch_notice> notices;
//     if (watch->wait(platform::infinite, &stop) && watch->read(&notices) == 0)
//       ...
//   }
//
// One watch per folder, not per tree: a folder's notices name entries
// directly inside it; its subfolders need watches of their own. A watch
// reports an entry created, written and closed, written to, given other
// times or modes, removed, moved out (kWatchMovedFrom) or in
// (kWatchMovedTo; both halves of a move inside the watched folders carry
// the same cookie), and the folder's own removal or move. An entry that is
// a folder carries kWatchIsDir. Links are never followed, neither at add()
// nor in the notices.
//
// Limits. The kernel caps the watches of a user (fs.inotify.max_user_watches):
// add() answers kErrorDiskFull (its ENOSPC) when they are used up. It caps
// the notices waiting to be read (fs.inotify.max_queued_events): when more
// came, the rest are lost and one notice with kWatchOverflow (watch -1)
// says so. A watch can also end without remove() (its folder removed, its
// file system unmounted): a notice with kWatchIgnored says so, after which
// the watch's id means nothing. Tests make the first two happen without
// touching the system's settings through `limits`: a budget of watches,
// and a queue of a few notices per read (the rest of a read replaced by the
// overflow notice; kWatchIgnored notices are always kept, as the watcher
// counts on them).
//
// Thread-safety: one thread reads and waits; add() and remove() may be
// called from any thread (the kernel's calls are), watch_count() too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/sync/event.h"

namespace platform {

// What a notice says, as bits (the kernel's own values).
inline constexpr uint32_t kWatchModify = 0x00000002;
inline constexpr uint32_t kWatchAttrib = 0x00000004;
inline constexpr uint32_t kWatchCloseWrite = 0x00000008;
inline constexpr uint32_t kWatchMovedFrom = 0x00000040;
inline constexpr uint32_t kWatchMovedTo = 0x00000080;
inline constexpr uint32_t kWatchCreate = 0x00000100;
inline constexpr uint32_t kWatchDelete = 0x00000200;
inline constexpr uint32_t kWatchDeleteSelf = 0x00000400;
inline constexpr uint32_t kWatchMoveSelf = 0x00000800;
inline constexpr uint32_t kWatchUnmount = 0x00002000;
inline constexpr uint32_t kWatchOverflow = 0x00004000;
inline constexpr uint32_t kWatchIgnored = 0x00008000;
inline constexpr uint32_t kWatchIsDir = 0x40000000;

struct watch_notice {
  int32_t watch = -1;   // the folder's watch; -1 with kWatchOverflow
  uint32_t what = 0;    // kWatch* bits
  uint32_t cookie = 0;  // the same for both halves of one move
  std::string name;     // the entry in the folder; empty: the folder itself
};

class folder_watch {
 public:
  // Stand-ins for the system's limits, for tests (0: the system's own).
  struct limits {
    uint32_t max_watches = 0;
    uint32_t max_queued = 0;
  };

  // A new set of watches. kErrorTooManyOpenFiles when the user's sets
  // (fs.inotify.max_user_instances) or the process's descriptors are used
  // up.
  static uint32_t open(const limits& l, std::unique_ptr<folder_watch>* out);
  ~folder_watch();
  folder_watch(const folder_watch&) = delete;
  folder_watch& operator=(const folder_watch&) = delete;

  // Watches `folder` (a folder, not a link to one); a folder watched already
  // answers its id again. kErrorDiskFull when the watch limit is reached,
  // kErrorPathNotFound when `folder` is not a folder.
  uint32_t add(const std::string& folder, int32_t* watch);
  // Ends a watch; its kWatchIgnored notice follows.
  void remove(int32_t watch);
  // Watches held now.
  size_t watch_count() const { return count_.load(); }

  // Waits until notices can be read, `wake` is set (it is not claimed) or
  // timeout_ms pass (infinite: no limit). True when notices can be read.
  bool wait(uint32_t timeout_ms, const event& wake);
  // Appends every notice ready now to *out without waiting; 0, or the error
  // of the read.
  uint32_t read(std::vector<watch_notice>* out);
  // Notices wait in the kernel's queue, not read yet (from any thread).
  bool unread() const;

 private:
  folder_watch(int fd, const limits& l);

  const int fd_;
  const limits limits_;
  std::atomic<size_t> count_{0};
  std::mutex lock_;
  std::set<int32_t> held_;     // guarded by lock_
  std::set<int32_t> refused_;  // budget's refusals, whose end is not told
};

// What `path` names itself, a link not followed: its kind and stat.
// kErrorFileNotFound (or kErrorPathNotFound) when nothing is there.
uint32_t stat_no_follow(const std::string& path, fs_kind* kind, file_stat* out);

}  // namespace platform
