// A small INI file of its own for host_db.dat: "[section]" lines and
// "key=value" lines, compared without regard to ASCII case and trimmed of
// spaces, as the classic profile-file functions read them. The section and
// key names callers pass are trimmed the same way, so a name with a blank
// around it finds what was written under it.
//
// Writes replace the file atomically (a temporary file, then rename) with
// owner-only access. A key or value that would break the file's lines (a line
// break, or "=" and a leading "[" or ";" in a key) is refused, so that no
// caller's text can add lines or sections of its own.
//
// Thread-safety: the functions keep no state; concurrent writers of one file
// are serialised by their caller.
#pragma once

#include <cstddef>
#include <string>

namespace framework {

namespace profile_file {

// The number the value starts with (like atoi: a non-number reads as 0), or
// `default_value` when the file, the section or the key is missing.
int get_int(const std::string& path,
            const std::string& section,
            const std::string& key,
            int default_value);

// The value, cut to `max_chars` characters, or `default_value` when missing.
std::string get_string(const std::string& path,
                       const std::string& section,
                       const std::string& key,
                       const std::string& default_value,
                       size_t max_chars);

// Sets the key, creating the file and the section when missing. False when
// the text is refused or the file cannot be written.
bool set_string(const std::string& path,
                const std::string& section,
                const std::string& key,
                const std::string& value);

}  // namespace profile_file

}  // namespace framework
