// The process-wide proxy setting that every connection of the engine honours
// (none, SOCKS5 or an HTTP proxy, given by the user or read from the system),
// its saved form in the host's settings, and the engine-wide HTTPS switch.
//
//   proxy_info proxy;
//   get_proxy_info(&proxy, nullptr);   // when building a connection
//   if (proxy.type == proxy_type_socks5) ...
//
// Saved form (setting "proxy_info" of section "env"): type;host;port;user;
// password;use_system_proxy; with the password sealed for the current user
// (platform/secret) and written in base-64. Host and user name are written as
// they stand, so a proxy whose host or user name holds ";" (or CR/LF) is
// refused by set_proxy_info rather than saved in a form that reads back
// differently.
//
// The system proxy on this platform comes from the usual environment
// variables (http_proxy, https_proxy, ftp_proxy, all_proxy and their upper-
// case forms), turned into the list form "http=h:p socks=h:p ..." that the
// selection rule reads.
//
// Thread-safety: the current proxy and the flag are guarded by one lock; every
// function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

struct proxy_record;

namespace frame_client {

enum proxy_type : int32_t {
  proxy_type_none = 0,
  proxy_type_socks5 = 1,
  proxy_type_http = 2,
  proxy_type_ftp = 3,
  proxy_type_address = 4,  // an address without scheme
};

struct proxy_info {
  int32_t type = proxy_type_none;
  std::string host;
  int32_t port = 0;
  std::string user;
  std::string password;

  // Type 0, or a host and a non-zero port.
  bool is_usable() const;
  // Fills the 788-byte record of the network-proxy service (zeroed first;
  // texts cut to 256 bytes).
  void to_proxy_record(proxy_record* out) const;
  bool operator==(const proxy_info&) const = default;
};

// Copies the current proxy, and the flag when `use_system_proxy` is not null.
void get_proxy_info(proxy_info* out, bool* use_system_proxy);
// Makes `proxy` (or, with the flag, the system's proxy) current, saves the
// given proxy and the flag in the host's settings and hands the record to the
// network-proxy service when the host has one. Does nothing for an unusable
// proxy without the flag, or for a host or user name holding ";", CR or LF.
void set_proxy_info(const proxy_info& proxy, bool use_system_proxy);
// set_proxy_info with the empty proxy and without the flag.
void clear_proxy_info();
// Makes no proxy current for this module only: nothing is saved and nothing
// announced, so the user's proxy stays for the other modules (a plugin that
// starts without a proxy of its own).
void reset_proxy_info();
// Replaces the current proxy with the system's (see system_proxy_list).
void read_system_proxy();

// "scheme://host:port" or "host:port": http gives 2, ftp 3, another scheme 0,
// none 4; no ":" gives 0. The port is the decimal number after ":" (0 when
// it is not a number up to 65535).
proxy_info parse_proxy_address(const std::string& text);
// The system's proxy list from the environment; false when no variable is
// set. Each value is reduced to scheme://host:port (credentials and path
// dropped); a SOCKS value of all_proxy becomes a "socks=" entry.
bool system_proxy_list(std::string* list);
// The selection rule over a proxy list: `current` changes only when the list
// names an HTTP or SOCKS proxy (an empty list clears it).
void apply_system_proxy_list(const std::string& list, proxy_info* current);

// The saved form of `proxy` and the flag; false (and `out` empty) when the
// host or user name cannot be written in it.
bool write_saved_proxy(const proxy_info& proxy,
                       bool use_system_proxy,
                       std::string* out);
// Reads a saved form; false when it has not six fields. A password that does
// not open under the user's key is read as empty, never taken as clear text.
bool read_saved_proxy(const std::string& text,
                      proxy_info* proxy,
                      bool* use_system_proxy);

// Tests only: makes `proxy` current without saving or announcing it.
void set_proxy_info_for_testing(const proxy_info& proxy);

// The engine-wide HTTPS switch (false at start).
void set_use_https_port(bool flag);
bool use_https_port();

}  // namespace frame_client
