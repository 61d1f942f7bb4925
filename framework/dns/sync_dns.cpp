/*
 * Hands out lookups as opaque handles for callers that wait on an event. request() allocates a
 * sync_handle, registers its address in g_handles and starts the lookup; result(), count() and
 * address() find it there and read it, the last two only when the status is no longer pending;
 * cancel() takes it out and frees it. Each request() that returned a handle therefore needs one
 * cancel().
 */
#include "framework/dns/sync_dns.h"

#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "framework/dns/dns_resolver.h"
#include "framework/sockets/connect_manager.h"
#include "platform/sync/event.h"

namespace framework {

// request() refuses any other guard, so differing constants would make each call through the table
// return null.
static_assert(kSyncDnsGuard == kConnectDnsGuard,
              "the connection manager passes the exports' guard");

namespace {

struct sync_handle {
  dns_request request;
  std::vector<std::string> addresses;  // the request's list
};

std::mutex g_handles_lock;
std::set<void*> g_handles;  // guarded by g_handles_lock

// The handle's object when it is live.
sync_handle* find(void* handle) {
  std::lock_guard<std::mutex> g(g_handles_lock);
  // The pointer is only compared, not followed, until it is found in the set.
  return g_handles.count(handle) ? static_cast<sync_handle*>(handle) : nullptr;
}

}  // namespace

void* sync_dns::request(const char* host, int event, uint32_t guard) {
  if (guard != kSyncDnsGuard)
    return nullptr;
  auto* h = new (std::nothrow) sync_handle();
  if (!h)
    return nullptr;
  h->request.host = host ? host : "";
  h->request.event = event;
  // The resolver fills this list through the pointer, so the handle must stay where it is until
  // cancel().
  h->request.addresses = &h->addresses;
  void* handle = h;
  {
    std::lock_guard<std::mutex> g(g_handles_lock);
    g_handles.insert(handle);
  }
  start_lookup(&h->request);
  return handle;
}

int sync_dns::result(void* handle) {
  sync_handle* h = find(handle);
  return h ? lookup_status(&h->request) : -1;
}

// A caller may read before the event says the lookup has ended: the list is
// only looked at once the status shows it is final (it is empty before).
int sync_dns::count(void* handle) {
  sync_handle* h = find(handle);
  if (!h || lookup_status(&h->request) == dns_status_pending)
    return 0;
  return static_cast<int>(h->addresses.size());
}

int sync_dns::address(void* handle, int index, char* buffer, int size) {
  sync_handle* h = find(handle);
  if (buffer && size > 0)
    buffer[0] = 0;
  if (h && lookup_status(&h->request) == dns_status_pending)
    h = nullptr;
  if (!h || !buffer || index < 0 ||
      static_cast<size_t>(index) >= h->addresses.size())
    return -1;
  const std::string& text = h->addresses[index];
  if (size <= 0 || text.size() + 1 > static_cast<size_t>(size))
    return -1;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

int sync_dns::cancel(void* handle) {
  sync_handle* h = nullptr;
  {
    std::lock_guard<std::mutex> g(g_handles_lock);
    // erase() settles who frees the handle: a second cancel finds nothing and gets -1.
    if (!g_handles.erase(handle))
      return -1;
    h = static_cast<sync_handle*>(handle);
  }
  // Must come before the delete, as the resolver was given a pointer to this request.
  cancel(&h->request);
  delete h;
  return 0;
}

const dns_exports* sync_dns_exports() {
  static const dns_exports table = {
      [](const char* host, platform::event* event, uint32_t guard) {
        // No event becomes -1, which asks for no signal.
        return sync_dns::request(host, event ? event->fd() : -1, guard);
      },
      &sync_dns::result,
      &sync_dns::count,
      &sync_dns::address,
      &sync_dns::cancel,
  };
  return &table;
}

}  // namespace framework
