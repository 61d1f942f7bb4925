// The overlay icons' rules: which of the four overlays (synced, syncing,
// ignored, error) an item inside the sync folder gets, from the engine's
// state byte for its path.
//
//   kind     emblem                   member when the state byte s has
//   synced   emblem-zembra-synced     (s & 0x9D) == 0
//   syncing  emblem-zembra-syncing    0x08 or 0x10, and neither 0x04 nor 0x80
//   ignored  emblem-zembra-ignored    s == 0x1C, s == 0x05, or 0x04
//   error    emblem-zembra-error      0x80
//
// The rules are independent: one item may match several kinds (0x84 is
// ignored and error). One state query per item serves all four kinds.
//
// An item is asked about only when the client runs and it lies strictly
// inside the sync root: the root, exactly as the engine spells it, then "/"
// ("/home/u/Sync/a" yes; "/home/u/Sync2/a", "/home/u/sync/a" and the root
// itself no). The root is fetched from the engine and kept for 10000 ms;
// a failed fetch is tried again on the next item.
//
// Thread-safety: any thread; the root cache has its own lock, the pipe
// client serialises its requests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "shell/common/shell_pipe_client.h"

namespace shell {

enum OverlayKind {
  kOverlaySynced = 1,
  kOverlaySyncing,
  kOverlayIgnored,
  kOverlayError
};
inline constexpr int kOverlayKindCount = 4;
// How long a fetched sync root is used.
inline constexpr uint32_t kRootCacheMs = 10000;

// Whether state byte `state` makes an item a member of `kind`.
bool IsStateOfKind(int kind, uint8_t state);
// Whether `path` lies strictly inside `root` (exact spelling, at "/").
bool IsOverlayCandidate(const std::string& root, const std::string& path);

class CShellExt {
 public:
  using PresenceFn = std::function<bool()>;
  using TickFn = std::function<uint32_t()>;

  // `presence` says whether the client runs (IsClientRunning by default);
  // `tick` is the millisecond tick count (platform::tick_count by default).
  explicit CShellExt(PresenceFn presence = {}, TickFn tick = {});

  // The kinds the item at `path` (a local path, UTF-8) is a member of, as
  // bits 1 << kind; 0 for none and on every failure.
  unsigned MemberKinds(const std::string& path);
  // The emblem (icon name) of `kind`: "emblem-zembra-synced", ...; null for
  // no kind.
  static const char* GetOverlayInfo(int kind);
  // IsMemberOf for one kind.
  bool IsMemberOf(const std::string& path, int kind) {
    return (MemberKinds(path) >> kind) & 1;
  }

  ShellPipeClient& client() { return client_; }

 private:
  // The cached root, fetched again when older than kRootCacheMs; false
  // when none can be had.
  bool CurrentRoot(std::string* root);

  PresenceFn presence_;
  TickFn tick_;
  ShellPipeClient client_;
  std::mutex root_lock_;
  std::string root_;        // guarded by root_lock_; empty: none fetched
  uint32_t root_time_ = 0;  // guarded by root_lock_
};

}  // namespace shell
