// Operation items, banners, the marks of uploaded paths and the overlay
// refresh of a batch of journal records.
#include <gtest/gtest.h>

#include "engine/dispatcher/dispatcher_notice_test_util.h"
#include "engine/protocol/cmd_plexa_commit.h"

namespace engine {

namespace {

using namespace notice_test;
using ItemsTest = NoticeFixture;

file_journal_entry record(const char16_t* path,
                          uint8_t local_state,
                          uint8_t local_dir,
                          uint8_t updated_state,
                          uint8_t updated_dir) {
  file_journal_entry e;
  e.path = server_path(path);
  e.local.state = local_state;
  e.local.dir = local_dir;
  e.updated.state = updated_state;
  e.updated.dir = updated_dir;
  return e;
}

TEST_F(ItemsTest, RefreshGivesEveryRecordItsBitsInOneBatch) {
  struct row {
    uint8_t local_state, local_dir, updated_state, updated_dir;
    bool excluded;
    int want;
  };
  const row rows[] = {
      {3, 0, 5, 0, false, 0x9A},  // 0x02 | 0x88 | 0x10 | 0x80
      {3, 0, 5, 0, true, 0x8E},   // 0x02 | 0x04 | 0x88
      {2, 0, 0, 0, true, 0x26},
      {2, 0, 4, 0, true, 0x26},  // no cloud bits while excluded
      {6, 0, 0, 0, true, 0x24},  // a removal without details: a folder
      {0, 1, 0, 1, true, 0x04},  // a folder: no file bit
      {0, 0, 0, 0, false, 0x02},
      {2, 0, 4, 0, false, 0x1A},
      {0, 0, 6, 0, false, 0x12},
      {0, 0, 4, 255, false, 0x10},  // the cloud half is a folder or unknown
      {1, 255, 5, 1, false, 0x90},
  };
  std::vector<file_journal_entry> entries;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const row& r = rows[i];
    const std::u16string path =
        u"/f" + platform::utf8_to_utf16(std::to_string(i));
    entries.push_back(record(path.c_str(), r.local_state, r.local_dir,
                             r.updated_state, r.updated_dir));
    if (r.excluded)
      links_.excluded.insert(path);
  }
  d_->refresh_entry_icons(entries);
  ASSERT_EQ(links_.icon_batches.size(), 1u);
  const auto& batch = links_.icon_batches[0];
  ASSERT_EQ(batch.size(), std::size(rows));
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].first, entries[i].path);
    EXPECT_EQ(batch[i].second, rows[i].want) << "row " << i;
  }
  // None goes one by one; an empty list hands over an empty batch.
  EXPECT_TRUE(links_.icon_states.empty());
  d_->refresh_entry_icons({});
  ASSERT_EQ(links_.icon_batches.size(), 2u);
  EXPECT_TRUE(links_.icon_batches[1].empty());
}

TEST_F(ItemsTest, OperationItemsAreBuiltAgainstTheListedFolder) {
  file_journal_entry a = put(u"/Docs/a", 1, 0);
  a.local.size = 10;
  file_journal_entry b = put(u"/Docs/b", 1, 0);
  b.local.size = 20;

  // No listed folder, then one without a record: an empty reference.
  d_->notify_operation_items({a}, 5);
  links_.listed_folder = server_path(u"/Gone");
  d_->notify_operation_items({b}, 5);
  put(u"/Docs", 1, 1);
  links_.listed_folder = server_path(u"/Docs");
  d_->notify_operation_items({a, b}, 9);
  d_->notify_operation_items({}, 1);

  EXPECT_EQ(links_.item_roots,
            (std::vector<std::string>{"/Docs/a in -", "/Docs/b in -",
                                      "/Docs/a in /Docs", "/Docs/b in /Docs"}));
  EXPECT_EQ(sink_->item_lists,
            (std::vector<std::vector<int64_t>>{{10}, {20}, {10, 20}, {}}));
  EXPECT_EQ(fresh(),
            (std::vector<std::string>{
                "OnOperationItems(ptr, 5)", "OnOperationItems(ptr, 5)",
                "OnOperationItems(ptr, 9)", "OnOperationItems(ptr, 1)"}));
}

TEST_F(ItemsTest, BannersReachTheClientOnlyWhenThereAreAny) {
  d_->notify_banner_info(nullptr);
  // Freed without an event (the sanitizer run would see a leak).
  d_->notify_banner_info(std::make_unique<banner_set>());
  auto two = std::make_unique<banner_set>();
  two->items.resize(2);
  two->items[0].id = 7;
  two->items[1].id = 9;
  d_->notify_banner_info(std::move(two));
  EXPECT_EQ(fresh(), std::vector<std::string>{"OnGetBannerInfo(ptr)"});
  EXPECT_EQ(sink_->banner_lists, (std::vector<std::vector<int64_t>>{{7, 9}}));
}

TEST_F(ItemsTest, UploadedPathsGetTheirMarkAndFreeSpaceIsRefreshed) {
  put(u"/up/a.txt", 2, 0);
  put(u"/up/c.txt", 1, 0);
  d_->account.total_space = 1000;
  d_->account.used_space = 1500;
  commit_item a, missing;
  a.path = "/up/a.txt";
  missing.path = "/up/none.txt";
  d_->mark_uploaded_items({a, missing});
  EXPECT_EQ(d_->free_space, -500);
  d_->account.used_space = 400;
  d_->mark_uploaded_path(server_path(u"/up/c.txt"));
  EXPECT_EQ(d_->free_space, 600);
  d_->mark_uploaded_path(server_path(u"/up/none.txt"));
  d_->mark_uploaded_items({missing});
  // A record the upload queue has just written comes with the notice: its
  // state is the one the record given says (the journal holds another
  // here), and the free space is refreshed as for a path.
  d_->account.used_space = 300;
  d_->mark_uploaded_entry(record(u"/up/c.txt", 2, 0, 0, 0));
  EXPECT_EQ(d_->free_space, 700);
  // Each record's own state (0x0A: a file with a local change; 0x02: a
  // settled file); the extra bits 4 count only for paths kept off the disk.
  EXPECT_EQ(links_.icon_states, (std::vector<std::pair<server_path, uint8_t>>{
                                    {server_path(u"/up/a.txt"), 0x0A},
                                    {server_path(u"/up/c.txt"), 0x02},
                                    {server_path(u"/up/c.txt"), 0x0A}}));
}

}  // namespace

}  // namespace engine
