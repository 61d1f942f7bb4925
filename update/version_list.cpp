/*
 * Turns the server's JSON reply into at most one offer, in a single forward pass over the entries.
 * read_version_list compares them with the build that parse_running_build extracted, collects the
 * members in a working copy and hands that over once the whole list has been read. Being chosen
 * does not mean an entry can be fetched: usable_update is a separate test of its URL, size and
 * folder name, which the caller has to make.
 */
#include "update/version_list.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "common/cmd/json_reader.h"

namespace zembra_update {

namespace {

using json = nlohmann::json;

// The leading decimal number of `text` (blanks and a sign allowed before
// the digits), as the C library reads it, held to the int32 range; 0 when
// there are no digits.
int32_t leading_number(const std::string& text) {
  errno = 0;
  // strtoll saturates on overflow, so even thirty digits end in the clamp below. Text behind the
  // digits is ignored: "12b" gives 12.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

bool read_text(const json& entry, const char* key, std::string* out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string())
    return false;
  *out = it->get<std::string>();
  return true;
}

bool read_flag(const json& entry, const char* key, bool* out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean())
    return false;
  *out = it->get<bool>();
  return true;
}

}  // namespace

bool parse_running_build(std::string_view version, int32_t* build) {
  std::string parts[4];
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    const size_t dot = version.find('.', start);
    // Tested before storing, which keeps the index inside parts. It also refuses a trailing dot,
    // as "1.2.3.4." has an empty fifth part.
    if (count == 4)
      return false;
    parts[count++] = std::string(version.substr(start, dot - start));
    if (dot == std::string_view::npos)
      break;
    start = dot + 1;
  }
  // Only the fourth part is converted; the other three merely have to be there. A fourth part of
  // 70000 becomes 70000 - 65536 = 4464.
  if (count != 4)
    return false;
  *build = static_cast<uint16_t>(leading_number(parts[3]));
  return true;
}

int64_t package_size_of(double file_length) {
  // The open bounds sit one past the int32 limits because truncation comes afterwards:
  // 2147483647.9 still fits. The negated form also sends NaN to 0.
  if (!(file_length > -2147483649.0 && file_length < 2147483648.0))
    return 0;
  return static_cast<int32_t>(std::trunc(file_length));
}

int read_version_list(std::string_view body,
                      int32_t running_build,
                      update_info* info) {
  const json doc = read_json(body);
  if (!doc.is_object())
    return kCheckUnreadable;
  auto versions = doc.find("versions");
  if (versions == doc.end() || !versions->is_array())
    return kCheckUnreadable;
  int32_t highest = running_build;
  bool chosen = false;
  bool automatic = false;
  update_info next = *info;
  for (const json& entry : *versions) {
    if (!entry.is_object())
      return kCheckUnreadable;
    std::string build_text;
    if (!read_text(entry, "build", &build_text))
      return kCheckUnreadable;
    const int32_t build = leading_number(build_text);
    // Skipped entries may lack every other member. With build 5 running, builds 7, 6, 9 choose 7,
    // skip 6 and end with 9.
    if (build <= highest)
      continue;
    highest = build;
    bool force = false;
    auto length = entry.find("file_length");
    if (!read_text(entry, "name", &next.name) || length == entry.end() ||
        !length->is_number() || !read_flag(entry, "force_update", &force) ||
        !read_flag(entry, "auto_update", &automatic) ||
        !read_text(entry, "addition_file_url", &next.package_url) ||
        !read_text(entry, "addition_file_md5", &next.md5))
      return kCheckUnreadable;
    next.build = build;
    next.size = package_size_of(length->get<double>());
    next.force = force ? 1 : 0;
    next.package_url_copy = next.package_url;
    chosen = true;
  }
  if (!chosen)
    return kCheckNothing;
  *info = next;
  // Both flags come from the last chosen entry. A forced build 7 followed by an unforced,
  // non-automatic 9 yields kCheckNothing, although *info now describes 9.
  return next.force || automatic ? kCheckChosen : kCheckNothing;
}

// Expects the bare name; if name already holds the version text, the build is appended again.
std::string version_text(const update_info& info) {
  return info.name + "." + std::to_string(info.build);
}

bool is_plain_folder_name(std::string_view text) {
  if (text.empty() || text.size() > 255 || text == "." ||
      text.find("..") != std::string_view::npos)
    return false;
  // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and
  // count as control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
      return false;
  }
  return true;
}

namespace {

// Only text is folded, and only A to Z, so prefix must be given in lower case.
bool starts_with_lower(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

bool usable_update(const update_info& info, bool allow_plain_http) {
  const bool tls = starts_with_lower(info.package_url, "https://");
  const bool plain =
      allow_plain_http && starts_with_lower(info.package_url, "http://");
  // The name needs its own test, since an empty one with build 9 gives ".9", a valid folder name.
  // A name of "2." gives "2..9" and is refused.
  return (tls || plain) && !info.name.empty() && info.size > 0 &&
         is_plain_folder_name(version_text(info));
}

}  // namespace zembra_update
