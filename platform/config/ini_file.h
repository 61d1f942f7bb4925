// A small INI text: "[section]" lines, then "name=value" lines, read and
// written the way this build keeps its own INI files (the registry hives,
// service.ini).
//
// Section and value names are matched without regard to ASCII letter case;
// the first spelling seen is the one kept and written back. Lines are split at
// the first '='; nothing is trimmed except a carriage return at a line's end,
// so what a writer stores is what a reader gets. Blank lines, lines starting
// with ';' or '#', and lines outside any section are ignored; so is a name
// line without '='. A text of more than one section of the same name merges
// them; a name given twice keeps its first value.
//
// Thread-safety: a value type with no locking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ini_file {
 public:
  struct entry {
    std::string name;
    std::string value;
  };
  struct section {
    std::string name;
    std::vector<entry> entries;
  };

  // Reads `text` (any earlier content is dropped).
  void parse(std::string_view text);
  // The text of every section and value, in the order they were added.
  std::string serialize() const;

  bool has_section(std::string_view name) const;
  // The value of `name` in `section`; null when either is missing.
  const std::string* find(std::string_view section,
                          std::string_view name) const;

  // Adds the section when missing. False, changing nothing, for a name that
  // cannot be stored in a line (one with ']', a line break or a zero byte).
  bool add_section(std::string_view name);
  // Adds the section and the value as needed, or replaces the value. False,
  // changing nothing, when a text cannot be stored in a line: a section name
  // with ']', a value name that is empty, holds '=' or starts with '[', ';'
  // or '#', or a line break or zero byte anywhere.
  bool set(std::string_view section,
           std::string_view name,
           std::string_view value);

 private:
  section* find_section(std::string_view name);
  const section* find_section(std::string_view name) const;

  std::vector<section> sections_;
};

}  // namespace platform
