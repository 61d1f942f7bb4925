// Where the DNS client finds its outside inputs: the resolver configuration
// (the machine's DNS servers), the hosts file, the servers' UDP port, the
// user-data folder that holds host_db.dat, and the system resolver. The
// defaults are the machine's own; tests point them at files in a temporary
// folder, at a DNS server of their own on loopback, and at a system resolver
// that never leaves the process.
//
// Thread-safety: every function may be called from any thread; set the values
// before dns_start so that one lookup sees one configuration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framework {

namespace dns_config {

// Answers true and fills `addresses` (dotted IPv4 texts) when the name
// resolves; false when it does not. May block; runs on a worker thread.
typedef bool (*system_resolver_fn)(const std::string& name,
                                   std::vector<std::string>& addresses);

// "/etc/resolv.conf" by default.
void set_resolv_conf_path(const std::string& path);
std::string resolv_conf_path();

// "/etc/hosts" by default.
void set_hosts_path(const std::string& path);
std::string hosts_path();

// 53 by default.
void set_server_port(uint16_t port);
uint16_t server_port();

// The folder that holds host_db.dat: the one set here, else the user-data
// folder the frame read at Init (the host's "profiles"/"user_data_dir"). Empty
// (no folder) leaves host_db.dat unused.
void set_user_data_dir(const std::string& folder);
std::string user_data_dir();

// nullptr restores the default, getaddrinfo for IPv4.
void set_system_resolver(system_resolver_fn fn);
system_resolver_fn system_resolver();

// The DNS servers named by the resolver configuration, in its order: the
// IPv4 addresses of its "nameserver" lines (other than 0.0.0.0 and
// 255.255.255.255). Empty when the file cannot be read.
std::vector<std::string> read_servers();

}  // namespace dns_config

}  // namespace framework
