/*
 * Collects facts about the machine by reading small system texts through the platform layer,
 * cutting them to one line and parsing them into the caller's records. The parsing and the code
 * tables are kept in functions that work on their arguments alone, such as network_state_of,
 * language_id_for_locale and windows_version_code, and the get_ functions feed them live data.
 * Failure is reported in two ways: the user and kernel queries return false, while the network,
 * screen and memory queries fall back to values such as -1, "0*0" or 0.
 */
#include "common/utils/machine_facts.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "common/utils/number_convert.h"

namespace {

constexpr uint32_t kPlatformLinux =
    2;  // reported where Windows puts its family
constexpr uint8_t kWorkstation = 1;

// Returns the text up to the first line break without its trailing blanks; leading blanks stay.
// The files under /proc and /sys end in a line feed, so comparisons such as the one with
// "connected" depend on this. Empty or blank text gives an empty string.
std::string first_line(const std::string& text) {
  size_t end = text.find_first_of("\r\n");
  std::string line = text.substr(0, end);
  size_t last = line.find_last_not_of(" \t");
  return line.substr(0, last == std::string::npos ? 0 : last + 1);
}

// Windows language ids of locales; the first row of each language is also
// its answer when the region is not listed.
struct locale_row {
  const char* name;
  uint16_t id;
};
const locale_row kLocales[] = {
    {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004},
    {"zh_MO", 0x1404}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09},
    {"en_CA", 0x1009}, {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_IN", 0x4009},
    {"en_SG", 0x4809}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"de_DE", 0x0407},
    {"de_CH", 0x0807}, {"de_AT", 0x0C07}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C},
    {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A},
    {"it_IT", 0x0410}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"ru_RU", 0x0419},
    {"nl_NL", 0x0413}, {"pl_PL", 0x0415}, {"sv_SE", 0x041D}, {"tr_TR", 0x041F},
    {"cs_CZ", 0x0405}, {"da_DK", 0x0406}, {"fi_FI", 0x040B}, {"el_GR", 0x0408},
    {"he_IL", 0x040D}, {"hu_HU", 0x040E}, {"nb_NO", 0x0414}, {"th_TH", 0x041E},
    {"uk_UA", 0x0422}, {"vi_VN", 0x042A}, {"id_ID", 0x0421}, {"ar_SA", 0x0401},
};

// "6.1.0-18-amd64" gives 6, 1, 0; missing numbers are 0. False when the
// text does not start with a number.
bool parse_release(const std::string& text, uint32_t nums[3]) {
  // Cleared up front so that each early return leaves the numbers not reached at 0.
  nums[0] = nums[1] = nums[2] = 0;
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    size_t end = pos;
    // At most nine digits are taken, so a number is no more than 999999999 and fits in 32 bits.
    while (end < text.size() && end - pos < 9 && text[end] >= '0' &&
           text[end] <= '9')
      ++end;
    // Without a digit the first number is a failure, but a later one just ends the list: "6."
    // gives 6, 0, 0.
    if (end == pos)
      return i > 0;
    nums[i] =
        static_cast<uint32_t>(string_to_long(text.substr(pos, end - pos)));
    // Anything but a dot ends the release. In "6.1.0-18-amd64" the dash after the third number
    // stops here.
    if (end >= text.size() || text[end] != '.')
      return true;
    pos = end + 1;
  }
  return true;
}

// "1920x1080" (a DRM mode) or "1920,1080" (a frame buffer size).
bool parse_size(const std::string& line, char sep, std::string* out) {
  size_t at = line.find(sep);
  // Both sides of the separator need at least one character.
  if (at == std::string::npos || at == 0 || at + 1 >= line.size())
    return false;
  std::string w = line.substr(0, at), h = line.substr(at + 1);
  // A mode may carry a suffix such as "i" for interlaced.
  size_t h_end = h.find_first_not_of("0123456789");
  // Cuts "1080i" to "1080"; when there is no suffix, h_end is npos and the whole text stays.
  h = h.substr(0, h_end);
  // Only the height may carry a suffix, so any other character in the width refuses the line. *out
  // is written only after this test.
  if (h.empty() || w.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = uint_to_string(static_cast<uint32_t>(string_to_long(w))) + "*" +
         uint_to_string(static_cast<uint32_t>(string_to_long(h)));
  return true;
}

}  // namespace

bool get_user_and_computer_name(user_info* out) {
  std::string user, host;
  if (!platform::current_user_name(&user) || user.empty())
    return false;
  if (!platform::read_system_file("/proc/sys/kernel/hostname", &host))
    return false;
  host = first_line(host);
  if (host.empty())
    return false;
  // The record is filled only once both names are known, so a false return leaves it unchanged.
  out->user_name = user;
  out->reserved.clear();
  out->computer_name = host;
  return true;
}

int32_t network_state_of(const std::vector<platform::network_interface>& list) {
  int lan = 0, dial_up = 0;
  for (const auto& i : list) {
    if (i.loopback)
      continue;
    if (i.point_to_point)
      ++dial_up;
    else
      ++lan;
  }
  // Two local interfaces and one point-to-point give 1, a point-to-point alone gives 2. The
  // numbers in each group do not matter, only whether there are any.
  if (dial_up > 0)
    return lan > 0 ? 1 : 2;
  return lan > 0 ? 0 : -1;
}

int32_t get_network_state() {
  std::vector<platform::network_interface> list;
  // A failed listing gives the same -1 as a list without usable interfaces, so callers cannot tell
  // them apart.
  if (!platform::ipv4_interfaces(&list))
    return -1;
  return network_state_of(list);
}

std::string language_tag_for_id(uint16_t lang_id) {
  // 2052 is 0x0804 and 1033 is 0x0409, the ids of zh_CN and en_US in kLocales.
  if (lang_id == 2052)
    return "CHN_PRC";
  if (lang_id == 1033)
    return "EN_US";
  // "LANG", up to four digits and the zero byte take 9 characters at most. Leading zeros are not
  // printed: 0x0411 gives "LANG411".
  char buf[16];
  snprintf(buf, sizeof(buf), "LANG%x", static_cast<unsigned>(lang_id));
  return buf;
}

uint16_t language_id_for_locale(const std::string& locale) {
  // Cuts the encoding and modifier, so "de_DE.UTF-8" and "de_DE@euro" both become "de_DE"; without
  // either, the whole name is kept.
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX")
    return 0x0409;
  // The full name must be tried over the whole table first, or "en_GB" would get the id of en_US,
  // the first English row.
  for (const locale_row& row : kLocales)
    if (name == row.name)
      return row.id;
  // A name without a region, such as "fr", is kept whole and finds fr_FR, 0x040C. An unlisted
  // region such as "en_ZA" gets 0x0409.
  std::string lang = name.substr(0, name.find('_'));
  for (const locale_row& row : kLocales) {
    std::string_view r(row.name);
    if (r.substr(0, r.find('_')) == lang)
      return row.id;
  }
  return 0;
}

std::string get_system_language_tag() {
  return language_tag_for_id(
      language_id_for_locale(platform::locale_variable()));
}

std::string get_screen_size_text() {
  std::string text, size;
  for (const std::string& c : platform::list_system_folder("/sys/class/drm")) {
    std::string base = "/sys/class/drm/" + c;
    // text is reused for both files, so the status has to be judged before the modes are read over
    // it.
    if (!platform::read_system_file(base + "/status", &text) ||
        first_line(text) != "connected")
      continue;
    // A connected display whose modes are missing or do not parse does not end the search; the
    // next entry is tried.
    if (platform::read_system_file(base + "/modes", &text) &&
        parse_size(first_line(text), 'x', &size))
      return size;
  }
  // Reached when no connected display gave a size. This file separates the numbers with a comma.
  if (platform::read_system_file("/sys/class/graphics/fb0/virtual_size",
                                 &text) &&
      parse_size(first_line(text), ',', &size))
    return size;
  return "0*0";
}

bool get_machine_info(machine_info* out) {
  // A part that cannot be found shows only in its own field, for example as "0*0", and does not
  // stop the others.
  out->network_state = get_network_state();
  out->language = get_system_language_tag();
  out->screen_size = get_screen_size_text();
  out->reserved.clear();
  return true;
}

int32_t windows_version_code(uint32_t major,
                             uint32_t minor,
                             uint32_t platform_id,
                             uint8_t product_type) {
  switch (major) {
    case 4:
      // The only place where platform_id counts; the other majors ignore it.
      if (minor == 0)
        return platform_id == 1 ? 0 : 3;
      if (minor == 10)
        return 1;
      if (minor == 90)
        return 2;
      return -1;
    case 5:
      return minor == 0 ? 4 : (minor == 1 ? 5 : 6);
    case 6:
      // Tested before the minor number, so every product type other than workstation gives 9 for
      // major 6.
      if (product_type != kWorkstation)
        return 9;
      return minor == 0 ? 7 : 8;
  }
  // Majors 0 to 3 end up here too and give -1, while 7 and above give 10.
  return major > 6 ? 10 : -1;
}

bool get_kernel_release(uint32_t numbers[3], std::string* build) {
  std::string release;
  // The release is read and parsed before build is touched, so a failure leaves *build alone,
  // though numbers may already have been zeroed.
  if (!platform::read_system_file("/proc/sys/kernel/osrelease", &release) ||
      !parse_release(first_line(release), numbers))
    return false;
  // An unreadable description is not a failure; it only leaves build empty.
  if (!platform::read_system_file("/proc/sys/kernel/version", build))
    build->clear();
  *build = first_line(*build);
  return true;
}

bool get_windows_info(windows_info* out) {
  std::string build;
  uint32_t v[3];
  if (!get_kernel_release(v, &build))
    return false;
  // Kernel numbers go through the Windows table as they are: 6.1 gives 8, 5.15 gives 6 and
  // anything from 7 up gives 10.
  out->version_code =
      windows_version_code(v[0], v[1], kPlatformLinux, kWorkstation);
  out->service_pack = build;
  std::string text;
  const char* tags[] = {"M", "m", "B"};
  // Joins each tag with its number, so 6, 1, 0 become "M6m1B0" before the platform part is added.
  for (int i = 0; i < 3; ++i)
    text.append(tags[i]).append(uint_to_string(v[i]));
  text.append("P").append(uint_to_string(kPlatformLinux));
  out->version_text = std::move(text);
  return true;
}

bool get_memory_info(memory_info* out) {
  uint64_t bytes = 0;
  std::string text;
  if (platform::read_system_file("/proc/meminfo", &text)) {
    size_t at = text.find("MemTotal:");
    if (at != std::string::npos) {
      // 9 is the length of "MemTotal:", so the line starts right after the colon.
      std::string line = first_line(text.substr(at + 9));
      int64_t kib = string_to_int64(line);
      // The value is used only if it is positive and its line names the unit kB; otherwise bytes
      // stays 0. The shift by 10 turns units of 1024 bytes into bytes.
      if (kib > 0 && line.find("kB") != std::string::npos)
        bytes = static_cast<uint64_t>(kib) << 10;
    }
  }
  // Rounds down to whole MiB: 16384000 kB are 16777216000 bytes, or 16000 MiB. The text below
  // keeps the full byte count.
  out->total_mib = static_cast<uint32_t>(bytes >> 20);
  out->text = "Mp" + uint64_to_string(bytes);
  return true;
}
