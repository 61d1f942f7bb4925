/*
 * Builds the readable lines about sync trouble from a table of ids and English templates. A line's
 * builder picks an id, say() finds its entry and asks the caller's lookup for the text, and fill()
 * puts in the one argument. Longer lines nest these steps: a waiting time is built from its own
 * words first and then filled into the outer text. The status functions parse the JSON text afresh
 * on each call, and nothing is kept between calls except the constant table.
 */
#include "common/utils/sync_status_words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "interfaces/plexa.h"

namespace sync_status_words {

namespace {

using json = nlohmann::json;

// The locale pack ids of the words.
enum : int32_t {
  kUnreachableRetryIn = 18240,
  kUnreachableRetryNow = 18241,
  kBlockedDisk = 18242,
  kBlockedCloudSpace = 18243,
  kBlockedEither = 18244,
  kUnreadableFile = 18245,
  kUnreadableFolder = 18246,
  kFolderUnlisted = 18247,
  kNameNotUtf8 = 18248,
  kLink = 18249,
  kSpecialFile = 18250,
  kDiskFull = 18251,
  kCannotSync = 18252,
  kHours = 18253,
  kMinutes = 18254,
  kSeconds = 18255,
  kNoRoom = 18256,
  kFree = 18257,
  kNeeded = 18258,
  kFolderCannotSync = 18259,
  kFoldersCannotSync = 18260,
};

const std::vector<word>& words_table() {
  // Allocated once and not deleted, so references from table() stay valid until the process ends,
  // even while other static objects are destroyed.
  static const std::vector<word>* table = new std::vector<word>{
      {kUnreachableRetryIn, "cannot reach the cloud, trying again in %s"},
      {kUnreachableRetryNow, "cannot reach the cloud, trying again now"},
      {kBlockedDisk, "cannot sync: the disk is full"},
      {kBlockedCloudSpace, "cannot sync: the cloud space is full"},
      {kBlockedEither, "cannot sync: the cloud space or the disk is full"},
      {kUnreadableFile, "cannot read file %s: permission denied"},
      {kUnreadableFolder, "cannot read folder %s: permission denied"},
      {kFolderUnlisted, "cannot read folder %s: it cannot be listed"},
      {kNameNotUtf8, "cannot sync %s: the name is not valid UTF-8"},
      {kLink, "cannot sync %s: it is a symbolic link"},
      {kSpecialFile, "cannot sync %s: it is neither a regular file nor a folder"},
      {kDiskFull, "cannot download %s: the disk is full"},
      {kCannotSync, "cannot sync %s"},
      {kHours, "%s h"},
      {kMinutes, "%s min"},
      {kSeconds, "%s s"},
      {kNoRoom, "not enough room for %s"},
      {kFree, "%s free"},
      {kNeeded, "%s needed"},
      {kFolderCannotSync, "1 folder cannot be synced"},
      {kFoldersCannotSync, "%s folders cannot be synced"},
  };
  return *table;
}

// An id missing from the table gives an empty text. An empty lookup is allowed and means the
// English words; calling it would throw std::bad_function_call.
std::string say(int32_t id, const lookup& words) {
  for (const word& w : words_table()) {
    if (w.id == id)
      return words ? words(id, w.english) : std::string(w.english);
  }
  return {};
}

// Turns anything that is not an object into null JSON, so one is_object() test is enough before a
// caller searches for keys.
json parse_object(const std::string& text) {
  json object = read_json(text);
  return object.is_object() ? object : json();
}

}  // namespace

lookup english() {
  return [](int32_t, const char* text) { return std::string(text); };
}

const std::vector<word>& table() {
  return words_table();
}

std::string fill(const std::string& text, const std::string& arg) {
  const size_t at = text.find("%s");
  if (at == std::string::npos)
    return text;
  // The result is not searched again, so a "%s" inside arg stays: "cannot sync %s" with "/a%s"
  // gives "cannot sync /a%s".
  return text.substr(0, at) + arg + text.substr(at + 2);
}

std::string time_text(int64_t seconds, const lookup& words) {
  const int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  std::string out;
  auto add = [&](int32_t id, int64_t n) {
    if (!out.empty())
      out += ' ';
    out += fill(say(id, words), std::to_string(n));
  };
  if (h)
    add(kHours, h);
  if (m)
    add(kMinutes, m);
  // Seconds are dropped once there are hours: 3605 is said as "1 h".
  if (s && !h)
    add(kSeconds, s);
  // Only 0 seconds gets here with nothing added.
  if (out.empty())
    add(kSeconds, 0);
  return out;
}

std::string not_synced_text(int32_t cause,
                            const std::string& path,
                            const lookup& words) {
  int32_t id = kCannotSync;
  switch (cause) {
    case kNotSyncedUnreadableFile:
      id = kUnreadableFile;
      break;
    case kNotSyncedUnreadableFolder:
      id = kUnreadableFolder;
      break;
    case kNotSyncedFolderUnlisted:
      id = kFolderUnlisted;
      break;
    case kNotSyncedNameNotUtf8:
      id = kNameNotUtf8;
      break;
    case kNotSyncedLink:
      id = kLink;
      break;
    case kNotSyncedSpecialFile:
      id = kSpecialFile;
      break;
    case kNotSyncedDiskFull:
      id = kDiskFull;
      break;
    default:
      break;
  }
  return fill(say(id, words), path);
}

std::string size_text(int64_t bytes) {
  struct unit {
    int64_t size;
    const char* name;
  };
  // Largest unit first, since the loop takes the first one that fits: 12800 bytes is too small for
  // MB and becomes "12.5 KB". Below 1024, negative values included, the count is said in bytes.
  static const unit kUnits[] = {
      {1073741824, "GB"}, {1048576, "MB"}, {1024, "KB"}};
  for (const unit& u : kUnits) {
    if (bytes >= u.size) {
      char text[32];
      std::snprintf(text, sizeof text, "%.1f %s",
                    static_cast<double>(bytes) / static_cast<double>(u.size),
                    u.name);
      return text;
    }
  }
  return std::to_string(bytes) + " bytes";
}

std::string room_figures(uint64_t size, uint64_t free, uint64_t needed) {
  return std::to_string(size) + " " +
         (free == UINT64_MAX ? std::string("-") : std::to_string(free)) + " " +
         std::to_string(needed);
}

// On failure size or needed may already be written, so the numbers count only after a true result.
bool read_room_figures(const std::string& text,
                       uint64_t* size,
                       uint64_t* free,
                       uint64_t* needed) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The <= lets a trailing blank yield an empty last part, so "1 2 " has three parts and fails on
  // the empty one.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(' ', start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto number = [](const std::string& t, uint64_t* out) {
    // strtoull would accept a sign or leading blanks, so only digits are let through. Twenty is
    // the length of the largest uint64_t, 18446744073709551615; a greater number of twenty digits
    // is caught by ERANGE.
    if (t.empty() || t.size() > 20 ||
        t.find_first_not_of("0123456789") != std::string::npos)
      return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a failure.
    errno = 0;
    const unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
    if (errno == ERANGE)
      return false;
    *out = v;
    return true;
  };
  if (parts.size() != 3 || !number(parts[0], size) ||
      !number(parts[2], needed))
    return false;
  if (parts[1] == "-") {
    *free = UINT64_MAX;
    return true;
  }
  return number(parts[1], free);
}

std::string not_synced_text(int32_t cause,
                            const std::string& path,
                            const std::string& message,
                            const lookup& words) {
  uint64_t size = 0, free = 0, needed = 0;
  if (cause != kNotSyncedDiskFull ||
      !read_room_figures(message, &size, &free, &needed))
    return not_synced_text(cause, path, words);
  // size_text() takes a signed count; without the cap a value above INT64_MAX could turn negative
  // and be said in bytes.
  auto bytes = [](uint64_t n) {
    return size_text(static_cast<int64_t>(
        std::min<uint64_t>(n, static_cast<uint64_t>(INT64_MAX))));
  };
  std::string out = fill(say(kNoRoom, words), path) + " (" + bytes(size);
  if (free != UINT64_MAX)
    out += "; " + fill(say(kFree, words), bytes(free)) + ", " +
           fill(say(kNeeded, words), bytes(needed));
  return out + ")";
}

std::string folders_text(int64_t count, const lookup& words) {
  // Only 1 takes the singular, whose text has no place for a number; 0 gives "0 folders cannot be
  // synced".
  return count == 1 ? say(kFolderCannotSync, words)
                    : fill(say(kFoldersCannotSync, words),
                           std::to_string(count));
}

bool unreachable_text(const std::string& status_json,
                      const lookup& words,
                      std::string* out) {
  const json object = parse_object(status_json);
  if (!object.is_object())
    return false;
  auto it = object.find("sync_unreachable");
  if (it == object.end() || !it->is_object())
    return false;
  auto retry = it->find("retry_in");
  if (retry == it->end() || !retry->is_number_integer())
    return false;
  // Zero and negative values both mean now. *out is written only from here on, so it keeps its old
  // content after a false result.
  const int64_t s = retry->get<int64_t>();
  *out = s > 0 ? fill(say(kUnreachableRetryIn, words), time_text(s, words))
               : say(kUnreachableRetryNow, words);
  return true;
}

std::string blocked_text(const std::string& status_json, const lookup& words) {
  const json object = parse_object(status_json);
  std::string what;
  if (object.is_object()) {
    auto it = object.find("sync_blocked");
    if (it != object.end() && it->is_string())
      what = it->get<std::string>();
  }
  if (what == "disk")
    return say(kBlockedDisk, words);
  if (what == "cloud_space")
    return say(kBlockedCloudSpace, words);
  // Reached for a missing key, a value that is not a string, any other word, and text that holds
  // no JSON object.
  return say(kBlockedEither, words);
}

bool names_block(const std::string& status_json) {
  const json object = parse_object(status_json);
  // Tests for the key alone: {"sync_blocked":1} counts here, while blocked_text() needs a string
  // to name the cause.
  return object.is_object() && object.contains("sync_blocked");
}

}  // namespace sync_status_words
