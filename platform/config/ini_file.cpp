/*
 * Turns INI text into an ordered list of sections and entries, and back. Parsing and editing share
 * add_section(), so a section name is checked the same way on both paths, and lookups are linear,
 * case-blind searches. Order and first spelling survive a round trip; comments and skipped lines
 * do not, because the parser stores nothing for them.
 */
#include "platform/config/ini_file.h"

#include <cstddef>

namespace platform {

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

bool fits_one_line(std::string_view text) {
  // The explicit length 3 keeps the zero byte in the search set; a plain literal would end before
  // it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) ==
         std::string_view::npos;
}

}  // namespace

void ini_file::parse(std::string_view text) {
  sections_.clear();
  section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos)
      end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // For a last line without a newline this is size + 1, which ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (line.empty() || line[0] == ';' || line[0] == '#')
      continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        // Without this, entries after a header that lacks ']' would land in the previous section.
        current = nullptr;
        continue;
      }
      std::string_view name = line.substr(1, close - 1);
      // This can be refused, as for a name with a zero byte; the lookup then gives null and the
      // lines below that header are skipped.
      add_section(name);
      current = find_section(name);
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos || eq == 0)
      continue;
    std::string_view name = line.substr(0, eq);
    bool known = false;
    for (const entry& e : current->entries) {
      if (iequals(e.name, name)) {
        known = true;
        break;
      }
    }
    if (!known)
      current->entries.push_back(
          {std::string(name), std::string(line.substr(eq + 1))});
  }
}

std::string ini_file::serialize() const {
  std::string out;
  for (const section& s : sections_) {
    out += '[';
    out += s.name;
    out += "]\n";
    for (const entry& e : s.entries) {
      out += e.name;
      out += '=';
      out += e.value;
      out += '\n';
    }
  }
  return out;
}

bool ini_file::has_section(std::string_view name) const {
  return find_section(name) != nullptr;
}

// The pointer is into the stored entry, so a later parse() or an added entry may leave it
// dangling.
const std::string* ini_file::find(std::string_view section_name,
                                  std::string_view name) const {
  const section* s = find_section(section_name);
  if (!s)
    return nullptr;
  for (const entry& e : s->entries) {
    if (iequals(e.name, name))
      return &e.value;
  }
  return nullptr;
}

bool ini_file::add_section(std::string_view name) {
  if (name.find(']') != std::string_view::npos || !fits_one_line(name))
    return false;
  if (!find_section(name))
    sections_.push_back({std::string(name), {}});
  return true;
}

bool ini_file::set(std::string_view section_name,
                   std::string_view name,
                   std::string_view value) {
  // add_section() comes last so that a bad name or value leaves no new empty section behind. The
  // empty test must precede name[0].
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name[0] == '[' || name[0] == ';' || name[0] == '#' ||
      !fits_one_line(name) || !fits_one_line(value) ||
      !add_section(section_name)) {
    return false;
  }
  // Not null here, as add_section() has just found or added it.
  section* s = find_section(section_name);
  for (entry& e : s->entries) {
    if (iequals(e.name, name)) {
      e.value = std::string(value);
      return true;
    }
  }
  s->entries.push_back({std::string(name), std::string(value)});
  return true;
}

ini_file::section* ini_file::find_section(std::string_view name) {
  for (section& s : sections_) {
    if (iequals(s.name, name))
      return &s;
  }
  return nullptr;
}

const ini_file::section* ini_file::find_section(std::string_view name) const {
  for (const section& s : sections_) {
    if (iequals(s.name, name))
      return &s;
  }
  return nullptr;
}

}  // namespace platform
