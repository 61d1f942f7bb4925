// The process-wide account for the cloud test, in a file of its own: the
// dispatcher's header and the sync commands' test header name some records
// alike.
#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

void set_cloud_test_account(uint64_t user_id, const std::string& session) {
  account_info a;
  a.user_id = static_cast<int64_t>(user_id);
  a.session_id = session;
  set_account_info(a);
}

}  // namespace engine
