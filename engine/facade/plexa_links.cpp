/*
 * Keeps the one atomic pointer through which callers find the installed links, with a static
 * object as the fallback, and sorts paths into cloud items and local files.
 */
#include "engine/facade/plexa_links.h"

#include <atomic>

#include "common/utils/file_ex.h"
#include "engine/database/file_journal_entry.h"
#include "engine/facade/neutral_plexa_links.h"

namespace engine {

void split_by_cloud_items(plexa_links& links,
                          const std::vector<std::u16string>& paths,
                          std::vector<std::u16string>* cloud,
                          std::vector<std::u16string>* local) {
  cloud->clear();
  for (const std::u16string& path : paths) {
    server_path server;
    if (local_to_server_path(local_path(path), &server) &&
        links.is_cloud_item(server))
      cloud->push_back(path);
    else if (path_exists(path))
      local->push_back(path);
  }
}

namespace {

neutral_plexa_links g_standalone;
std::atomic<plexa_links*> g_links{nullptr};

}  // namespace

plexa_links& get_plexa_links() {
  plexa_links* links = g_links.load(std::memory_order_acquire);
  // The pointer was loaded once, so the null check and the dereference use the same value even if
  // set_plexa_links runs in between.
  return links ? *links : g_standalone;
}

void set_plexa_links(plexa_links* links) {
  g_links.store(links, std::memory_order_release);
}

plexa_links::~plexa_links() = default;

}  // namespace engine
