/*
 * Reads and writes keys of an INI file by going through the whole file on each call; nothing is
 * cached. read_lines() splits it, section_of() and key_of() classify a line, and find() returns
 * the first match for both getters. set_string() edits the list of lines, so comments, blank lines
 * and other sections survive, then writes everything back in one go. Names are trimmed before
 * comparing and before writing, which keeps both directions in step.
 */
#include "framework/dns/profile_file.h"

#include <cstdlib>
#include <fstream>
#include <vector>

#include "common/utils/string_convert.h"
#include "platform/fs/whole_file.h"

namespace framework {

namespace profile_file {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos)
    return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// A file that cannot be opened gives an empty list, which the getters see as a missing key.
std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The section name of a "[name]" line, or false.
bool section_of(const std::string& line, std::string& name) {
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']')
    return false;
  name = trim(t.substr(1, t.size() - 2));
  return true;
}

bool key_of(const std::string& line, std::string& key, std::string& value) {
  std::string t = trim(line);
  if (t.empty() || t[0] == ';')
    return false;
  // The first "=" splits the line, so the value may hold more of them: "a = b=c" gives key "a" and
  // value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos)
    return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return true;
}

// Section and key names are compared trimmed on both sides, the callers'
// as the file's: a name written with a blank around it reads back.
bool find(const std::string& path,
          const std::string& section_name,
          const std::string& key_name,
          std::string& value) {
  const std::string section = trim(section_name);
  const std::string key = trim(key_name);
  bool in_section = false;
  for (const std::string& line : read_lines(path)) {
    std::string name, k, v;
    if (section_of(line, name)) {
      // Each header decides anew, so a section that appears twice is searched in both places and
      // the first matching key wins.
      in_section = string_iequals(name, section);
    } else if (in_section && key_of(line, k, v) && string_iequals(k, key)) {
      value = v;
      return true;
    }
  }
  return false;
}

bool breaks_lines(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

int get_int(const std::string& path,
            const std::string& section,
            const std::string& key,
            int default_value) {
  std::string value;
  if (!find(path, section, key, value))
    return default_value;
  return std::atoi(value.c_str());
}

std::string get_string(const std::string& path,
                       const std::string& section,
                       const std::string& key,
                       const std::string& default_value,
                       size_t max_chars) {
  std::string value;
  if (!find(path, section, key, value))
    value = default_value;
  // Applies to the default as well; the limit counts bytes.
  if (value.size() > max_chars)
    value.resize(max_chars);
  return value;
}

bool set_string(const std::string& path,
                const std::string& section_name,
                const std::string& key,
                const std::string& value) {
  const std::string section = trim(section_name);
  std::string k = trim(key);
  // Without these checks an entry could read back as something else: key "[x" with value "y]"
  // would be written as "[x=y]", a section header, and key ";x" as a comment.
  if (path.empty() || k.empty() || breaks_lines(section) || breaks_lines(key) ||
      breaks_lines(value) || key.find('=') != std::string::npos ||
      k[0] == '[' || k[0] == ';' || section.find(']') != std::string::npos)
    return false;

  std::vector<std::string> lines = read_lines(path);
  std::string entry = k + "=" + value;
  bool in_section = false, done = false;
  size_t section_end = lines.size();  // where a new key of the section goes
  bool have_section = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string name, lk, lv;
    if (section_of(lines[i], name)) {
      // The section ended without the key; a later section of the same name is not looked at.
      if (in_section)
        break;
      in_section = string_iequals(name, section);
      if (in_section) {
        have_section = true;
        section_end = i + 1;
      }
    } else if (in_section) {
      if (key_of(lines[i], lk, lv) && string_iequals(lk, k)) {
        lines[i] = entry;
        done = true;
      } else if (!trim(lines[i]).empty()) {
        // Blank lines do not move the insertion point: for the lines "[a]", "k=1", "", "[b]" it
        // ends at 2, so a new key lands right after "k=1".
        section_end = i + 1;
      }
    }
  }
  if (!done) {
    if (have_section) {
      lines.insert(lines.begin() + section_end, entry);
    } else {
      lines.push_back("[" + section + "]");
      lines.push_back(entry);
    }
  }

  // Each line gets CRLF, whatever ending it had before.
  std::string text;
  for (const std::string& line : lines)
    text += line + "\r\n";
  return platform::write_file_atomic(path, text, 0600);
}

}  // namespace profile_file

}  // namespace framework
