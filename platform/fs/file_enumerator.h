// file_util::FileEnumerator: walks the entries of a folder, optionally its
// whole subtree, one path at a time.
//
//   file_util::FileEnumerator e(root, true, file_util::FileEnumerator::FILES);
//   for (std::u16string p = e.Next(); !p.empty(); p = e.Next()) ...
//
// A folder is listed whole before its entries are returned; subfolders are
// read after the folder's own entries, in no fixed order. Paths are wide
// (UTF-16) and use "/"; an entry's path is its folder's path, "/" and its
// name. Symbolic links are entries like files: a link to a folder is never
// descended into, so a walk cannot loop. A name that is not valid UTF-8 has
// no wide form and is passed over.
//
// A subclass decides per entry whether it is skipped (skip_entry): a skipped
// entry is neither returned nor, when it is a folder, descended into. The
// base skips "." always and ".." unless INCLUDE_DOT_DOT is asked for.
//
// Thread-safety: one thread uses an enumerator at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace file_util {

class FileEnumerator {
 public:
  enum FileType {
    FILES = 1,
    DIRECTORIES = 2,
    INCLUDE_DOT_DOT = 4,
  };

  // `file_type` is a mask of FileType; with a `pattern` ("*.jpg", fnmatch
  // rules) only entries whose name matches are returned (subfolders are
  // walked all the same).
  FileEnumerator(const std::u16string& root_path,
                 bool recursive,
                 int file_type);
  FileEnumerator(const std::u16string& root_path,
                 bool recursive,
                 int file_type,
                 const std::u16string& pattern);
  virtual ~FileEnumerator();
  FileEnumerator(const FileEnumerator&) = delete;
  FileEnumerator& operator=(const FileEnumerator&) = delete;

  // The next entry's full path; empty when the walk is over. A folder that
  // cannot be read is passed over.
  std::u16string Next();

 protected:
  // True to skip the entry `name` (its bare name) of the folder being read;
  // `is_dir` tells whether the entry is a folder.
  virtual bool skip_entry(const std::u16string& name, bool is_dir);

 private:
  void read_folder(const std::u16string& folder);

  int file_type_;
  bool recursive_;
  std::string pattern_;                  // UTF-8, empty for none
  std::vector<std::u16string> pending_;  // folders still to read
  std::vector<std::u16string> current_;  // entries of the last folder read
  size_t next_ = 0;                      // index into current_
};

}  // namespace file_util
