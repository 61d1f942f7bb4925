// neutral_lan_sync_links: the LAN manager's links with nothing around them:
// nothing is posted (the task, the results and the hit are dropped), the
// bound port is not kept, no file is found. A test double derives from it
// and overrides what its test looks at.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/lan/lan_sync_links.h"

namespace engine {

namespace engine_test {

class neutral_lan_sync_links : public lan_sync_links {
 public:
  bool post_to_sync(std::function<void()>) override { return false; }
  bool post_results(const lan_search_done&,
                    std::unique_ptr<lan_search_results>) override {
    return false;
  }
  void post_search_hit(std::unique_ptr<lan_search_hit>) override {}
  void post_bind_port(uint16_t) override {}
  bool find_file(const std::string&,
                 uint64_t,
                 std::u16string*,
                 uint64_t*) override {
    return false;
  }
};

}  // namespace engine_test

}  // namespace engine
