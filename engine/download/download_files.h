// download_files: the file operations of placing downloads. None of them
// ever replaces something that is already at a destination: a move or copy
// onto an existing name fails and leaves both files as they were, so a file
// the user put there meanwhile is never lost.
//
// Below the sync folder (sync_root_path()) every operation reaches its file
// through the folders on the way opened one by one from the sync folder
// without following a symbolic link, and never follows a link at the last
// name either: a folder of the sync folder that is a link to somewhere else
// makes the operation fail (and its item wait), so nothing outside the sync
// folder is created, written, renamed or deleted. Paths elsewhere (a caller's
// destination) are taken as named.
//
// Times are the journal's: microseconds since 1601-01-01 UTC.
//
// Thread-safety: free functions on plain paths; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"

namespace engine {

bool file_exists(const local_path& path);
bool is_folder(const local_path& path);
// Whether `path` is a regular file (a link is not followed).
bool is_plain_file(const local_path& path);
// The size of the file at `path`; false when nothing is there.
bool file_size(const local_path& path, uint64_t* size);
// The path's last-write and change times; false when nothing is there.
bool read_file_times(const local_path& path, int64_t* mtime, int64_t* ctime);
// Sets the last-write time; false when that fails.
bool set_file_time(const local_path& path, int64_t mtime);
// Creates the folder with every missing parent; true when the whole chain
// is a folder afterwards.
bool make_folder_chain(const local_path& path);
// The folder `path` lies in (without its trailing '/'); empty for a name
// without one.
local_path parent_folder(const local_path& path);
// Deletes a folder with everything in it (links are removed, never
// followed); true when nothing is left.
bool remove_tree(const local_path& path);
// Deletes one file (not a folder).
bool remove_plain_file(const local_path& path);
// Renames within one file system; never over an existing name.
bool rename_no_replace(const local_path& from, const local_path& to);
// Moves a file, across file systems when needed; never over an existing
// name.
bool move_no_replace(const local_path& from, const local_path& to);
// Writes `data` to the new file `path` the way a download arrives: into
// `staging` (a name of the caller's, removed first), flushed to disk, then
// moved to `path`, never over an existing name. A crash leaves either no file
// at `path` or the whole one.
bool write_new_file_durably(const local_path& path,
                            const local_path& staging,
                            const uint8_t* data,
                            size_t length);
// Flushes each open file to disk (`fsync`) and closes it; true at the
// index of each file that was flushed and closed. Up to kFlushThreads
// flushes wait at once, on threads made for the call besides the caller's:
// a file system commits its journal once for the flushes that wait
// together, where one after another each waits for a commit of its own.
constexpr size_t kFlushThreads = 4;
std::vector<bool> flush_side_by_side(const std::vector<int>& fds);
// One file of write_new_files_durably: where it goes, its staging name (the
// caller's), its bytes, and afterwards whether it was placed.
struct new_file_write {
  local_path path;
  local_path staging;
  const uint8_t* data = nullptr;
  size_t length = 0;
  bool written = false;
  // The placed file's last-write and change times (the journal's unit);
  // -1 when not written or not read.
  int64_t mtime = -1;
  int64_t ctime = -1;
};
// write_new_file_durably for several files at once, each ending as that
// call would leave it: every file is written to its staging name and its
// writeback started, then each is flushed to disk and only then moved to its
// path, never over an existing name. The disk's waits of the files overlap
// instead of following one another, and each folder on the way is opened
// once. A failure of one file touches no other; a staging name given twice
// fails the second file.
void write_new_files_durably(std::vector<new_file_write>* files);
// Creates an empty file at `path` when nothing is there (an empty file
// already there is kept); never through a link.
bool create_empty_file(const local_path& path);
// Copies `from` to `to` through `staging` (a name of the caller's, removed
// first and whatever happens): `to` appears whole or not at all, and never
// over an existing name.
bool copy_no_replace(const local_path& from,
                     const local_path& to,
                     const local_path& staging);
// The first of "name (1).ext", "name (2).ext", ... beside `path` that names
// nothing (for a folder the number follows the whole name).
local_path make_free_name(const local_path& path, bool is_dir);
// The bytes an unprivileged writer may still put on the volume that holds
// `path` (the nearest of it and its parents that exists); UINT64_MAX when
// that cannot be told.
uint64_t volume_free_space(const local_path& path);
// Reads a whole file of at most `limit` bytes; false when it cannot be read
// or is larger.
bool read_small_file(const local_path& path, size_t limit, std::string* out);

}  // namespace engine
