// resource_setting: a download task's source settings, shared by all its
// sources. Retry counts, wait times and step counts come in three classes
// (index 0 the origin, 1 other servers, 2 peers); proxies come one per URL
// scheme code (get_url_scheme: 0 "http://" ... 8 "ftps://", 10 any other).
//
// Settings read once, at construction, in this order (the default applies
// when a read fails):
//   "socket_buffer"/"time_step_count" (4)  step count of origin and servers
//   "p2p"/"retry_times" (9)                retry count of peers
//   "p2p"/"wait_seconds" (20)              wait time of peers, in seconds
//   "p2p"/"step_count" (the origin's)      step count of peers
// The origin and other servers retry 36 times and wait 5 seconds.
//
// Thread-safety: the proxy entries are copied in and out under the task
// parameters' lock, which the record is built with (the task object writes
// them from a caller's thread while pipes read them on the frame thread).
// The numeric fields are written only at construction and by the task's
// retry policy, and are read without the lock.
#pragma once

#include <cstdint>
#include <string>

#include "common/com_utility/mutex.h"
#include "platform/com/com.h"

namespace p2sp {

// Source classes, the index of the numeric arrays.
enum resource_class : int {
  resource_class_origin = 0,
  resource_class_server = 1,
  resource_class_peer = 2
};

struct proxy_entry {
  int32_t type = 0;  // 0 direct, 1 SOCKS, 2 HTTP
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

class resource_setting {
 public:
  // Proxy entries, one per scheme code 0 to 10.
  static constexpr int kProxyCount = 11;

  explicit resource_setting(mutex& lock);
  virtual ~resource_setting() = default;

  // The entry of scheme code `scheme` becomes a copy of `entry`.
  // E_INVALIDARG (nothing changed) for a code outside 0 to 10.
  HRESULT set_proxy(int scheme, const proxy_entry& entry);
  // `*entry` becomes a copy of the entry of `scheme`; E_INVALIDARG (and
  // `*entry` left alone) for a code outside 0 to 10.
  HRESULT get_proxy(int scheme, proxy_entry* entry);

  int32_t retry_counts[3];
  int32_t wait_times[3];  // seconds
  int32_t step_counts[3];

 private:
  proxy_entry proxies_[kProxyCount];  // guarded by lock_
  mutex& lock_;
};

}  // namespace p2sp
