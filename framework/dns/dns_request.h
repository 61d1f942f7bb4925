// dns_request: one lookup of the DNS client, made and owned by its front end
// (the lookup object or an export handle) and never freed by the resolver.
//
// Thread-safety: the front end fills it before start_lookup; from then until
// the lookup completes (or is cancelled) only the DNS client's threads write
// it, under the request list lock. The status and the addresses are final
// before the event is signalled or the operation posted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace framework {

class CAsynIoOperation;

enum dns_status : int32_t {
  dns_status_resolved = 0,
  dns_status_failed = 1,   // every try failed
  dns_status_stopped = 2,  // the resolver stopped, or was not running
  dns_status_empty_host = 3,
  dns_status_pending = 5,
  dns_status_failed_recently = 7,
};

struct dns_request {
  std::string host;  // exactly as the caller passed it
  int event = -1;    // synchronous lookups: eventfd signalled at the end
  int32_t status = dns_status_pending;
  std::vector<std::string>* addresses = nullptr;  // filled at the end
  // Asynchronous lookups: the operation posted at the end (held by the
  // reference its start took).
  CAsynIoOperation* operation = nullptr;
};

// True for a dotted IPv4 text of four decimal numbers 0-255 and nothing else:
// the only form of address the DNS client caches, stores or hands out from
// its stored records.
bool is_dotted_ipv4(const std::string& text);

}  // namespace framework
