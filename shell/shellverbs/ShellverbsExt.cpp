/*
 * Decides which menu commands a selection gets and carries out the chosen one. Initialize sorts
 * the paths against the sync root into flags_, target_ and upload_, QueryContextMenu turns the
 * flags into commands_, and InvokeCommand takes an index into that list, so the three must run in
 * this order. An upload first copies the items into the root through CopyIntoFolder and then sends
 * the engine its command; the other commands only send the target's path. The copying works on
 * open folder descriptors and creates each file or folder only under a name not yet taken.
 */
#include "shell/shellverbs/ShellverbsExt.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/utf.h"
#include "shell/common/client_presence.h"
#include "shell/common/shell_texts.h"

namespace shell {

namespace {

// Bounds the search for a free name; when it runs out, CopyIntoFolder returns false.
constexpr int kMaxNameTries = 10000;

// The entries with the ids of their texts: "在Zembra网站上查看",
// "获取外链", "共享此文件夹", "上传到Zembra" and their help lines in the
// Chinese packs.
struct command_entry {
  int kind;
  int text;
  int help;
  uint8_t engine_command;
};
// The row order is the order in the menu. `kind` is also the selection flag that QueryContextMenu
// tests for the row.
constexpr command_entry kCommands[] = {
    {kSelectionInside, kMenuViewOnWebText, kMenuViewOnWebHelpText,
     kCommandViewOnWeb},
    {kSelectionFile, kMenuGetLinkText, kMenuGetLinkText, kCommandGetLink},
    {kSelectionFolder, kMenuShareFolderText, kMenuShareFolderHelpText,
     kCommandShareFolder},
    {kSelectionUpload, kMenuUploadText, kMenuUploadHelpText, kCommandUpload},
};

// stat follows links, so a link whose target is gone counts as missing.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// "name" for try 1, then "stem (n).ext" ("a.txt" -> "a (2).txt"; a leading
// dot is part of the stem: ".profile" -> ".profile (2)").
std::string candidate_name(const std::string& name, int n) {
  if (n == 1)
    return name;
  // Only the last dot starts the extension: try 2 of "a.tar.gz" is "a.tar (2).gz". Folder names go
  // through the same rule, so "v1.2" becomes "v1 (2).2".
  const size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? name.substr(0, dot) : name;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  return stem + " (" + std::to_string(n) + ")" + ext;
}

bool copy_file_data(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      return false;
    if (got == 0)
      return true;
    // write may take fewer bytes than asked, so the loop goes on from `done` until the whole block
    // is out.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out, buffer + done, size_t(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return false;
      done += put;
    }
  }
}

// Device and inode together identify a folder however its path is spelled, which a comparison of
// path strings could not do.
struct file_id {
  dev_t dev;
  ino_t ino;
};

bool same(const struct stat& st, const file_id& id) {
  return st.st_dev == id.dev && st.st_ino == id.ino;
}

// Copies the entries of the open folder `from` into the open folder `to`,
// which was just made; `root` is the sync folder, never copied into itself.
void copy_folder(int from, int to, const file_id& root, int depth) {
  // Bounds the recursion: every level keeps descriptors and a directory stream open until the
  // levels below it return.
  if (depth > 256)
    return;
  // closedir also closes the descriptor handed to fdopendir. The duplicate keeps `from` open for
  // the calls relative to it below and for the caller, who closes it.
  const int list_fd = ::dup(from);
  DIR* dir = list_fd >= 0 ? ::fdopendir(list_fd) : nullptr;
  if (!dir) {
    if (list_fd >= 0)
      ::close(list_fd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    // The entry itself is examined, not what it points to, so a link matches neither branch below
    // and is skipped.
    if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      // Matters when the source contains the sync folder: copying "/home/u" into "/home/u/Sync"
      // would otherwise descend into the copy while it is being made.
      if (same(st, root))
        continue;
      // O_NOFOLLOW makes the open fail if the name was replaced by a link after the check above.
      const int sub = ::openat(from, name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0)
        continue;
      if (::mkdirat(to, name.c_str(), 0777) == 0) {
        const int sub_to = ::openat(
            to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub_to >= 0) {
          copy_folder(sub, sub_to, root, depth + 1);
          ::close(sub_to);
        }
      }
      ::close(sub);
    } else if (S_ISREG(st.st_mode)) {
      const int in =
          ::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (in < 0)
        continue;
      const int out =
          ::openat(to, name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (out >= 0) {
        copy_file_data(in, out);
        ::close(out);
      }
      ::close(in);
    }
    // Links, devices, pipes and sockets are left out.
  }
  ::closedir(dir);
}

}  // namespace

// Compares the spelling only after both paths are known to exist. With root "/home/u/Sync", the
// path "/home/u/Sync2" shares the prefix but continues with "2", so it is outside.
bool IsPathUnderRoot(const std::string& root, const std::string& path) {
  if (!exists(root) || !exists(path))
    return false;
  if (root == path)
    return true;
  // Past this point the path is longer than the root, so path[root.size()] below is a valid index.
  if (root.size() >= path.size())
    return false;
  if (path.compare(0, root.size(), root) != 0)
    return false;
  // The second test serves a root that already ends in "/": for root "/" and path "/a" the
  // character after the prefix is "a".
  return path[root.size()] == '/' || root.back() == '/';
}

bool CopyIntoFolder(const std::string& source, const std::string& root) {
  std::string src = source;
  // Without this, "/home/u/docs/" would give an empty name. A lone "/" is kept, yields an empty
  // name and is refused below.
  while (src.size() > 1 && src.back() == '/')
    src.pop_back();
  const size_t slash = src.rfind('/');
  const std::string name =
      slash == std::string::npos ? src : src.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || name == "/")
    return false;

  // The destination is held as a descriptor, so every try and the whole folder copy land in the
  // same folder even if its path is renamed meanwhile.
  const int to_root = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (to_root < 0)
    return false;
  struct stat root_st;
  struct stat st;
  bool copied = false;
  // lstat does not follow a selected link, which is then neither file nor folder, and the function
  // returns false.
  if (::fstat(to_root, &root_st) == 0 && ::lstat(src.c_str(), &st) == 0) {
    const file_id root_id{root_st.st_dev, root_st.st_ino};
    if (S_ISREG(st.st_mode)) {
      const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      for (int n = 1; in >= 0 && !copied && n <= kMaxNameTries; ++n) {
        // O_EXCL makes creating the file the test for a free name, leaving no gap between looking
        // and creating. A taken name moves on to the next number; another error ends the search.
        const int out = ::openat(
            to_root, candidate_name(name, n).c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out < 0 && errno == EEXIST)
          continue;
        if (out < 0)
          break;
        copy_file_data(in, out);
        ::close(out);
        copied = true;
      }
      if (in >= 0)
        ::close(in);
    } else if (S_ISDIR(st.st_mode) && !same(st, root_id)) {
      const int from =
          ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      for (int n = 1; from >= 0 && !copied && n <= kMaxNameTries; ++n) {
        const std::string made = candidate_name(name, n);
        // mkdirat fails on an existing name, so it serves folders as O_EXCL serves files: a folder
        // already there is never merged into.
        if (::mkdirat(to_root, made.c_str(), 0777) != 0) {
          if (errno == EEXIST)
            continue;
          break;
        }
        const int to =
            ::openat(to_root, made.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (to >= 0) {
          copy_folder(from, to, root_id, 0);
          ::close(to);
        }
        copied = true;
      }
      if (from >= 0)
        ::close(from);
    }
  }
  ::close(to_root);
  return copied;
}

ShellverbsExt::ShellverbsExt(PresenceFn presence)
    : presence_(presence ? std::move(presence) : PresenceFn(IsClientRunning)) {}

// Accepts only paths strictly below the root; the root itself sets no flag. A folder ends up with
// flags 2 + 4 = 6, a file with 2 + 8 = 10.
void ShellverbsExt::ClassifyPath(const std::string& path) {
  if (!IsPathUnderRoot(root_, path) || path.size() <= root_.size())
    return;
  target_ = path;
  flags_ |= kSelectionInside;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0)
    flags_ |= S_ISDIR(st.st_mode) ? kSelectionFolder : kSelectionFile;
}

// All or nothing: a single item inside the root drops those already collected, so a mixed
// selection offers no upload.
void ShellverbsExt::CollectDropList(const std::vector<std::string>& selection) {
  upload_.clear();
  for (const std::string& path : selection) {
    if (IsPathUnderRoot(root_, path)) {
      upload_.clear();
      flags_ &= ~kSelectionUpload;
      return;
    }
    upload_.push_back(path);
  }
  if (!upload_.empty())
    flags_ |= kSelectionUpload;
}

// The previous selection's state is cleared before the root is asked for, so when no root is
// available flags_ stays 0 and the menu stays empty.
void ShellverbsExt::Initialize(const std::string* background,
                               const std::vector<std::string>& selection) {
  flags_ = 0;
  upload_.clear();
  target_.clear();
  if (root_.empty()) {
    std::u16string root;
    if (client_.QuerySyncRoot(&root))
      root_ = platform::utf16_to_utf8(root);
  }
  if (root_.empty())
    return;
  ClassifyTarget(background, selection);
  CollectDropList(selection);
}

// The background folder takes precedence over the selection. Several items without a background
// give no target, which leaves upload as their only possible command.
void ShellverbsExt::ClassifyTarget(const std::string* background,
                                   const std::vector<std::string>& selection) {
  if (background)
    ClassifyPath(*background);
  else if (selection.size() == 1)
    ClassifyPath(selection.front());
}

void ShellverbsExt::CopyToSyncRoot(const std::vector<std::string>& list,
                                   const std::string& root) {
  for (const std::string& item : list)
    CopyIntoFolder(item, root);
}

const std::vector<MenuCommand>& ShellverbsExt::QueryContextMenu(
    bool default_only) {
  // The returned reference is to this member, so the next call changes the list a caller still
  // holds.
  commands_.clear();
  if (default_only || flags_ == 0 || !presence_())
    return commands_;
  for (const command_entry& c : kCommands) {
    // Both flags can be set at once when the background is a folder inside the root and the
    // selected items lie outside; the folder's commands then win and upload is withheld.
    const bool shown =
        c.kind == kSelectionUpload
            ? (flags_ & kSelectionUpload) && !(flags_ & kSelectionFolder)
            : (flags_ & unsigned(c.kind)) != 0;
    if (shown)
      commands_.push_back(
          MenuCommand{c.kind, Text(c.text), Text(c.help), c.engine_command});
  }
  return commands_;
}

bool ShellverbsExt::InvokeCommand(size_t offset) {
  if (offset >= commands_.size())
    return false;
  const MenuCommand command = commands_[offset];
  std::string path = target_;
  // The copies are made before the command is sent, so the engine hears of the upload only once
  // copying has ended.
  if (command.kind == kSelectionUpload) {
    CopyToSyncRoot(upload_, root_);
    upload_.clear();
    // The engine takes no command without a path: the folder the copies
    // went to stands for them.
    path = root_;
  }
  client_.SendMenuCommand(platform::utf8_to_utf16(path),
                          command.engine_command);
  // One command uses up the target, as an upload uses up its list; Initialize fills them again for
  // the next selection.
  target_.clear();
  return true;
}

}  // namespace shell
