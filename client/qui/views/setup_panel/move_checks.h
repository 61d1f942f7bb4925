// The checks of a sync-folder move, the folder size, and the start of the
// move tool.
//
//   int refusal = CheckMoveTarget(u"/home/me/New", u"/home/me/Zembra",
//                                 [] { return FolderSize(...); });
//   if (!refusal) StartMoveTool(program_folder, old, new, user_id);
//
// The first failing check gives the refusal's string id:
//
// | check on the new folder                                     | id    |
// | empty (nothing chosen, or the current folder itself)        | 17951 |
// | a mount point ("/" or st_dev differs from its parent's), or  | 17950 |
// |   its volume's free space cannot be read                    |       |
// | inside a system tree (/proc /sys /dev /run /boot /etc /usr;  | 17951 |
// |   the user's media mounts below /run/media are not one)     |       |
// | fails the sync-folder path rules (IsUsableSyncFolder), or   | 17951 |
// |   holds "?" (the move tool's field separator)               |       |
// | holds any entry                                             | 17952 |
// | free bytes of its volume < current size + 100 MiB           | 17953 |
// | inside the current folder (after realpath, so through links)| 17954 |
//
// The ids are the texts of the refusals in the locale packs.
//
// Thread-safety: no state; FolderSize may run on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace move_checks {

inline constexpr int kUnusable = 17951;
inline constexpr int kDriveRoot = 17950;
inline constexpr int kNotEmpty = 17952;
inline constexpr int kNoSpace = 17953;
inline constexpr int kInside = 17954;
inline constexpr uint64_t kSpareBytes = 104857600;  // 100 MiB

// The total size of the files below `folder`, links never followed (a
// link counts as nothing).
uint64_t FolderSize(const std::u16string& folder);
// True when `folder` holds any entry.
bool IsFolderNonEmpty(const std::u16string& folder);
// Free bytes of the volume holding `path` (or its nearest existing
// ancestor); none when they cannot be read.
std::optional<uint64_t> FreeBytes(const std::u16string& path);

// `current_size` is asked only when the earlier checks passed; none skips
// the space check (no readable account record).
int CheckMoveTarget(
    const std::u16string& new_folder,
    const std::u16string& current_folder,
    const std::function<std::optional<uint64_t>()>& current_size);

// The move tool's one argument: "<old>?<new>?<user id>".
std::string MoveToolArgument(const std::u16string& old_folder,
                             const std::u16string& new_folder,
                             int64_t user_id);
// Starts "<program folder>/ZembraMoveTool" with that argument (no shell);
// false (logged) when it could not be started.
bool StartMoveTool(const std::string& program_folder,
                   const std::u16string& old_folder,
                   const std::u16string& new_folder,
                   int64_t user_id);

}  // namespace move_checks
