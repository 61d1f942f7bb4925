// The file browser's operations on the disk: renaming without ever
// replacing, new folders and empty files, and deleting into the desktop's
// Trash or for good, each delete on its own worker thread that the quit
// check lists (file_jobs.h).
//
//   FileOps::Rename("/s/a.txt", "/s/b.txt");             // kDone / kExists
//   FileOps::Delete({"/s/a.txt"}, /*to_trash=*/true,
//                   [](bool ok) { ... });                 // UI thread, later
//
// Deleting for good never follows a symbolic link: a link is removed, not
// what it points to, and a folder's contents are removed below it only.
//
// Thread-safety: call from the UI thread; `done` runs there.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

class FileOps {
 public:
  enum RenameResult {
    kDone,
    kExists,   // the new name is taken: nothing was changed
    kBadName,  // empty, ".", "..", or holding "/" or NUL
    kMissing,  // the old path does not exist
    kFailed,   // another error of the file system
  };
  // Renames `from` to the name `new_name` in the same folder.
  static RenameResult Rename(const std::u16string& from,
                             const std::u16string& new_name);
  // Makes the folder and any missing parents; an existing folder succeeds.
  static bool CreateFolder(const std::u16string& path);
  // Makes an empty file; fails when the name exists (never replaces).
  static bool CreateEmptyFile(const std::u16string& path);
  static bool Exists(const std::u16string& path);
  static bool IsDirectory(const std::u16string& path);

  // Deletes `paths` on a worker thread, into the Trash or for good; `done`
  // (true when every path went) runs on the UI thread. The job is listed
  // for the quit check while it runs; stopping it leaves the paths not yet
  // reached. Returns the job's id.
  static int Delete(const std::vector<std::u16string>& paths,
                    bool to_trash,
                    std::function<void(bool ok)> done);
  // The same work on the calling thread: for the worker and the tests.
  static bool DeleteNow(const std::vector<std::u16string>& paths,
                        bool to_trash,
                        const std::function<bool()>& stopped = {});

  // ---- Copy and move into a folder ----
  //
  // Each source goes into `target` under its own name. A name that is
  // taken there is never replaced unless its source is in `replace` (the
  // user said so): with `rename_on_collision` it takes the first free
  // numbered name instead ("a (2).txt", "b (3)") and the new path is
  // reported in `renamed`; otherwise it is skipped. A copy onto itself
  // without `rename_on_collision`, and a folder into itself or below
  // itself, are refused. Files are made exclusively (O_EXCL, links not
  // followed; a symbolic link is copied as a link); a replaced file is
  // written beside the old one and renamed over it. A move renames, and
  // across file systems copies and then removes the source, only when the
  // copy is complete.
  struct TransferResult {
    bool ok = true;                       // every source went
    bool stopped = false;                 // the job was stopped
    std::vector<std::u16string> renamed;  // the new paths of numbered copies
    std::vector<std::u16string> done;     // where each source that went is now
  };
  // The sources of `paths` whose names are taken in `target` (a source
  // already lying there excluded), in order.
  static std::vector<std::u16string> Collisions(
      const std::vector<std::u16string>& paths,
      const std::u16string& target);
  // Runs on a worker thread listed for the quit check (kCopy); `done`
  // runs on the UI thread. Returns the job's id.
  static int CopyOrMove(const std::vector<std::u16string>& paths,
                        const std::u16string& target,
                        bool copy,
                        bool rename_on_collision,
                        const std::set<std::u16string>& replace,
                        std::function<void(const TransferResult&)> done);
  // The same work on the calling thread.
  static TransferResult CopyOrMoveNow(
      const std::vector<std::u16string>& paths,
      const std::u16string& target,
      bool copy,
      bool rename_on_collision,
      const std::set<std::u16string>& replace,
      const std::function<bool()>& stopped = {});
};
