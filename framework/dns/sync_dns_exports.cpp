// The synchronous DNS exports of framework.so (see sync_dns.h). Compiled into
// the module itself, not its static core, so that the symbols are exported.
#include "framework/dns/sync_dns.h"

ZEMBRA_EXPORT void* sync_dns_request(const char* host,
                                     int event,
                                     uint32_t guard) {
  return framework::sync_dns::request(host, event, guard);
}

ZEMBRA_EXPORT int sync_dns_result(void* handle) {
  return framework::sync_dns::result(handle);
}

ZEMBRA_EXPORT int sync_dns_count(void* handle) {
  return framework::sync_dns::count(handle);
}

ZEMBRA_EXPORT int sync_dns_address(void* handle,
                                   int index,
                                   char* buffer,
                                   int size) {
  return framework::sync_dns::address(handle, index, buffer, size);
}

ZEMBRA_EXPORT int sync_dns_cancel(void* handle) {
  return framework::sync_dns::cancel(handle);
}
