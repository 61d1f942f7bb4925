// The synchronous DNS exports of the framework module, for callers that wait
// on an event rather than on the frame thread (the connection manager).
//
//   void* h = sync_dns_request("host", ev.fd(), kSyncDnsGuard);
//   ev.wait();  ... sync_dns_result(h), sync_dns_count(h),
//   sync_dns_address(h, i, buffer, size) ...  sync_dns_cancel(h);
//
// The event is the descriptor of an eventfd (platform::event::fd()): the DNS
// client adds 1 to it exactly once, after the status and the addresses are
// final; a request withdrawn by sync_dns_cancel while still queued is never
// signalled. A negative descriptor asks for no signal. sync_dns_cancel frees
// the handle and is the normal way to end one, also after its results were
// read.
//
// The exported C functions (sync_dns_exports.cpp) are objects of framework.so
// itself, as symbols of the static core library stay hidden in the module;
// they forward to the sync_dns functions below, which the module's own code
// (the connection manager, through sync_dns_exports()) calls directly.
//
// Thread-safety: may be called from any thread; the handle table has its own
// lock. Waiting is done on the event, never inside these functions. A handle
// may be read before its event is set: a pending lookup answers status 5 and
// no addresses.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace framework {

struct dns_exports;

// The number a caller passes to prove it means these functions (the one the
// connection manager passes).
inline constexpr uint32_t kSyncDnsGuard = 0x20071123u;

namespace sync_dns {
void* request(const char* host, int event, uint32_t guard);
int result(void* handle);
int count(void* handle);
int address(void* handle, int index, char* buffer, int size);
int cancel(void* handle);
}  // namespace sync_dns

// The functions above in the connection manager's form (its event passed as
// the layer's event object).
const dns_exports* sync_dns_exports();

// The handle, or null for a wrong guard. A null host counts as empty.
ZEMBRA_EXPORT void* sync_dns_request(const char* host,
                                     int event,
                                     uint32_t guard);
// The status (0 resolved, 1 failed, 2 stopped, 3 empty host, 5 pending,
// 7 failed recently), or -1 for an unknown handle.
ZEMBRA_EXPORT int sync_dns_result(void* handle);
// The number of addresses, or 0 for an unknown handle.
ZEMBRA_EXPORT int sync_dns_count(void* handle);
// Copies address number `index` with its terminator into the buffer of
// `size` bytes; 0. -1, and an empty text when a buffer is given, for an
// unknown handle, an index outside the list or a buffer too small.
ZEMBRA_EXPORT int sync_dns_address(void* handle,
                                   int index,
                                   char* buffer,
                                   int size);
// Withdraws the lookup when still queued and frees the handle; 0, or -1 for
// an unknown handle.
ZEMBRA_EXPORT int sync_dns_cancel(void* handle);

}  // namespace framework
