/*
 * Keeps one status text for the whole process and parses it afresh on each remaining-time query,
 * so a caller sees whatever was stored last. Empty or unexpected JSON reads as 0 seconds.
 */
#include "client/coresync/sync_status_json.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "platform/text/utf.h"

namespace {

// The string is allocated once and never freed, so it stays usable during static destruction at
// exit.
std::u16string& LastStatusJson() {
  static std::u16string* text = new std::u16string();
  return *text;
}

}  // namespace

void SetLastStatusJson(const std::u16string& text) {
  LastStatusJson() = text;
}

const std::u16string& GetLastStatusJson() {
  return LastStatusJson();
}

int64_t GetSyncTimeRemaining(int64_t* seconds) {
  *seconds = 0;
  const std::u16string& text = LastStatusJson();
  if (text.empty())
    return 0;
  const nlohmann::json status = read_json(platform::utf16_to_utf8(text));
  if (!status.is_object())
    return 0;
  const auto remaining = status.find("sync_time_remaining");
  if (remaining == status.end() || !remaining->is_object() ||
      remaining->empty())
    return 0;
  const auto value = remaining->find("time_int64");
  if (value == remaining->end())
    return 0;
  // Negative integers pass through, but a text such as "-5" or "12s" leaves the result at 0.
  if (value->is_number_integer()) {
    *seconds = value->get<int64_t>();
  } else if (value->is_string()) {
    const std::string digits = value->get<std::string>();
    int64_t n = 0;
    bool ok = !digits.empty() && digits.size() <= 18;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + (c - '0');
    }
    if (ok)
      *seconds = n;
  }
  return *seconds;
}
