/*
 * Builds the one-line download status from byte counts: progress_text joins the speed, the share
 * of the expected size and, when known, the remaining time. remaining_seconds works out a count
 * that fits the `remaining` argument, with -1 meaning unknown in both. Numbers are formatted as
 * narrow text and then widened, while the two separators come from a language pack that is loaded
 * once and shared by later calls.
 */
#include "update/progress_text.h"

#include <climits>
#include <cstdio>

#include "common/dll_factory/locale_resources.h"
#include "common/utils/ui_locale.h"
#include "platform/text/utf.h"

namespace zembra_update {

namespace {

// The pack beside the module, loaded on first use and let go with the
// module: the host unloads it without an Uninit, and a pack left in the
// module's singleton would outlive every pointer to it.
struct module_pack {
  module_pack() {
    dll_factory::locale_resources::GetInstance()->LoadLocaleModule(
        ui_locale::UiLanguageNumber(ui_locale::UiLocale()));
  }
  ~module_pack() { dll_factory::locale_resources::Destroy(); }
};

// The progress text's separators in the user interface's language, from
// the pack beside the module; the Chinese ones without a pack.
std::u16string pack_text(uint32_t id, const char16_t* fallback) {
  // Built on the first call, so the pack is loaded before the first LoadString. The interface
  // language is read in that constructor alone; later calls keep the pack chosen then.
  static module_pack pack;
  std::u16string text =
      dll_factory::locale_resources::GetInstance()->LoadString(id);
  return text.empty() ? std::u16string(fallback) : text;
}

std::u16string printed(const char* format, float value) {
  char buf[260];
  std::snprintf(buf, sizeof(buf), format, static_cast<double>(value));
  return platform::utf8_to_utf16(buf);
}

std::u16string decimal(int64_t v) {
  return platform::utf8_to_utf16(std::to_string(v));
}

}  // namespace

std::u16string format_speed(uint64_t bytes_per_second) {
  const double speed = static_cast<double>(bytes_per_second);
  if (bytes_per_second > 1048575999u)
    return printed("%.2fGB/s", static_cast<float>(speed / (1u << 30)));
  // Units change at 1000 of the smaller one but divide by 1024, so 1024000 bytes per second gives
  // 1024000 / 1048576, shown as 0.98MB/s.
  if (bytes_per_second > 1023999u)
    return printed("%.2fMB/s", static_cast<float>(speed / (1u << 20)));
  if (bytes_per_second >= 1000u)
    return printed("%.1fKB/s", static_cast<float>(speed / (1u << 10)));
  return u"< 1KB/s";
}

std::u16string remaining_time_text(int64_t s) {
  if (s <= 0)
    return std::u16string();
  int64_t hours = 0;
  int64_t minutes = 0;
  int64_t seconds = s;
  if (s >= 60) {
    seconds = s % 60;
    if (s >= 3600) {
      hours = s / 3600;
      // Hours and odd seconds come off first, which makes the division exact: 3661 leaves (3661 -
      // 3600 - 1) / 60 = 1 minute.
      minutes = (s - hours * 3600 - seconds) / 60;
    } else {
      minutes = s / 60;
    }
  }
  std::u16string text;
  if (hours)
    text += decimal(hours) + u"小时";
  if (minutes)
    text += decimal(minutes) + u"分";
  if (seconds)
    text += decimal(seconds) + u"秒";
  return text;
}

int32_t remaining_seconds(uint64_t total, uint64_t downloaded, uint32_t speed) {
  if (speed == 0)
    return -1;
  // The subtraction is unsigned and would wrap to a huge count if more had arrived than the total.
  const uint64_t left = total > downloaded ? total - downloaded : 0;
  const uint64_t s = left / speed;
  return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

std::u16string progress_text(uint64_t downloaded,
                             uint32_t speed,
                             int32_t remaining,
                             int64_t expected) {
  std::u16string text(u" ");
  text += format_speed(speed);
  text += pack_text(17655, u"，");
  // The sign is tested first because a negative size would turn into a huge unsigned one. Equality
  // also comes before the division, so 0 of 0 bytes gives "100%", while 999999 of 1000000 rounds
  // to "100.00%".
  if (expected >= 0 && downloaded == static_cast<uint64_t>(expected)) {
    text += u"100%";
  } else {
    const float share = expected == 0
                            ? 0.0f
                            : static_cast<float>(downloaded) * 100.0f /
                                  static_cast<float>(expected);
    text += printed("%.2f", share) + u"%";
  }
  if (remaining >= 0) {
    const std::u16string time = remaining_time_text(remaining);
    // A remaining time of 0 is known but has no text, so its label is left out too.
    if (!time.empty())
      text += pack_text(17654, u"，剩余时间：") + time;
  }
  return text;
}

}  // namespace zembra_update
