// The machine facts the track reports carry: screen size, system maker,
// system product name with its bitness, system version text, install
// channel, and a device id derived from hardware serial numbers or, failing
// those, from the first real network adapter's address.
//
// Each function returns a value and never fails: every source has a
// fallback. Files are read through the platform's sysinfo layer, below its
// settable root, so tests lay out fixture folders:
//
//   fact                 source                                fallback
//   screen size          settings "env"/"screen_width" and     the first
//                        "env"/"screen_height" (the client     connected
//                        writes them)                          display, 0*0
//   manufacturer         /sys/class/dmi/id/sys_vendor          ""
//   os product name      PRETTY_NAME of /etc/os-release, then  the suffix
//                        " 64-bit " or " 32-bit "
//   os version text      kernel release "M.m.b", a blank, the  "Access to
//                        kernel's build description            system ..."
//   install channel      setting "env"/"Channel"               "10001"
//   baseboard serial     /sys/class/dmi/id/board_serial        ""
//   processor id         /proc/cpuinfo (see QueryWmiProperty)  ""
//   disk serial          the first disk of /sys/block          ""
//   MAC address          /sys/class/net (see below)            FFFFFFFFFFFF
//
// A text value (one line, trailing blanks and line ends removed) of 260
// bytes or more is not taken: the fallback stands, as for any unreadable
// value.
//
// Network adapters are the entries of /sys/class/net that are backed by a
// device (a "device" entry), in the order of their interface index:
// loopback and virtual links (bridges, tunnels, veth, ppp) are not adapters.
// At most 11 adapters are examined; one whose description (its alias,
// "ifalias", when set, else its name) contains "PPP", "VMare", "Virtual",
// "SLIP" or "P.P.P" (case-sensitive) is skipped; the first one left gives the
// first six bytes of its address as twelve upper-case hex digits.
//
// Thread-safety: no state of its own; any thread may call.
#pragma once

#include <string>

namespace stat_service {

void GetScreenSize(int* width, int* height);
std::string GetSystemManufacturer();
std::string GetOsProductName();
std::string GetOsVersionText();
// True for a 32-bit process on a 64-bit kernel.
bool IsWow64();
std::string GetInstallChannel();
// The address text and true, or "FFFFFFFFFFFF" and false.
bool GetMacAddressString(std::string* text);
// The value of one property of the first instance of a class, as the
// system's management interface names them: "Win32_BaseBoard"
// "SerialNumber", "Win32_Processor" "ProcessorId" (the "Serial" line of
// /proc/cpuinfo when there is one, else "%08X%08X" of the feature and
// signature words that the first processor's flags, family, model and
// stepping give), "Win32_DiskDrive" "SerialNumber". False (text empty) when
// the value cannot be read or the pair is not one of these.
bool QueryWmiProperty(const std::string& cls,
                      const std::string& property,
                      std::string* text);
// 32 lower-case hex digits: the MD5 digest of baseboard serial, processor id
// and disk serial joined, or of the MAC address text when all three are
// empty.
std::string GetHardwareIds();

}  // namespace stat_service
