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
};
