#include "common/utils/sync_status_words.h"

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
};

const std::vector<word>& words_table() {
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
  };
  return *table;
}

std::string say(int32_t id, const lookup& words) {
  for (const word& w : words_table()) {
    if (w.id == id)
      return words ? words(id, w.english) : std::string(w.english);
  }
  return {};
}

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
  if (s && !h)
    add(kSeconds, s);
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
  return say(kBlockedEither, words);
}

bool names_block(const std::string& status_json) {
  const json object = parse_object(status_json);
  return object.is_object() && object.contains("sync_blocked");
}

}  // namespace sync_status_words
