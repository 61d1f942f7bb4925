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
// selection rule reads; https_proxy serves when the list names no HTTP or
// SOCKS proxy, the chosen variable's user name and password come with it,
// and the hosts no_proxy names are reached directly (get_proxy_info_for).
//
// The forms (parsing, the system proxy, the record, the saved form) keep no
// state and are in library common (proxy_forms.cpp), for programs that read
// the same setting. The current proxy is each plugin's own (dll_factory):
// until a module sets it (set_proxy_info, reset_proxy_info), it follows the
// saved setting, which the host's settings hold for the whole process, so
// the proxy the client hands the engine holds for every module.
//
// Thread-safety: the current proxy and the flag are guarded by one lock; every
// function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// The proxy of a connection to `host`: the current one, or none while the
// system's proxy is used and its no_proxy list names the host.
void get_proxy_info_for(const std::string& host, proxy_info* out);
// Names where a connection to `host`:`port` goes ("tls host:port", and the
// proxy it goes through): two connections of one name can serve each other's
// requests.
std::string connection_target_for(const std::string& host,
                                  uint16_t port,
                                  bool tls);
// Makes `proxy` (or, with the flag, the system's proxy) current, saves the
// given proxy and the flag in the host's settings and hands the record to the
// network-proxy service when the host has one. Does nothing for an unusable
// proxy without the flag, or for a host or user name holding ";", CR or LF.
void set_proxy_info(const proxy_info& proxy, bool use_system_proxy);
// set_proxy_info with the empty proxy and without the flag.
void clear_proxy_info();
// Makes no proxy current for this module only, for good: nothing is saved
// and nothing announced, so the user's proxy stays for the other modules (a
// plugin that starts without a proxy of its own).
void reset_proxy_info();
// Replaces the current proxy with the system's (system_proxy), with the lock
// held.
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
// The system's proxy: the selection rule over system_proxy_list, then
// https_proxy as the HTTP proxy when the list names neither an HTTP nor a
// SOCKS proxy; the user name and password (percent-decoded) of the variable
// whose host and port were chosen. `bypass` receives the entries of
// no_proxy (lower case). False, with no proxy, when no variable is set.
bool system_proxy(proxy_info* current, std::vector<std::string>* bypass);
// Whether a no_proxy list names `host`: "*", the name itself or a domain it
// lies in ("example.org" and ".example.org" both take "a.example.org"), an
// IPv4 address or an IPv4 network ("127.0.0.0/8"). A port after a name is
// not looked at.
bool bypass_matches(const std::vector<std::string>& bypass,
                    const std::string& host);
// Whether the host and user name can be written in the saved form (no ";",
// CR or LF).
bool proxy_saveable(const proxy_info& proxy);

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

// Tests only: makes `proxy` current without saving or announcing it (the
// module then follows no saved setting).
void set_proxy_info_for_testing(const proxy_info& proxy);
// Tests only: the module follows the saved setting again, as at its start.
void follow_saved_proxy_for_testing();

// The engine-wide HTTPS switch (false at start).
void set_use_https_port(bool flag);
bool use_https_port();

}  // namespace frame_client
