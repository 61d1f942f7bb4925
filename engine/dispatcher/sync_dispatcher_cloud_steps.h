// Steps of the dispatcher's test-cloud round trip (tests only), run on the
// sync thread.
#pragma once

#include <string>
#include <vector>

#include "engine/dispatcher/tree_links.h"

namespace engine {

namespace dispatcher_cloud_test {

void prepare(tree_links* links, const std::string& session);
// A commit check with `commit_retry` set.
void check_commit();
bool commit_in_flight();
void commit_succeeded(const std::vector<commit_path_result>& results);
// A type-0 listing the dispatcher asked for.
void listing(tree_reply reply);
void reset();

}  // namespace dispatcher_cloud_test

}  // namespace engine
