// search_cache_finder: where a served cache finds its file. Only a content
// id this machine found for another machine's search in the last ten
// minutes (the LAN search cache) can be served; the hit gives the local
// path and size. The search cache keeps no block list, so a served cache
// made from a hit has none: its block requests get no reply and the peer
// asks for byte ranges of the file instead.
//
// Thread-safety: frame thread only (the search cache's thread).
#pragma once

#include <string>

#include "engine/block_cache/local_cache_manager.h"

namespace engine {

class lan_sync_search_cache;

class search_cache_finder : public served_file_finder {
 public:
  // `cache` is not owned; null: the process's search cache.
  explicit search_cache_finder(lan_sync_search_cache* cache = nullptr)
      : cache_(cache) {}

  bool find_hit(const std::string& content_id, served_file_hit* hit) override;

 private:
  lan_sync_search_cache* const cache_;
};

}  // namespace engine
