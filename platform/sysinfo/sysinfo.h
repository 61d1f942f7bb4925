// Machine facts as Linux publishes them: files under /proc and /sys, the
// interface list of getifaddrs, the user database and the locale variable.
//
// Every file is read below a root folder, "/" unless set_sysinfo_root()
// names another, so that tests can point the layer at a folder of fixture
// files laid out like the real ones (proc/meminfo, sys/class/drm/...). The
// interface list, the user name and the locale are always the live ones.
//
// Thread-safety: every function may be called from any thread; the root is
// guarded by a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The folder that stands for "/" in the paths given below.
void set_sysinfo_root(const std::string& root);
std::string sysinfo_root();

// The whole content of <root><path> (`path` starts with "/"); false when
// the file cannot be read.
bool read_system_file(const std::string& path, std::string* out);
// Entry names of the folder <root><path>, sorted, without "." and "..";
// empty when it cannot be read.
std::vector<std::string> list_system_folder(const std::string& path);

// One IPv4 address of an interface that is up.
struct network_interface {
  std::string name;
  bool loopback = false;
  bool point_to_point = false;
};
// The machine's IPv4 addresses of interfaces that are up (getifaddrs);
// false when the list cannot be had.
bool ipv4_interfaces(std::vector<network_interface>* out);

// One network adapter of /sys/class/net (below the root).
struct network_adapter {
  std::string name;  // "eth0"
  int ifindex = 0;   // the kernel's interface index
  int type = 0;      // ARPHRD_*: 1 Ethernet, 256 SLIP, 512 PPP, 772 loopback
  bool has_device = false;  // backed by a device (no: a virtual interface)
  std::string driver;       // the device's driver ("e1000e"), empty if none
  std::vector<uint8_t> address;  // the hardware address's bytes
};
// The adapters by interface index; empty when the folder cannot be read.
std::vector<network_adapter> network_adapters();

// The name of the effective user from the user database; false when it has
// no entry or an empty name.
bool current_user_name(std::string* out);

// The value of LANG, empty when unset.
std::string locale_variable();

}  // namespace platform
