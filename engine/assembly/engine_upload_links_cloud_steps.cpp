// The cloud test's journal step, apart from the tree links' header: the
// journal batches have their own view of the tree records.
#include <vector>

#include "engine/content_manager/comp_tree.h"
#include "engine/content_manager/journal_batches.h"
#include "engine/test/neutral_journal_ops_links.h"

namespace engine {

namespace upload_links_cloud_test {

bool record_committed(const std::vector<server_path>& paths) {
  engine_test::neutral_journal_ops_links ops;
  journal_context cx{*comp_tree::GetInstance(), nullptr, ops};
  return record_committed_changes(cx, paths);
}

}  // namespace upload_links_cloud_test

}  // namespace engine
