// The values the installer leaves in the product's machine-wide registry key
// (the install channel, reported with statistics and account requests, and
// the installed version), and the user's transfer speed limits.
//
// The key is channel_registry_key under HKEY_LOCAL_MACHINE, else its
// Wow6432Node twin; only the first key that opens is read. Values are read
// into 64 bytes, so a value of 64 bytes or more reads as empty.
//
// Thread-safety: the registry readers may run on any thread. The speed-limit
// setters run on the frame thread (the engine's messages 13 and 14).
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// The install channel: default_channel when neither key exists; empty when
// the key exists without a (short enough) value "Channel".
std::string read_channel_from_registry();

// The value `name` of the install key; empty for an empty name, when neither
// key exists, or when the value is missing or too long.
std::string read_install_registry_value(const std::string& name);

// Bytes per second, or 0xFFFFFFFF (-1) for no limit, passed on unchanged: the
// upload limit to the engine's upload limit (nothing while the engine has
// none), the download limit to the host's global download speed limit
// (nothing while the host or that service is missing).
void set_upload_speed_limit(uint32_t bytes_per_second);
void set_download_speed_limit(uint32_t bytes_per_second);

}  // namespace engine
