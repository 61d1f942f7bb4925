/*
 * Turns the engine's state byte for a path into a set of overlay kinds. MemberKinds goes from the
 * cheapest check to the dearest: client presence, then the cached root and the path's place under
 * it, and only then a state query. Each failed step yields 0, the same as an item with no overlay.
 */
#include "shell/overlayext/ShellExt.h"

#include "platform/text/utf.h"
#include "platform/time/tick.h"
#include "shell/common/client_presence.h"

namespace shell {

bool IsStateOfKind(int kind, uint8_t s) {
  switch (kind) {
    case kOverlaySynced:
      // Bits outside the mask do not matter: 0x02 still counts as synced, while 0x01 alone matches
      // no kind.
      return (s & 0x9D) == 0;
    case kOverlaySyncing:
      return (s & (0x08 | 0x10)) != 0 && !(s & 0x04) && !(s & 0x80);
    case kOverlayIgnored:
      return s == 0x1C || s == 0x05 || (s & 0x04);
    case kOverlayError:
      return (s & 0x80) != 0;
    default:
      return false;
  }
}

const char* CShellExt::GetOverlayInfo(int kind) {
  switch (kind) {
    case kOverlaySynced:
      return "emblem-zembra-synced";
    case kOverlaySyncing:
      return "emblem-zembra-syncing";
    case kOverlayIgnored:
      return "emblem-zembra-ignored";
    case kOverlayError:
      return "emblem-zembra-error";
    default:
      return nullptr;
  }
}

bool IsOverlayCandidate(const std::string& root, const std::string& path) {
  if (root.empty())
    return false;
  // A root given with a trailing "/" ("/" alone included) already ends at
  // the boundary.
  const bool ends_with_slash = root.back() == '/';
  // The size test comes first, so path[root.size()] is in range.
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (ends_with_slash || path[root.size()] == '/');
}

CShellExt::CShellExt(PresenceFn presence, TickFn tick)
    : presence_(presence ? std::move(presence) : PresenceFn(IsClientRunning)),
      tick_(tick ? std::move(tick) : TickFn(platform::tick_count)) {}

bool CShellExt::CurrentRoot(std::string* root) {
  std::lock_guard<std::mutex> g(root_lock_);
  const uint32_t now = tick_();
  // Unsigned subtraction survives a tick wrap: now 5 and root_time_ 0xFFFFFFFB give 10. The lock
  // stays held during the query, so other callers wait for its result.
  if (root_.empty() || now - root_time_ > kRootCacheMs) {
    std::u16string fetched;
    // On failure the time stays as it was: the next item asks again.
    if (!client_.QuerySyncRoot(&fetched))
      return false;
    root_ = platform::utf16_to_utf8(fetched);
    root_time_ = now;
  }
  *root = root_;
  return !root_.empty();
}

unsigned CShellExt::MemberKinds(const std::string& path) {
  if (!presence_())
    return 0;
  std::string root;
  if (!CurrentRoot(&root) || !IsOverlayCandidate(root, path))
    return 0;
  uint8_t state = 0;
  if (!client_.QueryPathState(platform::utf8_to_utf16(path), &state))
    return 0;
  unsigned kinds = 0;
  // Kinds start at 1, so bit 0 stays clear; state 0x84 gives 0x18.
  for (int kind = kOverlaySynced; kind <= kOverlayError; ++kind)
    if (IsStateOfKind(kind, state))
      kinds |= 1u << kind;
  return kinds;
}

}  // namespace shell
