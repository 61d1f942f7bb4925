// The folder layer: where the user's folders are, the paths of the running
// program and of loaded modules, and the few file-system calls the system's
// folder functions are written on.
//
// Folders follow the XDG base-directory and user-dirs conventions:
//   app_data        $XDG_CONFIG_HOME, else ~/.config
//   local_app_data  $XDG_DATA_HOME, else ~/.local/share
//   temp            $TMPDIR, else /tmp
//   documents       XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
//   pictures        XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures
//   desktop         XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
//   downloads       XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads
// A variable that is unset, empty or not an absolute path counts as unset.
// The home folder is $HOME, else the password database's entry.
//
// Everything this layer creates is the owner's alone: folders 0700, files
// 0600. Paths are UTF-8 with '/'; folder paths carry no trailing '/'.
// Thread-safety: every function may be called from any thread (the
// environment is read, never written).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class known_folder {
  home,
  app_data,
  local_app_data,
  temp,
  documents,
  pictures,
  desktop,
  downloads
};

// The folder's absolute path, or empty when no home folder can be found.
std::string known_folder_path(known_folder folder);

// The running program's absolute path, or empty.
std::string executable_path();

// The absolute path of a loaded module whose file name (the part after the
// last '/') is `file_name`, or empty when none is loaded.
std::string loaded_module_path(const std::string& file_name);

bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
// True when both paths name the same existing file or folder (links
// followed), however each is spelled.
bool same_file(const std::string& a, const std::string& b);
// The absolute path with every link, "." and ".." resolved; empty when some
// part of it does not exist.
std::string real_path(const std::string& path);

enum class mkdir_result { created, already_exists, failed };

// Creates one folder, mode 0700. already_exists when a folder (or anything
// else) already has the name; the caller tells them apart with is_directory.
mkdir_result make_dir(const std::string& path);

// Creates the folder and every missing parent, each 0700; true when the whole
// chain is a folder afterwards.
bool make_dir_chain(const std::string& path);

// Leaves the object to its owner alone: a folder becomes 0700, a file 0600
// (keeping the owner's execute bit). Symbolic links are not followed. True
// when the new mode was written.
bool restrict_to_owner(const std::string& path);

// The umask of the process (read from /proc/self/status at each call, so
// that no thread ever changes it to learn it); 022 when it cannot be read.
mode_t process_umask();

// Gives the file or folder at `path` the mode the user's own new files and
// folders get: 0666, a folder 0777, less the umask. For what the engine
// places in the user's sync folder, made through private staging files.
// Symbolic links are not followed. True when the new mode was written.
bool give_user_mode(const std::string& path);

struct dir_entry {
  std::string name;
  bool is_dir = false;          // a real folder (not a link to one)
  bool owner_writable = false;  // the owner's write bit (read-only when off)
};

// The entries of a folder, without "." and "..". False when it cannot be read.
bool list_dir(const std::string& path, std::vector<dir_entry>* out);

// Removes a file (or a symbolic link, never what it points to); an empty
// folder.
bool remove_file(const std::string& path);
bool remove_dir(const std::string& path);

enum class tree_removal {
  emptied,     // nothing is left below the folder
  not_opened,  // no folder there that can be opened (missing, a file, ...)
  link,        // the path names a symbolic link: nothing was removed
  stopped,     // an entry could not be removed; the walk ended there
};

// Removes everything below the folder at `path` (which stays) without ever
// following a symbolic link: links inside are removed, never entered, and
// each folder is opened relative to its parent without following a link, so
// a folder swapped for a link during the walk cannot lead it elsewhere. A
// file without its owner's write bit is kept and stops the walk. Trailing
// '/'s of `path` are ignored.
tree_removal empty_dir_tree(const std::string& path);

}  // namespace platform
