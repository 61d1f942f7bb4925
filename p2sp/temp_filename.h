// temp_filename: the file-name rules around a download's side files. While a
// file downloads its data lives in the partial file, the final path followed
// by ".qd", beside its state file, the final path followed by ".cfg".
//
// finish_partial_file turns a finished partial file into its final file
// without overwriting anything: when the final name is taken, the first free
// numbered name is used instead ("a.zip" -> "a(1).zip" -> "a(2).zip" ...).
// A name counts as taken when a file or folder of that name exists, when its
// ".cfg" exists (another download owns it) and, for the finished file, when
// its ".qd" exists. The postfix is compared exactly: "a.zip.QD" is not a
// partial file.
//
// Paths are UTF-16; folders are split off at the last "/".
//
// Thread-safety: none needed (no state). The free-name test and the caller's
// rename are not atomic against other programs making files in the folder;
// the rename itself never replaces an existing file.
#pragma once

#include <string>

namespace p2sp {

class temp_filename {
 public:
  virtual ~temp_filename() = default;

  // Renames the partial file at `partial` (which must end in ".qd", else
  // std::logic_error "<path> not have .qd postfix") to the final path or,
  // when that is taken, to the first free numbered name; returns the path
  // it now has. A failed rename throws the file exception of rename_file
  // and renames nothing.
  static std::u16string finish_partial_file(const std::u16string& partial);
  // `name` itself when it is free in `folder` (which ends in "/" or is
  // empty), else the first free "name(n).ext".
  static std::u16string unique_file_name(const std::u16string& folder,
                                         const std::u16string& name,
                                         bool check_partial);
  // The text after the last ".", A-Z lower-cased; empty without a ".".
  static std::u16string file_extension(const std::u16string& name);
  // The name without its last "." and what follows it.
  static std::u16string strip_file_extension(const std::u16string& name);
  // True when `ext`, lower-cased, is one of the known download extensions.
  static bool is_known_file_extension(const std::u16string& ext);
};

}  // namespace p2sp
