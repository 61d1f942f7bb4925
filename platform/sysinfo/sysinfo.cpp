/*
 * Collects machine facts from files below a settable root folder and from live system calls. File
 * and folder reads map their path through under_root, which works on a copy of the root taken
 * under the lock, so a new root applies from the next read on. network_adapters combines such
 * reads into one record per adapter, while the address list, user name and locale come from the C
 * library and ignore the root. A missing file or failed call ends as false, an empty value or a
 * fallback number.
 */
#include "platform/sysinfo/sysinfo.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {

namespace {

std::mutex g_sysinfo_root_lock;
std::string g_sysinfo_root = "/";  // guarded by g_sysinfo_root_lock

// Trailing slashes go because `path` brings its own: root "/" becomes "" and leaves "/proc/x" as
// it is, while "/tmp/f/" gives "/tmp/f/proc/x".
std::string under_root(const std::string& path) {
  std::string root = sysinfo_root();
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  return root + path;
}

}  // namespace

void set_sysinfo_root(const std::string& root) {
  std::lock_guard<std::mutex> hold(g_sysinfo_root_lock);
  // An empty name is stored as "/", so sysinfo_root() does not return an empty string.
  g_sysinfo_root = root.empty() ? "/" : root;
}

std::string sysinfo_root() {
  std::lock_guard<std::mutex> hold(g_sysinfo_root_lock);
  return g_sysinfo_root;
}

bool read_system_file(const std::string& path, std::string* out) {
  std::ifstream in(under_root(path), std::ios::binary);
  if (!in)
    return false;
  std::ostringstream text;
  // Copies up to the end of the stream without asking for a size, since files under /proc do not
  // report a useful one. An empty file sets the fail bit on `text` and not on `in`, so it counts
  // as read.
  text << in.rdbuf();
  if (in.bad())
    return false;
  *out = text.str();
  return true;
}

std::vector<std::string> list_system_folder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(under_root(path), ec);
  // With the error code overloads a missing folder ends the loop instead of throwing. Names
  // gathered before a later error are kept.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool ipv4_interfaces(std::vector<network_interface>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return false;
  out->clear();
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The list has one entry per address, so an interface with two IPv4 addresses is reported
    // twice. ifa_addr is null for an interface without an address.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET ||
        !(a->ifa_flags & IFF_UP))
      continue;
    network_interface i;
    i.name = a->ifa_name ? a->ifa_name : "";
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    i.point_to_point = (a->ifa_flags & IFF_POINTOPOINT) != 0;
    out->push_back(i);
  }
  freeifaddrs(list);
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:dd:ee:ff" (any count of two-digit groups); empty when malformed.
std::vector<uint8_t> parse_hardware_address(const std::string& text) {
  std::vector<uint8_t> bytes;
  size_t i = 0;
  // "aa:bb" and a line feed gives {0xaa, 0xbb}: the line feed after the last pair is no colon, so
  // the loop stops. A bad digit discards the bytes read so far.
  while (i + 1 < text.size()) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0)
      return {};
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    if (i < text.size() && text[i] == ':')
      ++i;
    else
      break;
  }
  return bytes;
}

int read_int(const std::string& path, int fallback) {
  std::string text;
  if (!read_system_file(path, &text))
    return fallback;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the line feed that ends the file; no digits at all gives the fallback.
  return end == text.c_str() ? fallback : static_cast<int>(value);
}

}  // namespace

std::vector<network_adapter> network_adapters() {
  std::vector<network_adapter> out;
  for (const std::string& name : list_system_folder("/sys/class/net")) {
    const std::string dir = "/sys/class/net/" + name;
    network_adapter a;
    a.name = name;
    a.ifindex = read_int(dir + "/ifindex", 0);
    a.type = read_int(dir + "/type", 0);
    std::string text;
    if (read_system_file(dir + "/address", &text))
      a.address = parse_hardware_address(text);
    // A readable uevent file is what sets has_device, even when it has no DRIVER line.
    if (read_system_file(dir + "/device/uevent", &text)) {
      a.has_device = true;
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line))
        if (line.rfind("DRIVER=", 0) == 0)
          a.driver = line.substr(7);
    }
    out.push_back(std::move(a));
  }
  // Adapters with equal indexes, such as the fallback 0, keep the name order of
  // list_system_folder.
  std::stable_sort(out.begin(), out.end(),
                   [](const network_adapter& x, const network_adapter& y) {
                     return x.ifindex < y.ifindex;
                   });
  return out;
}

bool current_user_name(std::string* out) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit. The loop below doubles the buffer on ERANGE,
  // and stops growing it at 1 MiB or more.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw;
  passwd* found = nullptr;
  int err;
  while ((err = getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found)) ==
             ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (err != 0 || !found || !found->pw_name || !*found->pw_name)
    return false;
  *out = found->pw_name;
  return true;
}

std::string locale_variable() {
  const char* v = std::getenv("LANG");
  return v ? v : "";
}

}  // namespace platform
