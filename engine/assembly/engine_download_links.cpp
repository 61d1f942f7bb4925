#include "engine/assembly/engine_download_links.h"

#include "engine/assembly/deleted_files_cache.h"

namespace engine {

bool engine_download_links::move_to_cache(const local_path& file,
                                          const std::string& content_id) {
  return deleted_files_cache::move_in(file, content_id);
}

}  // namespace engine
