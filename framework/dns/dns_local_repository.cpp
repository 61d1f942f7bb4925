/*
 * Holds what the DNS client remembers between lookups: addresses in memory with their lifetimes,
 * recent failures in memory, and good addresses of service hosts in a profile file. Both stores
 * are process-wide objects made on demand, with one lock guarding the pointer and another inside
 * the object guarding its data. Entries age by unsigned tick differences, and address texts pass
 * the same strict dotted check before they are stored or taken from the file.
 */
#include "framework/dns/dns_local_repository.h"

#include <memory>

#include "common/utils/string_convert.h"
#include "framework/dns/dns_config.h"
#include "framework/dns/profile_file.h"
#include "platform/time/tick.h"

namespace framework {

namespace {

constexpr char kFailSection[] = "domain_fail";
constexpr char kSuccessSection[] = "domain_succ";
constexpr size_t kRecordChars = 1023;  // a 1024-byte buffer

mutex& cache_instance_lock() {
  static mutex m;
  return m;
}
dns_local_repository* g_cache = nullptr;  // guarded by cache_instance_lock()

std::mutex g_host_db_lock;
std::unique_ptr<host_db> g_host_db;  // guarded by g_host_db_lock

}  // namespace

bool is_dotted_ipv4(const std::string& text) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' &&
           i - start < 3) {
      value = value * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start || value > 255)
      return false;
    if (i < text.size() && text[i] >= '0' && text[i] <= '9')
      return false;  // a fourth digit
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.')
        return false;
      ++i;
    }
  }
  return i == text.size();
}

// The lock covers making the object, not using it, so the pointer must not be used after destroy.
// A call after destroy makes a new, empty cache.
dns_local_repository* dns_local_repository::instance() {
  mutex_scoped_lock g(cache_instance_lock());
  if (!g_cache)
    g_cache = new dns_local_repository();
  return g_cache;
}

void dns_local_repository::destroy() {
  mutex_scoped_lock g(cache_instance_lock());
  delete g_cache;
  g_cache = nullptr;
}

void dns_local_repository::store(const std::string& host,
                                 const std::vector<cached_address>& list) {
  // Filtering works on a local list, so the lock is held only for the swap into the map.
  std::vector<cached_address> kept;
  for (const cached_address& a : list) {
    if (a.ttl > 0 && is_dotted_ipv4(a.address))
      kept.push_back(a);
  }
  if (kept.empty())
    return;
  mutex_scoped_lock g(lock_);
  map_[host] = std::move(kept);
}

int dns_local_repository::lookup(const std::string& host,
                                 std::vector<std::string>& addresses) {
  mutex_scoped_lock g(lock_);
  auto it = map_.find(host);
  if (it == map_.end())
    return 1;
  uint32_t now = platform::tick_count();
  bool found = false;
  // Each address ages on its own: expired ones are skipped, but stay in the entry while another is
  // still live.
  for (const cached_address& a : it->second) {
    // TTLs above 49.7 days saturate at the tick count's range.
    uint64_t lifetime = uint64_t{a.ttl} * 1000u;
    // The product is 64-bit so it cannot wrap: a TTL of 5000000 s gives 5000000000 ms, which is
    // cut to 4294967295.
    if (lifetime > 0xFFFFFFFFu)
      lifetime = 0xFFFFFFFFu;
    // Stored at 0xFFFFFF00 and read at 0x100, the age is 0x200, or 512 ms, so a TTL of 1 s is
    // still live across the wrap.
    if (uint32_t(now - a.stored_tick) < lifetime) {
      addresses.push_back(a.address);
      found = true;
    }
  }
  if (!found) {
    map_.erase(it);
    return 1;
  }
  return 0;
}

// The suffix begins with a dot, so the bare domain does not match, and the comparison is
// case-sensitive.
bool is_service_host(const std::string& host) {
  return host.ends_with(kServiceDomainSuffix);
}

host_db::host_db(std::string path) : path_(std::move(path)) {}

// The path is fixed when the object is made; a folder set later has no effect until reset_process.
host_db& host_db::process() {
  std::lock_guard<std::mutex> g(g_host_db_lock);
  if (!g_host_db)
    g_host_db = std::make_unique<host_db>(default_path());
  return *g_host_db;
}

void host_db::reset_process() {
  std::lock_guard<std::mutex> g(g_host_db_lock);
  g_host_db.reset();
}

std::string host_db::default_path() {
  std::string folder = dns_config::user_data_dir();
  if (folder.empty())
    return std::string();
  if (folder.back() != '/')
    folder.push_back('/');
  return folder + "host_db.dat";
}

bool host_db::failed_recently(const std::string& host) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = failed_.find(host);
  if (it == failed_.end())
    return false;
  // The file is read only once a host has a recorded failure, and the value is then kept for the
  // object's life.
  if (!timeout_read_) {
    cache_timeout_ = static_cast<uint32_t>(
        profile_file::get_int(path_, kFailSection, "cache_timeout", 20000));
    timeout_read_ = true;
  }
  // With 20000, a failure at tick 5000 counts up to tick 24999 and no longer at 25000.
  return uint32_t(platform::tick_count() - it->second) < cache_timeout_;
}

void host_db::record_failure(const std::string& host) {
  std::lock_guard<std::mutex> g(lock_);
  if (!enable_read_) {
    enable_ = profile_file::get_int(path_, kFailSection, "enable", 0);
    enable_read_ = true;
  }
  // A repeated failure overwrites the tick and restarts the period. While enable is 0 the table
  // stays empty, so failed_recently answers false.
  if (enable_)
    failed_[host] = platform::tick_count();
}

// Call it once the status is final; request.addresses must point to a list, since both branches
// use it.
void host_db::update_success_record(dns_request& request) {
  if (!is_service_host(request.host) || path_.empty())
    return;
  std::lock_guard<std::mutex> g(lock_);
  if (request.status == dns_status_resolved) {
    std::string value;
    for (const std::string& a : *request.addresses) {
      if (is_dotted_ipv4(a))
        value += a + "|";
    }
    if (!value.empty())
      profile_file::set_string(path_, kSuccessSection, request.host, value);
    return;
  }
  std::string value = profile_file::get_string(path_, kSuccessSection,
                                               request.host, "", kRecordChars);
  std::vector<std::string> parts;
  split_string(value, '|', parts);
  std::vector<std::string> stored;
  for (const std::string& p : parts) {
    if (is_dotted_ipv4(p))
      stored.push_back(p);
  }
  // Without a usable record the request keeps its failed status and its list.
  if (stored.empty())
    return;
  request.status = dns_status_resolved;
  *request.addresses = std::move(stored);
}

}  // namespace framework
