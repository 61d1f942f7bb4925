// The two kinds of path the engine handles, kept apart by type.
//
// A server path names an item in the cloud: UTF-16, "/" for the sync root,
// "/" between components ("/Docs/a.txt"). The journal, the databases and the
// protocol use it. A local path names a file or folder on this machine: the
// sync folder's path followed by the item's components ("/home/u/Sync/Docs/
// a.txt"). On this platform both begin with "/", so a plain string could be
// taken for either; `server_path` and `local_path` make every function say
// which one it takes, and the only way from one to the other is a conversion
// that checks the path (local_to_server_path here; the journal's
// server_to_local_path on the way back).
//
// Both are small value types around a std::u16string: cheap to move, ordered
// and hashable, so that they can key maps.
//
// Thread-safety: plain values; local_to_server_path reads the process-wide
// sync folder (engine_constants.h) and may run on any thread.
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace engine {

template <typename Tag>
class basic_sync_path {
 public:
  basic_sync_path() = default;
  explicit basic_sync_path(std::u16string text) : text_(std::move(text)) {}
  explicit basic_sync_path(std::u16string_view text) : text_(text) {}
  explicit basic_sync_path(const char16_t* text) : text_(text) {}

  const std::u16string& str() const { return text_; }
  // The text taken out, the path left empty: for a caller that makes many
  // paths in turn in one buffer.
  std::u16string take() && { return std::move(text_); }
  bool empty() const { return text_.empty(); }
  size_t size() const { return text_.size(); }

  friend bool operator==(const basic_sync_path&,
                         const basic_sync_path&) = default;
  friend auto operator<=>(const basic_sync_path&,
                          const basic_sync_path&) = default;

 private:
  std::u16string text_;
};

struct server_path_tag;
struct local_path_tag;
using server_path = basic_sync_path<server_path_tag>;
using local_path = basic_sync_path<local_path_tag>;

}  // namespace engine

template <typename Tag>
struct std::hash<engine::basic_sync_path<Tag>> {
  size_t operator()(const engine::basic_sync_path<Tag>& p) const noexcept {
    return std::hash<std::u16string>()(p.str());
  }
};

namespace engine {

// The server path of a local path in the sync folder (sync_root_path()):
// the sync folder's own path gives "/", a path below it gives the rest of the
// path from its "/" on, and one trailing "/" is dropped first. The folder's
// path must match exactly and end at a component boundary: local file systems
// here tell letter case apart, so "/home/u/SYNC" is another folder than
// "/home/u/Sync", and "/home/u/Sync2" is not inside "/home/u/Sync".
//
// False, with *out emptied, for an empty path, a path outside the sync folder
// (or any path while no sync folder is set), and a path whose part below the
// sync folder holds a backslash: a local name may contain one here, but in
// the cloud it separates components, so such a name has no server path.
bool local_to_server_path(const local_path& path, server_path* out);

}  // namespace engine
