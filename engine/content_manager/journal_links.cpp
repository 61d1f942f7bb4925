#include "engine/content_manager/journal_links.h"

#include "engine/database/file_journal_entry.h"

namespace engine {

journal_links::~journal_links() = default;

bool journal_links::is_ignored_by_selective_sync(const server_path&, bool) {
  return false;
}

local_path journal_links::cloud_operations_root() {
  return local_path();
}

bool journal_links::find_namespace(int64_t, namespace_row*) {
  return false;
}

void journal_links::cancel_downloads(const server_path&) {}

void journal_links::take_new_cloud_entries(std::vector<file_journal_entry>*) {}

void journal_links::queue_cloud_paths(const std::vector<server_path>&) {}

void journal_links::notify_operation_items(
    const std::vector<file_journal_entry>&,
    uint32_t) {}

void journal_links::conversion_progress(uint32_t) {}

void journal_links::unsyncable_name(const local_path&) {}

}  // namespace engine
