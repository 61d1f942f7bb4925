// Seams that wait for the space-limited caches of opened cloud files and of
// deleted files (their size accounting, clearing and stop). Each method logs
// once, then gives its interface's neutral answer.
#include "engine/assembly/engine_dispatcher_links.h"
#include "engine/assembly/engine_plexa_links.h"
#include "engine/assembly/not_joined/not_joined.h"

namespace engine {

namespace {
constexpr char kModule[] = "caches";
}  // namespace

void engine_dispatcher_links::stop_caches() {
  not_joined(kModule, "dispatcher_links::stop_caches");
  dispatcher_links::stop_caches();
}

bool engine_plexa_links::deleted_cache_clearing() {
  not_joined(kModule, "plexa_links::deleted_cache_clearing");
  return plexa_links::deleted_cache_clearing();
}

int64_t engine_plexa_links::deleted_cache_size() {
  not_joined(kModule, "plexa_links::deleted_cache_size");
  return plexa_links::deleted_cache_size();
}

int64_t engine_plexa_links::cloud_cache_size() {
  not_joined(kModule, "plexa_links::cloud_cache_size");
  return plexa_links::cloud_cache_size();
}

void engine_plexa_links::clear_deleted_cache() {
  not_joined(kModule, "plexa_links::clear_deleted_cache");
  plexa_links::clear_deleted_cache();
}

void engine_plexa_links::clear_cloud_cache() {
  not_joined(kModule, "plexa_links::clear_cloud_cache");
  plexa_links::clear_cloud_cache();
}

}  // namespace engine
