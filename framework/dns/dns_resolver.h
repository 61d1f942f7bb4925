// The DNS client's lookups: turning a host name into IPv4 addresses without
// blocking the frame thread.
//
// start_lookup answers at once what it can (an empty name, a literal address,
// a cached name, a recently failed name, the hosts file); everything else is
// queued in the request list for the resolver thread. That thread asks the
// DNS servers of the resolver configuration over UDP and, for short names and
// on every retry, the system resolver on a worker thread (host_resolver).
// Every lookup ends in complete_request, which updates host_db.dat's records
// and then posts the lookup's operation to the frame thread or signals the
// caller's event.
//
// Queries: each message goes out on a UDP socket of its own, connected to its
// server, so it leaves from a fresh port the kernel picks at random and only
// that server's datagrams reach it; each carries a fresh random id. An answer
// counts only when it comes on that socket, carries that id and asks the very
// question sent (the name, type A, class IN); anything else is dropped. A name
// keeps one record (query_record) while it is asked; its tries time out after
// 1, 1, 2, 4, 8 and 16 seconds, and after the sixth try the waiting requests
// end with status 1.
//
// Thread-safety: start_lookup and cancel may be called from any thread (the
// frame thread for lookup objects, any thread for the exports). One lock, the
// request list lock, guards the pending list, the query records and the hosts
// table; the cache and host_db.dat take their own locks and are never called
// into with them held in the other order. dns_start and dns_stop are counted
// and belong to the frame's start and stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/dns/dns_request.h"

namespace framework {

// The first call makes the cache, the request list (reading the hosts file)
// and the resolver thread. Answers 1.
int dns_start();
// The last call stops the resolver thread (queued requests end with status
// 2), then deletes it, the cache and the request list. Answers 1.
int dns_stop();

// Begins a lookup; the request must stay alive until it has completed or was
// cancelled. The lookup may complete before this returns.
void start_lookup(dns_request* request);
// Withdraws a request that is still queued: it never completes. A request
// that is no longer queued is left alone.
void cancel(dns_request* request);
// Ends a lookup with the status already in the request.
void complete_request(dns_request* request);
// The status of a request whose lookup may still be running. The DNS
// client's threads complete lookups under the request list lock, which this
// takes too: once it answers other than pending, the request's addresses are
// final and may be read without a lock.
int32_t lookup_status(const dns_request* request);

// Runs the resolver's once-a-second pass over its query records now, on the
// calling thread (tests drive the retry schedule with an injected clock).
void dns_check_timeouts();

// The tries made so far for a name being asked, or -1 when the name has no
// query record.
int dns_query_tries(const std::string& name);

// True for a short name: at most 15 characters, only letters and "-". Short
// names go only to the system resolver.
bool is_short_name(const std::string& name);

}  // namespace framework
