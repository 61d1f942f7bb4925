// Which local names the engine never syncs, which names the cloud cannot
// hold, and the folder walker that leaves both out.
//
// Never synced: the engine's cache folder, shell and system files
// (ignored_file_names), files of unfinished downloads ("...download.fcg"),
// the side files of the engine's own large downloads ("name.qd",
// "name.qd.cfg", "name.qd.sig"; a user's "name.cfg" is synced),
// editor temporaries ("~$x", "~x.tmp", eight-character names of digits and
// capitals, and the ignored extensions once filled in), see is_ignored_name.
// Invalid (is_invalid_name): names the cloud or the file systems of other
// clients cannot hold: empty, ending in ".", holding one of / \ ? * : | " < >,
// a reserved device name; and names this file system cannot hold: more than
// 255 bytes in UTF-8, or in a path of 4096 bytes or more. A local name
// holding a backslash is one of them: legal on this file system, but a
// separator in the cloud.
//
// Letter case is folded for ASCII "A".."Z" only, with a fixed rule that no
// process locale can change.
//
// Thread-safety: the tests are free functions without locks, callable from
// any thread. fill_ignored_extensions must run before any walk of the sync
// folder starts; afterwards the extension set is only read.
#pragma once

#include <string>
#include <string_view>

#include "engine/database/sync_path.h"
#include "platform/fs/file_enumerator.h"

namespace engine {

// Walks a local folder leaving out the cache folder (by name, in any case)
// and every file is_ignored_name rejects. Other folders, hidden ones and the
// share marker included, are walked.
class FileEnumFilter : public file_util::FileEnumerator {
 public:
  FileEnumFilter(const local_path& root, bool recursive, int file_type);
  FileEnumFilter(const local_path& root,
                 bool recursive,
                 int file_type,
                 const std::u16string& pattern);
  ~FileEnumFilter() override;

 protected:
  bool skip_entry(const std::u16string& name, bool is_dir) override;
};

// The name, lower-cased, is cache_folder_name (a full path never is).
bool is_cache_folder_name(std::u16string_view name);

// The name, lower-cased, ends in one of download_side_suffixes.
bool is_download_side_name(std::u16string_view name);

// A folder the walks leave out: the cache folder or a download's signature
// folder.
bool is_ignored_folder_name(std::u16string_view name);

// The name is never synchronised.
bool is_ignored_name(std::u16string_view name);

// A folder of `path` (a server path "/a/b/c"; its last component left out)
// is one the walks leave out (is_ignored_folder_name): the path lies in the
// engine's cache folder or a download's signature folder, which are never
// synced either way. The shortest such folder goes to *folder when given.
bool in_ignored_folder(std::u16string_view path,
                       std::u16string* folder = nullptr);

// The extension of the name or path's last component ("." to the end; the
// whole name for ".ds_store") is in the ignored-extension set.
bool is_ignored_extension(std::u16string_view name);

// Fills the ignored-extension set; until then it is empty. Filling again
// changes nothing.
void fill_ignored_extensions();

// The last component of `path` (a name or a path; trailing "/" removed
// first) cannot be a cloud name, or the path is too long.
bool is_invalid_name(std::u16string_view path);

// Walks from `path` up to the sync folder: true when every component below
// the folder is valid; otherwise false with the deepest invalid path in
// *out. A path outside the sync folder (or any path while none is set) ends
// at "/" or "", which are invalid, so the answer is false.
bool find_invalid_ancestor(const local_path& path, local_path* out);

// One step of that walk, for callers that keep each folder's answer (the
// answer for every path in one folder goes on the same way from the
// folder): true when `path` decides it, *valid set for the sync folder
// itself and cleared for an invalid name (`path` is then the one reported);
// false when the answer is that of invalid_ancestor_parent(path).
bool invalid_ancestor_step(std::u16string_view path,
                           const local_path& root,
                           bool* valid);
std::u16string_view invalid_ancestor_parent(std::u16string_view path);

// is_ignored_name, or the name is share_marker_name exactly.
bool is_ignored_or_marker_name(std::u16string_view name);

}  // namespace engine
