// neutral_cache_links: a cache with no engine around it (before the sync
// folder's caches are joined, in a test of a cache alone): no tip is shown,
// no download is pending.
//
// The one body of these answers: the caches keep one as their standalone
// links (file_caches.cpp), and the engine's test kit hands the class to tests
// (engine/test/neutral_cache_links.h), whose doubles derive from it. The
// engine's links derive from the pure cache_links, never from this class
// (engine/assembly/neutral_links_check.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "engine/caches/file_caches.h"

namespace engine {

class neutral_cache_links : public cache_links {
 public:
  void post_tip(int32_t,
                const std::u16string&,
                const std::u16string&) override {}
  bool downloads_pending() override { return false; }
};

}  // namespace engine
