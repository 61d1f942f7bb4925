// Small facts about the machine for statistics and update requests: user and
// computer names, the kind of network connection, the system language tag,
// the screen size, the system version and the physical memory, each as
// numbers and as compact texts.
//
// The facts come from the platform's sysinfo layer, which reads /proc and
// /sys below a settable root (tests point it at fixture folders). The
// version record keeps the shape the statistics expect, filled from the
// running kernel: its release numbers are the major, minor and build
// numbers, platform identifier 2 and a workstation product type.
//
// Thread-safety: no state of its own; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sysinfo/sysinfo.h"

struct user_info {
  std::string user_name;
  std::string reserved;       // always empty
  std::string computer_name;  // the host name
};

struct machine_info {
  int32_t network_state = -1;  // see get_network_state()
  std::string language;        // see get_system_language_tag()
  std::string screen_size;     // "1920*1080"
  std::string reserved;        // always empty
};

struct windows_info {
  int32_t version_code = -1;  // see windows_version_code()
  std::string service_pack;   // the kernel's build description
  std::string version_text;   // "M6m1B0P2"
};

struct memory_info {
  uint32_t total_mib = 0;  // physical memory >> 20
  std::string text;        // "Mp" and the byte count
};

// False when the user or the host name cannot be had.
bool get_user_and_computer_name(user_info* out);

// 0: local-network interfaces only; 1: point-to-point and local-network
// interfaces; 2: point-to-point only; -1: none of either, or no list.
int32_t get_network_state();
// The same code for a given interface list (loopbacks do not count).
int32_t network_state_of(const std::vector<platform::network_interface>& list);

// "CHN_PRC" for language id 2052, "EN_US" for 1033, else "LANG" and the id in
// lower-case hexadecimal.
std::string get_system_language_tag();
std::string language_tag_for_id(uint16_t lang_id);
// The Windows language id of a locale name such as "zh_CN.UTF-8": the
// language and region pair, else the language's main region; 1033 for "C",
// "POSIX" or an empty name; 0 for a language not in the table.
uint16_t language_id_for_locale(const std::string& locale);

// Width and height of the first connected display's preferred mode, joined
// by "*"; "0*0" when none is known.
std::string get_screen_size_text();

// Network state, language tag and screen size; always true.
bool get_machine_info(machine_info* out);

// The version code of the table the statistics use: 0-3 for major 4 (9x
// family, 10, 90, other), 4-6 for major 5 (minor 0, 1, other), 7-9 for major
// 6 (workstation minor 0, workstation other, server), 10 above 6, -1 else.
int32_t windows_version_code(uint32_t major,
                             uint32_t minor,
                             uint32_t platform_id,
                             uint8_t product_type);
// False when the running kernel's release cannot be read.
bool get_windows_info(windows_info* out);
// The running kernel's release numbers ("6.1.0-18-amd64" gives 6, 1, 0) and
// its build description (the first line of /proc/sys/kernel/version, empty
// when unreadable); false when the release cannot be read.
bool get_kernel_release(uint32_t numbers[3], std::string* build);

// Always true; zero memory when it cannot be read.
bool get_memory_info(memory_info* out);
