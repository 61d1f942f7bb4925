// Where the running program and the calling module live, where the product
// keeps its per-user data, creating and removing folder trees, and the version
// a file declares.
//
// Paths are UTF-8 with '/'; folder results end in '/'. The product folders
// are "Zembra Network/Zembra" (and "Marvost Network/Marvost" for the sibling
// product) under the user's configuration folder, or under the user's data
// folder for the "machine-wide" forms: this build keeps every such folder to
// its owner (0700), so a folder shared by all users has no place here.
//
// No function throws: queries answer an empty text, folder functions false.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

std::string get_exe_path();
// get_exe_path() up to and including its last '/'; empty when there is none.
std::string get_exe_dir();

// The module (program or shared object) holding this copy of the shared code,
// that is, the module of the caller.
std::string get_module_path();
std::string get_module_dir();
std::string get_module_file_name();

// "<base>/Zembra Network/Zembra/", creating missing folders when `create` is
// set. The base is the user's configuration folder, or with `machine_wide` the
// user's data folder; the root when neither can be found. The path is given
// even when nothing could be created.
std::string get_app_data_dir(bool create, bool machine_wide);
std::string get_marvost_app_data_dir(bool create, bool machine_wide);
// "<user's data folder>/Profile/".
std::string get_profile_dir(bool create);

// Creates every missing folder up to the last '/' of the path (so a path
// ending in '/' creates its last folder too). With `grant`, the whole path is
// then handed to grant_users_full_access and the answer needs both steps;
// without it the whole path is created once more and that step alone answers.
// A path without any '/' fails with `grant`, and without it is created as one
// folder relative to the current folder.
bool create_dir_tree(const std::string& path, bool grant);
bool create_dir_tree_w(const std::u16string& path, bool grant);

// Deletes everything below the folder (which stays); true for a folder that
// cannot be listed (missing). Stops with false at the first failure, and at a
// read-only file (no owner write bit), which it leaves in place. Symbolic
// links are removed, never followed: a `path` that is itself a link is
// refused with false.
bool delete_dir_contents(const std::string& path);
bool delete_dir_contents_w(const std::u16string& path);
// delete_dir_contents, then removes the folder itself. A `path` that is a
// symbolic link is removed as a link; what it points to stays.
bool remove_dir_tree(const std::string& path);
bool remove_dir_tree_w(const std::u16string& path);

// The text before the last '/'; the whole text when there is none.
std::string get_parent_path(const std::string& path);
std::u16string get_parent_path_w(const std::u16string& path);

// Access for the users who may use the product's files: on this build the
// owner alone (folder 0700, file 0600). True when the mode was written.
bool grant_users_full_access(const std::string& path);
bool grant_users_full_access_w(const std::u16string& path);

// The file's four-part version; false (parts untouched) when it carries none.
bool get_file_version(const std::string& path,
                      uint16_t* major,
                      uint16_t* minor,
                      uint16_t* build,
                      uint16_t* revision);
// "major.minor.build.revision", or empty when the file carries no version.
std::string make_version_string(const std::string& path);
// make_version_string of the loaded host library "surfload.so"; of the
// running program when that is not loaded.
std::string get_surfload_version();
