/*
 * Fills and serves a map of setting texts, shared by the process through a counted holder. The
 * constructor stores version facts, then parses the settings file into sections and adds their
 * lines under file-form keys. Host reads look up that form and fall back to a given default, while
 * the find and store calls use the interface form and report a missing value as empty. Numbers are
 * turned into text on the way in and parsed again on each read.
 */
#include "host/setting.h"

#include <fstream>
#include <vector>

#include "common/com_utility/setting_view.h"
#include "host/counted_instance.h"
#include "host/host_folder.h"
#include "host/text_number.h"
#include "platform/fs/folders.h"

namespace host {

namespace {

// The reader took each list into a fixed buffer of this many bytes: names or
// lines that do not fit are not read.
constexpr size_t kProfileBuffer = 2048;

counted_instance<setting> g_setting_store;

// The result is a view into the caller's text, which must outlive it. Dropping '\r' lets files
// with CRLF line ends read the same.
std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && space(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && space(s.back()))
    s.remove_suffix(1);
  return s;
}

struct ini_section {
  std::string name;
  std::vector<std::string> lines;
};

// Sections in file order with their lines (trimmed; blank lines and ';'
// comments skipped), limited as the profile reader's buffers were: every name
// or line takes its length plus one byte, and the list ends with one more.
std::vector<ini_section> read_ini(const std::string& path) {
  std::vector<ini_section> sections;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return sections;
  std::string raw;
  ini_section* current = nullptr;
  size_t names_used = 0;
  std::vector<size_t> lines_used;
  while (std::getline(in, raw)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == ';')
      continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      std::string name(trim(line.substr(1, line.size() - 2)));
      // Cleared first, so that when a new section is refused its lines do not land in the section
      // before it.
      current = nullptr;
      // A repeated header reopens the earlier section, whose lines and byte count carry on.
      for (auto& s : sections)
        if (s.name == name)
          current = &s;
      if (!current) {
        if (names_used + name.size() + 1 + 1 > kProfileBuffer)
          continue;  // lines below go nowhere until the next readable header
        names_used += name.size() + 1;
        sections.push_back({name, {}});
        lines_used.push_back(0);
        // Taken after the push, which may have moved the vector's elements and left older pointers
        // dangling.
        current = &sections.back();
      }
      continue;
    }
    if (!current)
      continue;
    // lines_used runs parallel to sections, so the pointer's offset is also the index of its byte
    // count.
    size_t& used = lines_used[current - sections.data()];
    // A 100-byte line costs 101. After 20 of them 2020 bytes are used, and one more needs 2020 +
    // 101 + 1 = 2122, over 2048. A shorter line further down may still fit.
    if (used + line.size() + 1 + 1 > kProfileBuffer)
      continue;
    used += line.size() + 1;
    current->lines.emplace_back(line);
  }
  return sections;
}

}  // namespace

setting::setting(const std::string& folder) {
  // Without the program's own path there are no version facts and no file.
  if (platform::executable_path().empty())
    return;
  // Every module carries the one version of the build.
  const uint32_t major = ZEMBRA_VERSION_MAJOR, minor = ZEMBRA_VERSION_MINOR,
                 build = ZEMBRA_VERSION_PATCH, revision = ZEMBRA_VERSION_TWEAK;
  // The major number fills the high 16 bits: major 2 with revision 5 gives 131077.
  store_int64(setting_name::kEnv, setting_name::kProductReleaseId,
              static_cast<int64_t>((major << 16) | revision));
  store_text(setting_name::kEnv, setting_name::kVexalVersion,
             std::to_string(major) + "." + std::to_string(minor) + "." +
                 std::to_string(build) + "." + std::to_string(revision));
  file_path_ = folder + kSettingFileName;
  // Loading never replaces an existing key, so the version facts stored above win over file
  // entries of the same composite key. The file name is stored afterwards and overwrites such an
  // entry.
  load_file();
  store_text(setting_name::kEnv, "setting_file_name", kSettingFileName);
}

setting* setting::acquire() {
  // The folder is looked up only when the store is created, so a changed host folder has no effect
  // until the last use is given back and a new one taken.
  return g_setting_store.acquire([] { return new setting(host_module_dir()); });
}

void setting::release() {
  g_setting_store.release();
}

// Takes no use, so the pointer stays valid only while some other holder keeps the store alive.
setting* setting::instance() {
  return g_setting_store.get();
}

void setting::load_file() {
  for (const ini_section& section : read_ini(file_path_)) {
    for (const std::string& line : section.lines) {
      // Only the first '=' splits, so a value may contain more. Spaces around it are kept: "k = v"
      // gives key "k " and value " v". A line without '=' is both key and value.
      size_t eq = line.find('=');
      std::string key = eq == std::string::npos ? line : line.substr(0, eq);
      std::string value = eq == std::string::npos ? line : line.substr(eq + 1);
      mutex_scoped_lock guard(lock_);
      // The first line of a composite key wins.
      values_.emplace(file_key(section.name, key), value);
    }
  }
}

// Plain joining lets pairs collide: ("ab", "c") and ("a", "bc") both give "abc".
std::string setting::file_key(std::string_view section, std::string_view key) {
  std::string k(section);
  k += key;
  return k;
}

std::string setting::interface_key(std::string_view section,
                                   std::string_view key) {
  std::string k(section);
  k += "_i";
  k += key;
  k += "_o";
  return k;
}

std::optional<std::string> setting::find(const std::string& composite) {
  mutex_scoped_lock guard(lock_);
  auto it = values_.find(composite);
  if (it == values_.end())
    return std::nullopt;
  // Returns a copy made under the lock, so a later store on another thread cannot change what the
  // caller holds.
  return it->second;
}

std::string setting::TextOr(std::string_view section,
                            std::string_view key,
                            const std::string& fallback) {
  auto v = find(file_key(section, key));
  return v ? *v : fallback;
}

int32_t setting::IntOr(std::string_view section,
                       std::string_view key,
                       int32_t fallback) {
  auto v = find(file_key(section, key));
  return v ? text_to_int32(*v) : fallback;
}

int32_t setting::FlagOr(std::string_view section,
                        std::string_view key,
                        int32_t fallback) {
  auto v = find(file_key(section, key));
  // Only a stored value is reduced to 0 or 1; the fallback is returned as given.
  return v ? (text_to_int32(*v) != 0 ? 1 : 0) : fallback;
}

std::optional<std::string> setting::find_text(std::string_view section,
                                              std::string_view key) {
  return find(interface_key(section, key));
}

std::optional<int64_t> setting::find_int64(std::string_view section,
                                           std::string_view key) {
  auto v = find(interface_key(section, key));
  if (!v)
    return std::nullopt;
  return text_to_int64(*v);
}

std::optional<int32_t> setting::find_flag(std::string_view section,
                                          std::string_view key) {
  auto v = find(interface_key(section, key));
  if (!v)
    return std::nullopt;
  return text_to_int32(*v) != 0 ? 1 : 0;
}

void setting::store_text(std::string_view section,
                         std::string_view key,
                         std::string_view value) {
  std::string k = interface_key(section, key);
  mutex_scoped_lock guard(lock_);
  // Unlike loading from the file, a store replaces the earlier value.
  values_[k] = std::string(value);
}

void setting::store_int64(std::string_view section,
                          std::string_view key,
                          int64_t value) {
  store_text(section, key, int64_to_text(value));
}

void setting::store_int(std::string_view section,
                        std::string_view key,
                        int32_t value) {
  store_text(section, key, int32_to_text(value));
}

}  // namespace host
