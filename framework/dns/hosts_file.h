// hosts_file: the name-to-address table of the hosts file, answered without
// asking any server. The table is read when the resolver's request list is
// made and read again by lookup() whenever the file's modification stamp has
// changed since the last look (the first lookup always reads it once).
//
// Only lines that start with an IPv4 address count (IPv6 lines and others are
// skipped); names are case-sensitive; the first line naming a host wins.
//
// Thread-safety: none of its own; the resolver uses it only under its request
// list lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace framework {

class hosts_file {
 public:
  hosts_file() = default;
  virtual ~hosts_file() = default;

  // The path of the hosts file (dns_config::hosts_path()) when a file is
  // there; empty otherwise.
  std::string hosts_path();

  // Adds the entries of the file to the table; nothing when there is no file
  // or it cannot be read.
  void load();

  // Adds the names of one line (without its line end).
  void parse_line(const std::string& line);

  // True, and the address text, when the host is in the table (after the
  // reload a changed file calls for).
  bool lookup(const std::string& host, std::string& address);

  size_t size() const { return table_.size(); }

 private:
  std::map<std::string, std::string> table_;  // name -> address text
  uint64_t stamp_ = 0;  // modification time (ns) at the last look; 0 at first
};

}  // namespace framework
