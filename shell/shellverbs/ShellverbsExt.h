// The context menu's rules: which of the client's commands a selection in
// the file manager gets, and what choosing one does.
//
//   selection (no background folder)           commands
//   one file inside the sync folder            view on the web, get a link
//   one folder inside the sync folder          view on the web, share
//   the background of such a folder            as that folder
//   items all outside the sync folder          upload
//   the sync folder itself, several items
//   inside, inside and outside mixed           none
//
//   kind  text                 engine command
//   2     "在Zembra网站上查看"   12 view on the web site
//   8     "获取外链"             13 get an external link
//   4     "共享此文件夹"         11 share this folder
//   1     "上传到Zembra"         16 upload, after copying into the sync folder
//
// "Inside" means both paths exist and the path is the root, exactly as
// spelled, or lies below it at a "/" (a missing path counts as outside).
// Nothing is offered while the client is not running or the engine gives
// no sync root. The sync root is fetched on the first Initialize that has
// none and kept for the object's life.
//
// Upload copies each selected item into the sync folder under a name that
// is free there (never replacing what is in the folder), copying folders
// whole, and never following a symbolic link (links are left out); then it
// sends command 16 with the sync root as its path, the folder the copies
// went to.
//
// Thread-safety: one thread at a time (the file manager drives one object
// from one thread; the upload may run on a worker after the menu closed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/common/shell_pipe_client.h"

namespace shell {

enum SelectionFlags : unsigned {
  kSelectionUpload = 1,  // all outside the sync folder: offer upload
  kSelectionInside = 2,  // the one target lies inside the sync folder
  kSelectionFolder = 4,  // the target is a folder
  kSelectionFile = 8,    // the target is a file
};

// One entry: its texts (UTF-8, in the user interface's language:
// shell_texts.h) and the engine's command.
struct MenuCommand {
  int kind;
  std::string text;
  std::string help;
  uint8_t engine_command;
};

// Whether `path` is `root` or lies below it (both must exist).
bool IsPathUnderRoot(const std::string& root, const std::string& path);

// Copies `source` into the folder `root` under a free name; folders whole,
// links left out. False when nothing was copied.
bool CopyIntoFolder(const std::string& source, const std::string& root);

class ShellverbsExt {
 public:
  using PresenceFn = std::function<bool()>;

  // `presence` says whether the client runs (IsClientRunning by default).
  explicit ShellverbsExt(PresenceFn presence = {});

  // Reads a selection: `background` is the folder of a click on a folder's
  // background (null otherwise), `selection` the selected items' local
  // paths (UTF-8).
  void Initialize(const std::string* background,
                  const std::vector<std::string>& selection);
  // The commands to show, in order; none for a default-only request.
  const std::vector<MenuCommand>& QueryContextMenu(bool default_only = false);
  // Runs the command at `offset` of the last QueryContextMenu; false for an
  // offset outside it.
  bool InvokeCommand(size_t offset);

  unsigned flags() const { return flags_; }
  const std::string& target() const { return target_; }
  const std::vector<std::string>& upload_list() const { return upload_; }
  ShellPipeClient& client() { return client_; }

 private:
  // The one target: the background folder, else a selection of one item.
  void ClassifyTarget(const std::string* background,
                      const std::vector<std::string>& selection);
  void ClassifyPath(const std::string& path);
  void CollectDropList(const std::vector<std::string>& selection);
  // Copies each item of `list` into `root` (CopyIntoFolder).
  static void CopyToSyncRoot(const std::vector<std::string>& list,
                             const std::string& root);

  PresenceFn presence_;
  ShellPipeClient client_;
  std::string root_;
  unsigned flags_ = 0;
  std::string target_;
  std::vector<std::string> upload_;
  std::vector<MenuCommand> commands_;
};

}  // namespace shell
