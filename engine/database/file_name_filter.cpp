/*
 * Decides by name alone whether a local item is left out of syncing or cannot be stored in the
 * cloud, and applies the first of these rules to a folder walk. Small helpers cut a path into last
 * component, extension and parent as views, so most tests copy nothing. The ignored extensions are
 * a constant sorted list behind one atomic flag: until fill_ignored_extensions sets it, that test
 * answers false while the other rules already work. The ancestor functions repeat the invalid-name
 * test from a path upwards until the sync folder or a bad name settles the answer.
 */
#include "engine/database/file_name_filter.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "engine/database/engine_constants.h"

namespace engine {

namespace {

// Lower-cases "A".."Z" only: the same answer in every locale.
std::u16string lower_ascii(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return out;
}

// Compares exactly, so the caller has to fold `s` first; in_list_lower folds while comparing.
template <size_t N>
bool in_list(const std::array<std::u16string_view, N>& list,
             std::u16string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

char16_t lower_unit(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A'))
                                : c;
}

// `s` lower-cased is `lower` (given in lower case), without a copy of it:
// the walks ask this of every name they meet.
bool equals_lower(std::u16string_view s, std::u16string_view lower) {
  // Equal sizes also keep the index into `lower` within bounds below.
  if (s.size() != lower.size())
    return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (lower_unit(s[i]) != lower[i])
      return false;
  }
  return true;
}

bool ends_with_lower(std::u16string_view s, std::u16string_view lower) {
  // Without the size test the start of the substr would wrap below zero for a name shorter than
  // the suffix.
  return s.size() >= lower.size() &&
         equals_lower(s.substr(s.size() - lower.size()), lower);
}

template <size_t N>
bool in_list_lower(const std::array<std::u16string_view, N>& list,
                   std::u16string_view s) {
  return std::any_of(list.begin(), list.end(), [s](std::u16string_view l) {
    return equals_lower(s, l);
  });
}

std::u16string_view last_component(std::u16string_view path) {
  size_t slash = path.rfind(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// "." of the last component to its end; empty without one.
std::u16string_view extension_of(std::u16string_view path) {
  std::u16string_view name = last_component(path);
  // "." and ".." are folder references; rfind would otherwise give them the extension ".".
  if (name == u"." || name == u"..")
    return std::u16string_view();
  size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string_view()
                                          : name.substr(dot);
}

std::u16string_view strip_trailing_slashes(std::u16string_view path) {
  // Stops at one character, so "/" stays "/" and does not become an empty path.
  while (path.size() > 1 && path.back() == u'/')
    path.remove_suffix(1);
  return path;
}

// The path without its last component: "/" for a component right under the
// root, "" for a bare name.
std::u16string_view parent_of(std::u16string_view path) {
  path = strip_trailing_slashes(path);
  size_t slash = path.rfind(u'/');
  if (slash == std::u16string_view::npos)
    return std::u16string_view();
  // "/home/u/" gives "/home" and "/home" gives "/". The root is its own parent, so a loop over
  // parents needs another way to end.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The ignored extensions, sorted for the lookup; the set counts as empty
// until filled.
constexpr std::array<std::u16string_view, 11> kIgnoredExtensions = {
    u".$$$", u".?~?", u".@@@", u"._mp",  u".ds_store", u".idb",
    u".ncb", u".pch", u".suo", u".temp", u".tmp"};
// The lookup is a binary search over folded text: an entry out of order stops the build here, and
// entries have to be in lower case to be found.
static_assert(std::is_sorted(kIgnoredExtensions.begin(),
                             kIgnoredExtensions.end()));
// Nine units, from ".ds_store"; it sizes the stack buffer in is_ignored_extension.
constexpr size_t kLongestIgnoredExtension = std::max_element(
    kIgnoredExtensions.begin(), kIgnoredExtensions.end(),
    [](std::u16string_view a, std::u16string_view b) {
      return a.size() < b.size();
    })->size();
std::atomic<bool> extensions_filled{false};

// This platform's bounds (NAME_MAX, PATH_MAX), in bytes of the UTF-8 form
// the file system stores.
constexpr size_t kMaxNameBytes = 255;
// PATH_MAX counts the terminating null, so a path may have 4095 bytes at most, while a name may
// have the full 255.
constexpr size_t kMaxPathBytes = 4096;

// Counts the bytes without converting: "a" is 1, U+4E2D is 3, and a surrogate pair is 4 for its
// two units.
size_t utf8_length(std::u16string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() &&
               text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      n += 4;  // a pair
      ++i;
    } else {
      // A surrogate without its partner lands here too and counts as three bytes.
      n += 3;
    }
  }
  return n;
}
constexpr std::u16string_view kForbiddenChars = u"/\\?*:|\"<>";

}  // namespace

FileEnumFilter::FileEnumFilter(const local_path& root,
                               bool recursive,
                               int file_type)
    : FileEnumerator(root.str(), recursive, file_type) {}

FileEnumFilter::FileEnumFilter(const local_path& root,
                               bool recursive,
                               int file_type,
                               const std::u16string& pattern)
    : FileEnumerator(root.str(), recursive, file_type, pattern) {}

FileEnumFilter::~FileEnumFilter() = default;

bool FileEnumFilter::skip_entry(const std::u16string& name, bool is_dir) {
  if (FileEnumerator::skip_entry(name, is_dir))
    return true;
  // Folders answer to the narrower rule: one named "desktop.ini" is walked, while a file of that
  // name is left out.
  return is_dir ? is_ignored_folder_name(name) : is_ignored_name(name);
}

bool is_cache_folder_name(std::u16string_view name) {
  return equals_lower(name, cache_folder_name);
}

bool is_download_side_name(std::u16string_view name) {
  for (std::u16string_view suffix : download_side_suffixes) {
    // The name has to be longer than the suffix, so a file called just ".qd" is an ordinary one.
    if (name.size() > suffix.size() && ends_with_lower(name, suffix))
      return true;
  }
  return false;
}

bool is_ignored_folder_name(std::u16string_view name) {
  return is_cache_folder_name(name) || is_download_side_name(name);
}

bool is_ignored_name(std::u16string_view s) {
  const std::u16string_view suffix = ignored_name_suffix;
  // This suffix is compared in its exact case, unlike the tests that follow.
  if (s.size() >= suffix.size() && s.ends_with(suffix))
    return true;
  if (in_list_lower(ignored_file_names, s))
    return true;
  if (is_download_side_name(s))
    return true;
  if (is_ignored_extension(s))
    return true;
  // Does not depend on the extension set being filled: "~data.TMP" is ignored from the start,
  // "report.tmp" only afterwards. "~notes.txt" meets neither condition and is kept.
  if (s.starts_with(temp_name_prefix) &&
      (equals_lower(extension_of(s), temp_extension) ||
       s.starts_with(office_owner_prefix))) {
    return true;
  }
  // The whole name is tested, so "A1B2.TXT" is kept: it has eight units, but the dot is neither
  // digit nor capital.
  return s.size() == 8 && std::all_of(s.begin(), s.end(), [](char16_t c) {
           return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z');
         });
}

bool in_ignored_folder(std::u16string_view path, std::u16string* folder) {
  size_t start = path.starts_with(u'/') ? 1 : 0;
  for (;;) {
    const size_t slash = path.find(u'/', start);
    // No slash follows the last component, so it is not tested. In "/a/.zembra.cache/b" the search
    // tests "a", then the cache folder, and hands back "/a/.zembra.cache".
    if (slash == std::u16string_view::npos)
      return false;
    if (is_ignored_folder_name(path.substr(start, slash - start))) {
      if (folder)
        folder->assign(path.substr(0, slash));
      return true;
    }
    start = slash + 1;
  }
}

bool is_ignored_extension(std::u16string_view name) {
  std::u16string_view ext = extension_of(name);
  // The length test protects the copy below, whose buffer holds no more than the longest listed
  // extension.
  if (ext.empty() || ext.size() > kLongestIgnoredExtension ||
      !extensions_filled.load(std::memory_order_acquire))
    return false;
  std::array<char16_t, kLongestIgnoredExtension> lower;
  for (size_t i = 0; i < ext.size(); ++i)
    lower[i] = lower_unit(ext[i]);
  return std::binary_search(kIgnoredExtensions.begin(),
                            kIgnoredExtensions.end(),
                            std::u16string_view(lower.data(), ext.size()));
}

void fill_ignored_extensions() {
  extensions_filled.store(true, std::memory_order_release);
}

bool is_invalid_name(std::u16string_view path) {
  const std::u16string_view trimmed = strip_trailing_slashes(path);
  const std::u16string_view name =
      trimmed == u"/" ? std::u16string_view() : last_component(trimmed);
  if (name.empty() || name.back() == u'.')
    return true;
  // Longer than the file system here can hold (a name from a client whose
  // file system counts in UTF-16 units); a long path that fits is fine.
  if (utf8_length(name) > kMaxNameBytes || utf8_length(path) >= kMaxPathBytes)
    return true;
  if (name.find_first_of(kForbiddenChars) != std::u16string_view::npos)
    return true;
  // The last entry of reserved_names only sets a length limit: with "<" it cannot match itself,
  // and longer names skip the lower-cased copy. Whole names are compared, so "CON" is invalid and
  // "con.txt" is not.
  const std::u16string_view bound = reserved_names.back();
  return name.size() < bound.size() &&
         in_list(reserved_names, lower_ascii(name));
}

bool invalid_ancestor_step(std::u16string_view path,
                           const local_path& root,
                           bool* valid) {
  // Comes before the name test, so the sync folder is accepted whatever it is called. An empty
  // root matches nothing, or an empty path would count as valid when no folder is set.
  if (!root.empty() && strip_trailing_slashes(path) == root.str()) {
    *valid = true;
    return true;
  }
  if (is_invalid_name(path)) {
    *valid = false;
    return true;
  }
  return false;
}

std::u16string_view invalid_ancestor_parent(std::u16string_view path) {
  return parent_of(path);
}

bool find_invalid_ancestor(const local_path& path, local_path* out) {
  const local_path root = sync_root_path();
  std::u16string_view current = path.str();
  // Ends for every path: the parents shrink to "/" or "", and is_invalid_name rejects both. *out
  // is written only when the answer is false.
  for (;;) {
    bool valid = false;
    if (invalid_ancestor_step(current, root, &valid)) {
      if (!valid)
        *out = local_path(current);
      return valid;
    }
    current = parent_of(current);
  }
}

bool is_ignored_or_marker_name(std::u16string_view name) {
  return is_ignored_name(name) || name == share_marker_name;
}

}  // namespace engine
