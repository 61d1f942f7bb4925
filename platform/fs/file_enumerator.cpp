/*
 * Walks a folder tree with an explicit stack instead of recursion. Next() hands out paths from the
 * current batch; when that runs out it pops a folder from the stack, and read_folder() refills the
 * batch and pushes the subfolders it finds. The latest subfolder found is therefore read first.
 */
#include "platform/fs/file_enumerator.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include "platform/text/utf.h"

namespace file_util {

FileEnumerator::FileEnumerator(const std::u16string& root_path,
                               bool recursive,
                               int file_type)
    : FileEnumerator(root_path, recursive, file_type, std::u16string()) {}

FileEnumerator::FileEnumerator(const std::u16string& root_path,
                               bool recursive,
                               int file_type,
                               const std::u16string& pattern)
    : file_type_(file_type),
      recursive_(recursive),
      pattern_(platform::utf16_to_utf8(pattern)) {
  // Only queued here: reading it now would call the base skip_entry(), since a subclass's override
  // is not in effect during this constructor.
  pending_.push_back(root_path);
}

FileEnumerator::~FileEnumerator() = default;

bool FileEnumerator::skip_entry(const std::u16string& name, bool) {
  if (name == u".")
    return true;
  return name == u".." && !(file_type_ & INCLUDE_DOT_DOT);
}

std::u16string FileEnumerator::Next() {
  // Loops because a folder may be unreadable or yield no match, and an empty string would end the
  // caller's walk early.
  for (;;) {
    if (next_ < current_.size())
      return current_[next_++];
    if (pending_.empty())
      return std::u16string();
    std::u16string folder = std::move(pending_.back());
    pending_.pop_back();
    read_folder(folder);
  }
}

void FileEnumerator::read_folder(const std::u16string& folder) {
  current_.clear();
  next_ = 0;
  const std::string narrow = platform::utf16_to_utf8(folder);
  DIR* dir = ::opendir(narrow.c_str());
  if (!dir)
    return;
  while (const dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    const std::u16string wide = platform::utf8_to_utf16(name);
    if (platform::utf16_to_utf8(wide) != name)
      continue;  // not valid UTF-8: no wide form names it
    bool is_dir;
    if (d->d_type != DT_UNKNOWN) {
      is_dir = d->d_type == DT_DIR;
    } else {
      // lstat keeps a link to a folder a non-folder, matching what d_type reports for links.
      struct stat st;
      const std::string full = narrow + "/" + name;
      is_dir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (skip_entry(wide, is_dir))
      continue;
    std::u16string path = folder;
    if (path.empty() || path.back() != u'/')
      path += u'/';
    path += wide;
    const bool dot_dot = name == "..";
    // Queued before the type and pattern tests, so a FILES walk for "*.jpg" still descends into
    // "photos".
    if (recursive_ && is_dir && !dot_dot)
      pending_.push_back(path);
    const bool wanted =
        is_dir ? (file_type_ & DIRECTORIES) != 0 : (file_type_ & FILES) != 0;
    if (wanted && (pattern_.empty() ||
                   ::fnmatch(pattern_.c_str(), name.c_str(), 0) == 0)) {
      current_.push_back(std::move(path));
    }
  }
  ::closedir(dir);
}

}  // namespace file_util
