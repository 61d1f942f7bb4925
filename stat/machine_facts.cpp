/*
 * Gathers descriptive facts about the machine from text files under /sys, /proc and /etc, from
 * uname and from the settings object. Small parsers at the top turn a file's text into one bounded
 * line, a field map or address bytes; the public functions combine them and put a fallback in
 * place of what cannot be read. The device id sits on top: GetHardwareIds asks QueryWmiProperty
 * for three serials, joins them, turns to GetMacAddressString when the join is empty, and hashes
 * the result. Nothing is cached here, so each call reads its sources again.
 */
#include "stat/machine_facts.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "common/crypto/md5.h"
#include "common/dll_factory/setting.h"
#include "common/utils/hex_convert.h"
#include "common/utils/machine_facts.h"
#include "platform/sysinfo/sysinfo.h"

namespace stat_service {

namespace {

// The longest text taken is therefore 259 bytes; 260 is the first length refused.
constexpr size_t kValueRoom = 260;  // with the terminating zero
constexpr char kNoMac[] = "FFFFFFFFFFFF";
// Counted before the description filter, so a skipped adapter still uses up a place.
constexpr size_t kMaxAdapters = 11;

// Cuts at the first CR or LF, then drops trailing blanks; leading blanks stay. Text without a line
// end is taken whole, and a line of blanks gives "".
std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  const size_t last = line.find_last_not_of(" \t");
  return line.substr(0, last == std::string::npos ? 0 : last + 1);
}

// One line of a system file; false when unreadable or too long.
bool read_value(const std::string& path, std::string* out) {
  std::string text;
  if (!platform::read_system_file(path, &text))
    return false;
  // An empty line still counts as read, so callers that need content test for it themselves. *out
  // is written only on success.
  std::string line = first_line(text);
  if (line.size() >= kValueRoom)
    return false;
  *out = std::move(line);
  return true;
}

// The binary search relies on list_system_folder giving names in ascending order; in an unsorted
// list an existing entry could be missed.
bool has_entry(const std::string& folder, const std::string& name) {
  const std::vector<std::string> names = platform::list_system_folder(folder);
  return std::binary_search(names.begin(), names.end(), name);
}

// Names such as "x86_64", "aarch64" and "ppc64le" carry the digits; "s390x" is 64-bit without them
// and needs its own test.
bool is_64bit_machine(const std::string& machine) {
  return machine.find("64") != std::string::npos ||
         machine.rfind("s390x", 0) == 0;
}

// "aa:bb:cc:dd:ee:ff..." -> its first six bytes; false when fewer.
bool parse_address(const std::string& text, uint8_t out[6]) {
  size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    if (pos + 2 > text.size())
      return false;
    const std::string pair = text.substr(pos, 2);
    // Checked before strtoul, which would also take a blank or a sign: " 5" or "+5" must not pass
    // as a byte.
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    out[i] = static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16));
    pos += 2;
    // Colons are required between the six bytes only. What follows the sixth is not looked at, so
    // a longer hardware address yields its first six bytes.
    if (i < 5) {
      if (pos >= text.size() || text[pos] != ':')
        return false;
      ++pos;
    }
  }
  return true;
}

// The value of `key` in the first block of /proc/cpuinfo ("key\t: value").
std::map<std::string, std::string> first_cpu(const std::string& text) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Blank lines ahead of the first field are passed over; after it, a blank line ends the block.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      if (!fields.empty())
        break;  // the first processor's block has ended
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    // The key is padded with tabs before the colon, so trimming turns "cpu family\t" into "cpu
    // family", the form the lookups use.
    std::string key = first_line(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    // For a value of blanks only, the search gives npos; min() brings that down to the size and
    // the whole value is erased.
    value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
    // emplace keeps the first value when a key comes twice in the block.
    fields.emplace(std::move(key), first_line(value));
  }
  return fields;
}

// The feature word (EDX of the processor's identification) as its flags
// name the bits.
uint32_t feature_word(const std::string& flags) {
  // The position in the table is the bit number. The empty names at 10 and 20 mark bits that no
  // flag can set.
  static const char* const kBits[32] = {
      "fpu",  "vme",   "de",   "pse",     "tsc",  "msr", "pae",  "mce",
      "cx8",  "apic",  "",     "sep",     "mtrr", "pge", "mca",  "cmov",
      "pat",  "pse36", "pn",   "clflush", "",     "dts", "acpi", "mmx",
      "fxsr", "sse",   "sse2", "ss",      "ht",   "tm",  "ia64", "pbe"};
  std::vector<std::string> names;
  size_t at = 0;
  while (at < flags.size()) {
    size_t end = flags.find(' ', at);
    if (end == std::string::npos)
      end = flags.size();
    if (end > at)
      names.push_back(flags.substr(at, end - at));
    at = end + 1;
  }
  uint32_t word = 0;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    // Whole names are compared, so "sse2" alone sets bit 26 and leaves bit 25, "sse", clear.
    if (*kBits[bit] &&
        std::find(names.begin(), names.end(), kBits[bit]) != names.end())
      word |= 1u << bit;
  }
  return word;
}

// Strict on purpose of range: a missing, empty, signed or non-digit value gives false and leaves
// *out alone. Nine digits at most keep the number below 2^32.
bool decimal(const std::map<std::string, std::string>& f,
             const char* key,
             uint32_t* out) {
  auto it = f.find(key);
  if (it == f.end() || it->second.empty() || it->second.size() > 9 ||
      it->second.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = static_cast<uint32_t>(std::strtoul(it->second.c_str(), nullptr, 10));
  return true;
}

bool processor_id(std::string* text) {
  std::string info;
  if (!platform::read_system_file("/proc/cpuinfo", &info))
    return false;
  const auto cpu = first_cpu(info);
  auto serial = cpu.find("Serial");
  // An empty or overlong serial does not end the search; the flags route below is tried instead.
  if (serial != cpu.end() && !serial->second.empty() &&
      serial->second.size() < kValueRoom) {
    *text = serial->second;
    return true;
  }
  uint32_t family = 0, model = 0, stepping = 0;
  auto flags = cpu.find("flags");
  if (flags == cpu.end() || !decimal(cpu, "cpu family", &family) ||
      !decimal(cpu, "model", &model) || !decimal(cpu, "stepping", &stepping))
    return false;
  // The base family has four bits, so families from 15 up are split: 23 becomes base 15 and
  // extension 8, while 6 stays 6 with extension 0.
  const uint32_t base_family = family < 15 ? family : 15;
  const uint32_t ext_family = family < 15 ? 0 : family - 15;
  // Family 6, model 58 (0x3A), stepping 9 give 0x9 | 0xA0 | 0x600 | 0x30000 = 0x000306A9: the
  // model's low digit sits at bit 4 and its high digit at bit 16.
  const uint32_t signature = (stepping & 0xF) | (model & 0xF) << 4 |
                             base_family << 8 | ((model >> 4) & 0xF) << 16 |
                             (ext_family & 0xFF) << 20;
  // Two words of eight hex digits and the terminating zero.
  char out[17];
  std::snprintf(out, sizeof(out), "%08X%08X", feature_word(flags->second),
                signature);
  *text = out;
  return true;
}

// The second path is tried only when the first is unreadable or too long; an empty device/serial
// line counts as read and gives an empty serial.
bool disk_serial(std::string* text) {
  for (const std::string& disk : platform::list_system_folder("/sys/block")) {
    const std::string base = "/sys/block/" + disk;
    if (!has_entry(base, "device"))
      continue;  // loop, ram, device-mapper: no drive of its own
    // Only the first drive counts, as only the first instance would.
    return read_value(base + "/device/serial", text) ||
           read_value(base + "/serial", text);
  }
  return false;
}

struct adapter {
  // Stays 0 when ifindex is missing or malformed, which sorts the adapter ahead of those with a
  // positive index.
  uint64_t index = 0;
  std::string name;
};

std::vector<adapter> network_adapters() {
  std::vector<adapter> list;
  for (const std::string& name :
       platform::list_system_folder("/sys/class/net")) {
    const std::string base = "/sys/class/net/" + name;
    if (name == "lo" || !has_entry(base, "device"))
      continue;
    adapter a;
    a.name = name;
    std::string index;
    // At most 19 digits, so the number fits 64 bits whatever the digits are.
    if (read_value(base + "/ifindex", &index) && !index.empty() &&
        index.find_first_not_of("0123456789") == std::string::npos &&
        index.size() < 20)
      a.index = std::strtoull(index.c_str(), nullptr, 10);
    list.push_back(std::move(a));
  }
  // Stable, so adapters with equal indexes keep the order of the folder listing.
  std::stable_sort(
      list.begin(), list.end(),
      [](const adapter& x, const adapter& y) { return x.index < y.index; });
  return list;
}

}  // namespace

void GetScreenSize(int* width, int* height) {
  *width = *height = 0;
  if (dll_factory::setting* s = dll_factory::setting::GetInstance()) {
    *width = static_cast<int32_t>(s->GetNumber("env", "screen_width", 0));
    *height = static_cast<int32_t>(s->GetNumber("env", "screen_height", 0));
    // Both must be positive: with only one of them set, the display's size replaces both.
    if (*width > 0 && *height > 0)
      return;
  }
  const std::string text = get_screen_size_text();  // "W*H"
  // "1920*1080" gives 1920 and 1080. Without a star the whole text is read as the width and the
  // height is 0; text that is no number reads as 0.
  const size_t star = text.find('*');
  *width = std::atoi(text.substr(0, star).c_str());
  *height =
      star == std::string::npos ? 0 : std::atoi(text.substr(star + 1).c_str());
}

std::string GetSystemManufacturer() {
  std::string text;
  if (!read_value("/sys/class/dmi/id/sys_vendor", &text))
    return std::string();
  return text;
}

std::string GetOsProductName() {
  std::string name;
  std::string release;
  if (platform::read_system_file("/etc/os-release", &release)) {
    size_t at = 0;
    while (at < release.size()) {
      size_t end = release.find('\n', at);
      if (end == std::string::npos)
        end = release.size();
      const std::string line = release.substr(at, end - at);
      at = end + 1;
      // The first matching line decides, even when its value is then refused as too long.
      if (line.rfind("PRETTY_NAME=", 0) != 0)
        continue;
      std::string value = first_line(line.substr(12));
      // The quotes go only as a matching pair; the size test keeps a lone quote from counting as
      // both ends.
      if (value.size() >= 2 &&
          (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      if (value.size() < kValueRoom)
        name = value;
      break;
    }
  }
  utsname u{};
  // A 64-bit process settles the question by itself; uname is asked only by a 32-bit one, and its
  // failure reads as 32-bit.
  const bool wide =
      sizeof(void*) == 8 || (::uname(&u) == 0 && is_64bit_machine(u.machine));
  return name + (wide ? " 64-bit " : " 32-bit ");
}

std::string GetOsVersionText() {
  uint32_t v[3];
  std::string build;
  if (!get_kernel_release(v, &build))
    return "Access to system information failed!";
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." +
         std::to_string(v[2]) + " " + build;
}

bool IsWow64() {
  utsname u{};
  return sizeof(void*) == 4 && ::uname(&u) == 0 && is_64bit_machine(u.machine);
}

std::string GetInstallChannel() {
  constexpr char kDefault[] = "10001";
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  if (!s)
    return kDefault;
  std::string channel = s->GetString("env", "Channel", kDefault);
  // A channel that is set but empty is returned as empty; the default covers an unset or overlong
  // one.
  return channel.size() < kValueRoom ? channel : std::string(kDefault);
}

bool GetMacAddressString(std::string* text) {
  static const char* const kSkipped[] = {"PPP", "VMare", "Virtual", "SLIP",
                                         "P.P.P"};
  const std::vector<adapter> list = network_adapters();
  const size_t count = std::min(list.size(), kMaxAdapters);
  for (size_t i = 0; i < count; ++i) {
    const std::string base = "/sys/class/net/" + list[i].name;
    std::string description;
    if (!read_value(base + "/ifalias", &description) || description.empty())
      description = list[i].name;
    bool skip = false;
    for (const char* s : kSkipped)
      skip = skip || description.find(s) != std::string::npos;
    std::string address;
    uint8_t bytes[6];
    // An unreadable or malformed address moves on to the next adapter instead of ending the
    // search.
    if (skip || !read_value(base + "/address", &address) ||
        !parse_address(address, bytes))
      continue;
    char out[13];
    std::snprintf(out, sizeof(out), "%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    *text = out;
    return true;
  }
  *text = kNoMac;
  return false;
}

bool QueryWmiProperty(const std::string& cls,
                      const std::string& property,
                      std::string* text) {
  text->clear();
  bool read = false;
  if (cls == "Win32_BaseBoard" && property == "SerialNumber")
    read = read_value("/sys/class/dmi/id/board_serial", text);
  else if (cls == "Win32_Processor" && property == "ProcessorId")
    read = processor_id(text);
  else if (cls == "Win32_DiskDrive" && property == "SerialNumber")
    read = disk_serial(text);
  // Upholds the rule that false comes with an empty text, whatever a helper left there;
  // GetHardwareIds appends the text without looking at the result.
  if (!read)
    text->clear();
  return read;
}

std::string GetHardwareIds() {
  std::string text, part;
  const std::pair<const char*, const char*> sources[] = {
      {"Win32_BaseBoard", "SerialNumber"},
      {"Win32_Processor", "ProcessorId"},
      {"Win32_DiskDrive", "SerialNumber"}};
  // The order is part of the id, and the parts are joined without a separator: a missing serial
  // simply drops out. Changing either changes the id of existing machines.
  for (const auto& [cls, property] : sources) {
    QueryWmiProperty(cls, property, &part);
    text += part;
  }
  // This fills the text even when no adapter is found, so the digest is never taken over nothing.
  if (text.empty())
    GetMacAddressString(&text);
  md5_context md5;
  uint8_t digest[16];
  md5.update(text.data(), text.size());
  md5.final(digest);
  return hex_encode_lower(digest, sizeof(digest));
}

}  // namespace stat_service
