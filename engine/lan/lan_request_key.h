// lan_request_key: the proof that a request to the LAN block server comes
// from a machine of the account.
//
// A request names its user id and namespace itself, and both travel in
// clear in every LAN search datagram, so they prove nothing. At sign-in the
// cloud hands each machine the account's LAN key (the same for every
// machine of the account, never sent on the local network). A requesting
// machine adds to the request's query
//
//   "lansign=" + hex(HMAC-SHA-256(key, "zembra-lan-request/2\n" +
//               field(name) + field(gcid) + field(chunkcid) +
//               field(userid) + field(nsid)))
//
// where field(v) is v's length in bytes in decimal, ":", v, "\n" (name
// "gcid2" or "chunkcid", the values as the query spells them, chunkcid
// empty for a file, the numbers in decimal). The lengths keep the fields
// apart whatever bytes they hold: gcid "a\nb" with chunkcid "c" and gcid
// "a" with chunkcid "b\nc" are signed differently. The block server answers
// only requests whose "lansign" is the keyed hash under its own copy of the
// key. Peers that do not know the key ignore the pair (unknown keys are
// skipped), so the request stays what it was for them.
//
// What it protects: someone who hears a search (or reads the cloud's URL
// table) cannot make a request that is answered, for any file. What it does
// not: the exchange is plain HTTP, so someone who can read the traffic of
// one transfer sees its bytes, and can repeat that one request (the same
// file, any range) for as long as the key stays the account's.
//
// Thread-safety: the key's store is guarded by a lock; the rest are pure
// functions.
#pragma once

#include <string>
#include <string_view>

#include "engine/lan/lan_block_request.h"

namespace engine {

inline constexpr char kLanSignatureName[] = "lansign";

// The account's LAN key from the latest sign-in ("" when the cloud gave
// none: then no request is answered and none is signed).
void set_lan_account_key(std::string key);
std::string lan_account_key();

// The keyed hash of the request as 64 lower-case hex digits; "" for an
// empty key.
std::string lan_request_signature(std::string_view key,
                                  const lan_block_request& request);

// Whether the request carries the keyed hash of itself under `key` (never
// with an empty key).
bool lan_request_signed(const lan_block_request& request, std::string_view key);

// Appends "&lansign=..." to the path (with query) of a LAN address, for the
// request the block server will read from it. False, the path unchanged,
// when the key is empty or the path is not a request the server reads.
bool sign_lan_path(std::string* path, std::string_view key);

}  // namespace engine
