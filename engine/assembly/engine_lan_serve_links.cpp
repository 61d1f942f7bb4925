/*
 * Decides whether a peer's block request may be served, testing the user id, then the signature,
 * then the namespace. The first failure refuses, so the database is asked only about a signed
 * request from this account.
 */
#include "engine/assembly/engine_lan_serve_links.h"

#include <map>

#include "engine/block_cache/local_cache_manager.h"
#include "engine/lan/lan_request_key.h"
#include "engine/database/database_sync.h"

namespace engine {

engine_lan_serve_links::engine_lan_serve_links()
    : holds_(&engine_lan_serve_links::database_holds) {}

// An empty function falls back to the database check, so holds_ can be called without a test.
engine_lan_serve_links::engine_lan_serve_links(namespace_check holds)
    : holds_(holds ? std::move(holds)
                   : namespace_check(&engine_lan_serve_links::database_holds)) {
}

bool engine_lan_serve_links::requester_allowed(
    const lan_block_request& request) {
  // Read once, so both tests below see the same id even if another thread changes it meanwhile.
  const uint64_t account = user_id_.load();
  if (account == 0 || request.userid != account)
    return false;
  if (!lan_request_signed(request, key_ ? key_() : lan_account_key()))
    return false;
  // Namespace 0 is the account's own root, which every machine of the
  // account holds; it is in no namespace map.
  return request.nsid == 0 || holds_(request.nsid);
}

int engine_lan_serve_links::open_cache(const std::string& content_id,
                                       int64_t nsid,
                                       int64_t user_id) {
  return local_cache_manager::GetInstance()->open_cache(content_id, nsid,
                                                        user_id);
}

bool engine_lan_serve_links::database_holds(uint64_t nsid) {
  std::map<uint64_t, namespace_record> namespaces;
  DatabaseSync* db = DatabaseSync::GetInstance();
  // No database or a failed copy counts as not held, which refuses the request.
  return db && db->copy_namespaces(&namespaces) && namespaces.count(nsid) != 0;
}

}  // namespace engine
