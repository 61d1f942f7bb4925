// The application keys, read from a service.ini of the test's own.
#include "engine/web/app_key_store.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/base/at_exit.h"
#include "platform/config/service_ini.h"
#include "platform/fs/test_folder_test_util.h"
#include "platform/fs/whole_file.h"

namespace engine {

namespace {

// Each test gets its own service.ini path and a new exit list, so the process-wide store of one
// test does not carry its kept keys into the next.
class AppKeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = (fresh_test_folder() / "service.ini").string();
    platform::set_service_ini_path(ini_);
    exits_.emplace();  // a new store for each test
  }
  void TearDown() override {
    exits_.reset();
    platform::set_service_ini_path(std::string());
  }
  void write(const std::string& text) {
    ASSERT_TRUE(platform::write_file_atomic(ini_, text));
  }

  std::string ini_;
  std::optional<platform::at_exit_list> exits_;
};

// Kinds -1, 4 and 1000 are turned away by the range check before the file matters, so the kind4
// line cannot surface.
TEST_F(AppKeyStore, KindsZeroToThreeEachHaveTheirOwnKey) {
  write(
      "[app_keys]\nkind0=acct_id\nkind1=acct_secret\nkind2=store_key\n"
      "kind3=store_secret\n[other]\nkind4=not_a_key\n");
  const struct {
    int kind;
    const char* key;
  } rows[] = {{0, "acct_id"},      {1, "acct_secret"}, {2, "store_key"},
              {3, "store_secret"}, {-1, ""},           {4, ""},
              {1000, ""}};
  for (const auto& r : rows)
    EXPECT_EQ(get_app_key(r.kind), r.key) << r.kind;
}

TEST_F(AppKeyStore, KeysAreReadOnceAndKept) {
  write("[app_keys]\nkind0=first\nkind2=store\n");
  EXPECT_EQ(get_app_key(0), "first");
  write("[app_keys]\nkind0=second\nkind1=late\nkind2=other\n");
  // Read together with the first: later changes of the file do not count.
  EXPECT_EQ(get_app_key(0), "first");
  EXPECT_EQ(get_app_key(2), "store");
  // The first read found no kind1, but it did find kind0, and one key is enough to stop further
  // reading; "late" is therefore never seen.
  EXPECT_EQ(get_app_key(1), "");
}

// Empty answers leave the store marked as unread, so each call looks at the file again. Once kind3
// turns up the reading stops, and kind0 stays empty.
TEST_F(AppKeyStore, AMissingFileGivesEmptyKeysUntilItAppears) {
  for (int kind = 0; kind < app_key_store::kKinds; ++kind)
    EXPECT_EQ(get_app_key(kind), "") << kind;
  write("[app_keys]\nkind3=now_here\n");
  EXPECT_EQ(get_app_key(3), "now_here");
  EXPECT_EQ(get_app_key(0), "");
}

TEST_F(AppKeyStore, TheShippedFileHoldsAllFourKeys) {
  // Replaces the path from SetUp before the first key is asked for; after a successful read a new
  // path would change nothing.
  platform::set_service_ini_path(std::string(std::getenv("ZEMBRA_BIN_DIR")) +
                                 "/service.ini");
  for (int kind = 0; kind < app_key_store::kKinds; ++kind)
    EXPECT_FALSE(get_app_key(kind).empty()) << kind;
}

}  // namespace

}  // namespace engine
