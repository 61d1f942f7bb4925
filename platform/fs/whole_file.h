// Whole-file reads and replacements, for the small files the system keeps
// (data files, ids, certificates) that are always read and written in one
// piece.
//
// A replacement never leaves a half-written file behind: the new bytes go to
// a temporary file beside the target, are made durable, and are renamed over
// the old file, so a reader or a crash sees either the old file whole or the
// new one.
//
// Thread-safety: every function may be called from any thread; two writers of
// the same path at once share its temporary name, so callers serialise them.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include <string>
#include <string_view>

namespace platform {

// The whole content of the regular file at `path` into *out. False, leaving
// *out as it was, when the file cannot be opened, is not a regular file, or a
// read fails.
bool read_whole_file(const std::string& path, std::string* out);

// read_whole_file for the file `relative` names under the folder `base`
// ("a/b.bin"), which is opened one component at a time without following a
// symbolic link: a link anywhere in `relative`, or an empty, "." or ".."
// component, answers false. `base` itself is taken as it is.
bool read_whole_file_beneath(const std::string& base,
                             std::string_view relative,
                             std::string* out);

// The descriptor of `relative` under `base` opened for reading the way
// read_whole_file_beneath opens it (non-blocking, not yet checked to be a
// regular file), or -1.
int open_file_beneath(const std::string& base, std::string_view relative);

// The descriptor (O_DIRECTORY, read-only) of the folder `relative` names
// under `base` ("a/b"; empty for `base` itself), opened one name at a time
// without following a symbolic link, or -1 with errno set. With `create`, a
// missing folder on the way is made (mode 0777 less the umask). A link or a
// file anywhere in `relative`, or a "." or ".." name, fails the open (ELOOP,
// ENOTDIR or EINVAL), so nothing is ever reached through a link.
// `base` itself is taken as it is.
int open_folder_beneath(const std::string& base,
                        std::string_view relative,
                        bool create);

// Opens the folder `part` inside the open folder `dir`, without following a
// symbolic link, making it first (mode 0700) when it is missing and `create`
// is set. The new descriptor (the caller closes it), or -1 when the part is
// empty, ".", "..", holds a "/", names a link or anything but a folder, or
// cannot be made.
int open_subfolder(int dir, const std::string& part, bool create);

// Creates, or truncates, the regular file `name` inside the open folder `dir`
// for writing, mode 0600, without following a symbolic link. The descriptor,
// or -1 when the name is empty, ".", "..", holds a "/", or names anything but
// a regular file (a FIFO planted under the name does not block the open).
int create_file_in(int dir, const std::string& name);

// A new empty file in the folder open at `dir`, for writing, mode 0600, under
// a random name beside `name` (`name` + ".tmp." + 12 hex digits, `name` cut
// to fit NAME_MAX at a character's start, made with O_CREAT | O_EXCL |
// O_NOFOLLOW: nothing already there is opened), meant to
// be renamed over `name` once written. The descriptor and its name in *temp,
// or -1 when `name` is not a plain name or no file could be made.
int create_temp_file_in(int dir, const std::string& name, std::string* temp);

// Writes all `size` bytes at `data` to `fd`; false on any error.
bool write_all(int fd, const void* data, size_t size);

// Creates an empty file at `path` with mode 0600 (whatever the umask) when
// nothing has that name yet; whatever is already there stays as it is. For a
// library that would create the file with a wider mode: it then opens the
// owner's own file (SQLite also gives its journals the database's mode). True
// when the file was created or the name was already taken.
bool create_private_file(const std::string& path);

// Replaces the file at `path` with `data`: written to a new file beside it
// under a random name (`path` + ".tmp." + 12 hex digits, its last component
// cut to fit NAME_MAX, made with O_CREAT |
// O_EXCL | O_NOFOLLOW, so nothing another user planted under a name is ever
// written through) with mode `mode` (whatever the umask), flushed to disk,
// then renamed over `path`. False when any step failed; the temporary file
// is then removed and the file at `path` is as it was. (A process killed
// between the two leaves its temporary file behind.)
bool write_file_atomic(const std::string& path,
                       std::string_view data,
                       mode_t mode = 0600);

// True when `name` has the form of the temporary names above: a stem of at
// least one byte, ".tmp." and 12 lowercase hex digits at the end.
bool is_atomic_write_temp_name(std::string_view name);

// Removes from the folder `folder` (not below it) the regular files whose
// names have that form: what write_file_atomic and create_temp_file_in left
// when their process was killed between making the file and renaming it.
// Folders, links and any other kind of entry under such a name stay. Only
// for a folder no one else writes in while it runs (a writer's temporary
// file would go before its rename). The number of files removed; 0 when the
// folder cannot be read.
size_t remove_atomic_write_leftovers(const std::string& folder);

// The step at which write_file_atomic failed.
enum class atomic_write_step {
  none,         // nothing failed
  create_temp,  // the temporary file could not be made
  write,        // fewer bytes than asked reached the temporary file
  flush_close,  // flushing it to disk or closing it failed
  rename,       // it could not be renamed over `path`
};

// write_file_atomic telling which step failed (none on success). Without
// `to_disk` the temporary file is not flushed before the rename: a crash of
// the process still leaves the old file or the new one whole, but after a
// power loss the file may be empty or cut, so only a reader that refuses
// such a file and can do without it may skip the flush.
bool write_file_atomic(const std::string& path,
                       std::string_view data,
                       mode_t mode,
                       atomic_write_step* failed_at,
                       bool to_disk = true);

}  // namespace platform
