// The app key store reads service.ini until it finds a value, then keeps it.
#include "stat/app_key_store.h"

#include <gtest/gtest.h>

#include "stat/stat_test_util.h"

namespace stat_service {

namespace {

TEST(StatAppKeyStore, ReadsUntilFoundThenKeeps) {
  stat_test::test_service_ini ini(/*with_keys=*/false);
  AppKeyStore store;
  EXPECT_EQ(store.Get(0), "");
  EXPECT_EQ(store.Get(1), "");
  // Configured after the first empty read: found by the next request.
  ini.write("[stat]\napp_key=key-1\napp_secret=secret-1\n");
  EXPECT_EQ(store.Get(0), "key-1");
  EXPECT_EQ(store.Get(1), "secret-1");
  // Once found, kept.
  ini.write("[stat]\napp_key=key-2\napp_secret=secret-2\n");
  EXPECT_EQ(store.Get(0), "key-1");
  EXPECT_EQ(store.Get(1), "secret-1");
  EXPECT_EQ(store.Get(2), "");
  EXPECT_EQ(store.Get(-1), "");
}

}  // namespace

}  // namespace stat_service
