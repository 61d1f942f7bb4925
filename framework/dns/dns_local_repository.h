// The DNS client's stores beside the resolver:
//
// - dns_local_repository, the in-memory address cache: answers a repeated
//   lookup of a name until the TTLs of its addresses run out. Made on first use
//   and deleted by dns_stop.
// - host_db, the records of host_db.dat in the user-data folder: the
//   failed-domain table (a name that failed less than "cache_timeout" ms ago
//   fails again at once, when [domain_fail] enable is nonzero) and the success
//   records of the service's own hosts ([domain_succ]), which rescue a failed
//   lookup of one of them with its last good addresses. One per process.
//
// Elapsed times are measured as (now - then) in unsigned 32-bit ticks, so the
// tick count's wrap after 49.7 days changes nothing.
//
// Thread-safety: both are used from the thread that starts a lookup and from
// the resolver and worker threads; each guards itself with its own lock. The
// request list lock may be held when they are called, never the other way.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/com_utility/mutex.h"
#include "framework/dns/dns_request.h"

namespace framework {

struct cached_address {
  std::string address;       // dotted IPv4 text
  uint32_t ttl = 0;          // seconds
  uint32_t stored_tick = 0;  // tick count when the answer record was read
};

class dns_local_repository {
 public:
  // The process's cache, made on first use.
  static dns_local_repository* instance();
  // Deletes the process's cache (dns_stop).
  static void destroy();

  // Replaces the host's entry by the addresses with a TTL above 0 and a
  // dotted IPv4 text; nothing changes when none is left.
  void store(const std::string& host, const std::vector<cached_address>& list);
  // Appends the host's unexpired addresses; 0 for a hit. An entry found all
  // expired is removed (nonzero, a miss).
  int lookup(const std::string& host, std::vector<std::string>& addresses);

 private:
  mutex lock_;
  std::map<std::string, std::vector<cached_address>> map_;  // guarded by lock_
};

// The service's own domain suffix: hosts ending with it keep success records.
inline constexpr char kServiceDomainSuffix[] = ".zembra.com";
bool is_service_host(const std::string& host);

class host_db {
 public:
  // path: the file host_db.dat; empty for none (defaults, nothing stored).
  explicit host_db(std::string path);

  // The process's records, made on first use with default_path().
  static host_db& process();
  // Tests only: forgets the process's records (none may be in use).
  static void reset_process();
  // The user-data folder followed by "host_db.dat"; empty without a folder.
  static std::string default_path();

  const std::string& path() const { return path_; }

  // True when a failure recorded for the host is younger than
  // "cache_timeout" (read from the file at the first use that needs it).
  bool failed_recently(const std::string& host);
  // Notes the current tick for the host when "enable" (read at the first
  // call) is nonzero.
  void record_failure(const std::string& host);
  // Hosts under the service's suffix only: a resolved request stores its
  // addresses; a failed one takes the stored addresses (status 0) when there
  // are any.
  void update_success_record(dns_request& request);

 private:
  const std::string path_;
  std::mutex lock_;
  std::map<std::string, uint32_t> failed_;  // guarded by lock_
  bool timeout_read_ = false;               // guarded by lock_
  uint32_t cache_timeout_ = 20000;          // guarded by lock_
  bool enable_read_ = false;                // guarded by lock_
  int enable_ = 0;                          // guarded by lock_
};

}  // namespace framework
