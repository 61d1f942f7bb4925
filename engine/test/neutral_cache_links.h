// neutral_cache_links: the caches' links with nothing around them: no tip
// is shown, no download is pending. A double derives from it and overrides
// what its test looks at.
#pragma once

#include <cstdint>
#include <string>

#include "engine/caches/file_caches.h"

namespace engine {

namespace engine_test {

class neutral_cache_links : public cache_links {
 public:
  void post_tip(int32_t,
                const std::u16string&,
                const std::u16string&) override {}
  bool downloads_pending() override { return false; }
};

}  // namespace engine_test

}  // namespace engine
