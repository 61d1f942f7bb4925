/*
 * Checks the icon byte on records built in memory, first through the pure function and then
 * through the dispatcher. A table fixes the byte for pairs of local and cloud states, a second
 * test covers the file bit of a local removal, and the last drives update_icon_state with links
 * that record what is asked and queued. That last test works on the shared dispatcher instance, so
 * it detaches its links before it ends.
 */
#include "engine/dispatcher/overlay_icon_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/test/neutral_dispatcher_links.h"
#include "platform/base/at_exit.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// The path is the same for all records; a test that needs another, such as the empty path below,
// overwrites it after the call.
file_journal_entry entry(uint8_t local_state,
                         uint8_t local_dir,
                         uint8_t updated_state,
                         uint8_t updated_dir) {
  file_journal_entry e;
  e.path = server_path(u"/a/b.txt");
  e.local.state = local_state;
  e.local.dir = local_dir;
  e.updated.state = updated_state;
  e.updated.dir = updated_dir;
  return e;
}

TEST(OverlayIconStateTest, StateByteTable) {
  struct row {
    uint8_t local_state, local_dir, updated_state, updated_dir;
    uint8_t excluded_bits;
    bool excluded;
    int want;
  };
  // Worked row: local state 3 and updated state 5, both files, not excluded, give 0x02 | 0x88 |
  // 0x90 = 0x9A; both halves set the 0x80 bit. Where `excluded` is false, the 0x04 in
  // `excluded_bits` must not show up.
  const row rows[] = {
      // Not excluded.
      {0, 0, 0, 0, 0x04, false, 0x02},
      {0, 1, 0, 1, 0x04, false, 0x00},
      {2, 0, 0, 0, 0x04, false, 0x0A},
      {3, 0, 0, 0, 0x04, false, 0x8A},
      {6, 0, 0, 0, 0x04, false, 0x08},  // no pending details: a folder
      {0, 0, 4, 0, 0x04, false, 0x12},
      {0, 0, 6, 0, 0x04, false, 0x12},
      {0, 1, 5, 1, 0x04, false, 0x90},  // a folder: no 0x02
      {3, 0, 5, 0, 0x04, false, 0x9A},
      {2, 0, 6, 0, 0x04, false, 0x1A},
      // The cloud half, new or changed and a folder or unknown, says "no
      // file": no 0x02 even for a local file.
      {0, 0, 4, 255, 0x04, false, 0x10},
      {0, 0, 5, 1, 0x04, false, 0x90},
      {0, 0, 6, 255, 0x04, false, 0x12},  // state 6 does not count there
      // Excluded: the cloud half decides only about 0x02.
      {2, 0, 0, 0, 0x04, true, 0x26},
      {2, 0, 5, 255, 0x04, true, 0x24},
      {6, 0, 0, 0, 0x04, true, 0x24},
      {3, 0, 0, 0, 0x04, true, 0xA6},
      {0, 0, 4, 0, 0x04, true, 0x06},
      {0, 1, 0, 1, 0x24, true, 0x24},
      {0, 1, 0, 1, 0x44, true, 0x44},
  };
  for (const row& r : rows) {
    const file_journal_entry e =
        entry(r.local_state, r.local_dir, r.updated_state, r.updated_dir);
    EXPECT_EQ(overlay_icon_state(e, r.excluded_bits, r.excluded), r.want)
        << int(r.local_state) << "/" << int(r.local_dir) << " "
        << int(r.updated_state) << "/" << int(r.updated_dir) << " "
        << r.excluded;
  }
}

TEST(OverlayIconStateTest, LocalRemovalReadsTheFolderByteOfItsDetails) {
  file_journal_entry e = entry(6, 255, 0, 255);
  // Only the details change between the two expectations: a second argument of 1 reads as a
  // folder, 0 as a file, which adds 0x02.
  ASSERT_TRUE(
      build_pending_details("folder", 1, &e.local.pending_details, nullptr, 0));
  EXPECT_EQ(overlay_icon_state(e, 0x04, false), 0x08);
  ASSERT_TRUE(build_pending_details(std::string(20, 'h'), 0,
                                    &e.local.pending_details, nullptr, 0));
  EXPECT_EQ(overlay_icon_state(e, 0x04, false), 0x0A);
}

// Logs both link calls in one list, so the test sees their order as well as their arguments: the
// exclusion question comes before the queued state.
class recording_icon_links : public engine_test::neutral_dispatcher_links {
 public:
  bool excluded_by_selective_sync(const server_path& path,
                                  bool is_dir) override {
    calls.push_back("excluded? " + platform::utf16_to_utf8(path.str()) +
                    (is_dir ? " dir" : " file"));
    return exclude;
  }
  void queue_icon_state(const server_path& path, uint8_t state) override {
    calls.push_back("queue " + platform::utf16_to_utf8(path.str()) + " " +
                    std::to_string(state));
  }
  bool exclude = false;
  std::vector<std::string> calls;
};

TEST(OverlayIconStateTest, DispatcherQueuesTheStateOfARecord) {
  platform::at_exit_list exits;
  recording_icon_links links;
  sync_dispatcher* d = sync_dispatcher::GetInstance();
  d->set_links(&links);

  d->update_icon_state(entry(3, 0, 0, 0), 0x04);
  // The folder test of selective sync: the local byte, else the cloud's.
  d->update_icon_state(entry(0, 255, 5, 1), 0x04);
  links.exclude = true;
  // Here the caller's bits count: 0x02 | 0x20 | 0x24 = 0x26, 38 in the log.
  d->update_icon_state(entry(2, 0, 0, 0), 0x24);
  // A record without a path must leave no trace in the log: no question, no queued state.
  file_journal_entry nameless = entry(2, 0, 0, 0);
  nameless.path = server_path();
  d->update_icon_state(nameless, 0x04);

  EXPECT_EQ(links.calls, (std::vector<std::string>{
                             "excluded? /a/b.txt file",
                             "queue /a/b.txt 138",  // 0x8A
                             "excluded? /a/b.txt dir",
                             "queue /a/b.txt 144",  // 0x90
                             "excluded? /a/b.txt file",
                             "queue /a/b.txt 38",  // 0x26
                         }));
  // The dispatcher was given the address of a local object. EXPECT_EQ does not stop the test, so
  // this runs even after a mismatch.
  d->set_links(nullptr);
}

}  // namespace

}  // namespace engine
