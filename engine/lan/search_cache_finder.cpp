/*
 * Looks up a content id in the given or the process-wide search cache and fills the caller's hit
 * only when both path and size are usable, otherwise leaving it untouched.
 */
#include "engine/lan/search_cache_finder.h"

#include "engine/lan/lan_sync_search_cache.h"

namespace engine {

bool search_cache_finder::find_hit(const std::string& content_id,
                                   served_file_hit* hit) {
  lan_sync_search_cache* cache =
      cache_ ? cache_ : lan_sync_search_cache::GetInstance();
  std::u16string path;
  uint64_t size = 0;
  if (!hit || !cache->find_hit(content_id, &path, &size) || path.empty() ||
      size == 0)
    return false;
  hit->path = std::move(path);
  hit->size = size;
  hit->blocks.clear();
  return true;
}

}  // namespace engine
