// The process-wide account record and sync file list: what a reader sees
// before any publication, what publishing an empty list does, and that
// changes made through update_account_info on several threads at once all
// survive (a read and a separate publish would lose some).
#include "engine/records/shared_records.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace engine {

namespace {

TEST(SharedRecords, AccountRecord) {
  EXPECT_EQ(get_account_info(), account_record{}) << "before any publication";
  account_record r;
  r.session = "s";
  r.space_value = 5;
  r.texts[3] = "last";
  r.more_values[3] = 9;
  set_account_info(r);
  EXPECT_EQ(get_account_info(), r) << "every field copied";

  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i)
        update_account_info([t](account_record& a) { ++a.values[t % 3]; });
    });
  }
  for (auto& t : threads)
    t.join();
  const account_record after = get_account_info();
  EXPECT_EQ(after.values[0] + after.values[1] + after.values[2],
            uint32_t{kThreads * kEach})
      << "no change lost";
  EXPECT_EQ(after.session, "s") << "fields not changed stay";
  set_account_info(account_record{});
}

TEST(SharedRecords, SyncFileList) {
  sync_file_map files;
  SyncFileDetails d{};
  d.status = 3;
  files[u"/b"] = d;
  files[u"/a"] = d;
  set_sync_file_list(files, u"two");
  sync_file_map got;
  std::u16string text;
  get_sync_file_list(&got, &text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.begin()->first, u"/a") << "ordered by path";
  EXPECT_EQ(text, u"two");

  set_sync_file_list({}, u"none");
  get_sync_file_list(&got, &text);
  EXPECT_TRUE(got.empty()) << "an empty list clears the published one";
  EXPECT_EQ(text, u"none") << "and still replaces the text";
}

}  // namespace

}  // namespace engine
