// The update server's version list and what the update service takes from
// it: the running build, the entry to offer, and whether that entry can be
// fetched and kept on disk.
//
// The list is a JSON object whose member "versions" is an array of entries:
//
//   {"versions": [{"build": "9", "name": "2.1", "file_length": 1048576,
//                  "force_update": false, "auto_update": true,
//                  "addition_file_url": "https://.../zembra_upgrade.zip",
//                  "addition_file_md5": "<32 lower-case hex digits>"}]}
//
// "build" is read from every entry (a string holding a decimal number); the
// first entry whose build is above every build seen so far (the running
// build to begin with) is chosen, so an equal build never replaces an
// earlier one. The other members are read from chosen entries only. A
// chosen entry is offered only when it is forced or automatic.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zembra_update {

// The chosen version.
struct update_info {
  std::string package_url_copy;  // handed back with the package
  std::string package_url;       // where the package is fetched from
  std::string md5;               // expected digest, lower-case hex
  int64_t size = 0;              // expected package size in bytes
  int32_t force = 0;             // non-zero: the version must be installed
  // The version's name; once the version is accepted, the version text
  // (name, "." and the build number).
  std::string name;
  int32_t build = 0;
};

// read_version_list's answers.
constexpr int kCheckChosen = 0;   // a newer forced or automatic entry
constexpr int kCheckNothing = 5;  // nothing to apply
constexpr int kCheckUnreadable = -1;

// The running build: the fourth of exactly four dot-separated numbers, each
// read as a decimal number and kept in 16 bits. False for any other count of
// parts (the running build is then unknown).
bool parse_running_build(std::string_view version, int32_t* build);

// Walks the list in `body` against `running_build`. kCheckChosen or
// kCheckNothing; kCheckUnreadable when the body is not JSON, "versions" is
// missing or not an array, an entry is not an object, or a member read is
// missing or of another type. *info changes only when an entry was chosen
// and the whole list read.
int read_version_list(std::string_view body,
                      int32_t running_build,
                      update_info* info);

// "file_length" as a size: the number truncated toward zero when it fits a
// signed 32-bit integer, else 0 (not a usable size).
int64_t package_size_of(double file_length);

// The version text of a chosen entry: name, "." and the build in decimal.
std::string version_text(const update_info& info);

// Whether the version text can name the version's package folder: one plain
// folder name of at most 255 bytes, without "/", "\", "..", NUL or other
// control characters.
bool is_plain_folder_name(std::string_view text);

// Whether a chosen entry can be fetched: a package URL that begins with
// "https://" (any case; "http://" too when `allow_plain_http`, the setting
// that lets the list itself come in clear), a name and a size above 0, and a
// version text that is a plain folder name.
bool usable_update(const update_info& info, bool allow_plain_http);

}  // namespace zembra_update
