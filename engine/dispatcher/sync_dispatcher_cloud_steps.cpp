// The dispatcher's side of its test-cloud round trip: the steps the test
// runs on the sync thread.
#include "engine/dispatcher/sync_dispatcher_cloud_steps.h"

#include "engine/dispatcher/sync_dispatcher.h"

namespace engine {

namespace dispatcher_cloud_test {

// Puts the singleton where a scan may run: run_commit_scan returns at once while `halted` or
// `commit_in_flight` is set or `scan_complete` is not. `links` has to stay alive until reset()
// detaches it.
void prepare(tree_links* links, const std::string& session) {
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  d->set_tree_links(links);
  d->account.session_id = session;
  d->scan_complete = true;
  d->halted = false;
  d->commit_in_flight = false;
}

void check_commit() {
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  // check_commit does nothing while this is false, and clears it before each scan it runs.
  d->commit_retry = true;
  d->check_commit();
}

bool commit_in_flight() {
  return sync_dispatcher::GetInstance()->commit_in_flight;
}

void commit_succeeded(const std::vector<commit_path_result>& results) {
  sync_dispatcher::GetInstance()->notify_commit_success(results);
}

void listing(tree_reply reply) {
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  // The test's own handler sent the request, so the flag that the dispatcher is waiting for a
  // listing is set here.
  d->listing_request_pending = true;
  d->notify_get_tree_success(reply, 0, u"", 0, 0);
}

void reset() {
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  d->set_tree_links(nullptr);
  d->deferred_changes.clear();
  d->commit_in_flight = false;
  d->commit_retry = true;
  // Keeps a later poll from scanning without links.
  d->scan_complete = false;
}

}  // namespace dispatcher_cloud_test

}  // namespace engine
