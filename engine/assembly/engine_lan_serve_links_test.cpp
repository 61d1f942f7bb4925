// The block server's requester check as the engine joins it.
#include "engine/assembly/engine_lan_serve_links.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace engine {

namespace {

TEST(EngineLanServeLinks, BothTheAccountAndAHeldNamespaceMustFit) {
  engine_lan_serve_links links([](uint64_t nsid) { return nsid == 3; });
  struct row {
    uint64_t account, user, nsid;
    bool allowed;
  };
  const row rows[] = {
      {0, 0, 3, false},    // not signed in: nobody, not even user 0
      {77, 77, 3, true},   // this account, a namespace held here
      {77, 77, 4, false},  // a namespace not held here
      {77, 78, 3, false},  // another user naming a held namespace
      {77, 0, 3, false},
      {77, 77, 0, true},   // this account's own root, in no namespace map
      {77, 78, 0, false},  // another user naming the root
      {0, 0, 0, false},
  };
  for (const row& r : rows) {
    links.set_user_id(r.account);
    EXPECT_EQ(r.allowed, links.requester_allowed(r.user, r.nsid))
        << r.account << " " << r.user << " " << r.nsid;
  }
}

}  // namespace

}  // namespace engine
