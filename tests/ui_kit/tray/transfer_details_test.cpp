// The transfer details window: the rows' cells, formats and orders as
// tables, the history record's bytes laid out by hand, the column header
// under real mouse events, and the window itself against a recording
// engine on the manual clock: the 250 ms refresh, the history request and
// its late answer, clearing, the status bar's modes, and the placement and
// sort kept between runs. Screenshots of both tabs, the status bar's
// modes, the clear confirmation and the empty lists.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <tuple>
#include <map>

#include "client/common/locale_pack.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/finder/finder_shell.h"
#include "client/prefs/pref_service.h"
#include "client/qui/views/detail_list/detail_list_item.h"
#include "client/qui/views/detail_list/detail_list_statusbar.h"
#include "client/qui/views/detail_list/sync_details_list_panel.h"
#include "client/qui/views/detail_list/sync_history_list_item.h"
#include "client/qui/views/kit.h"
#include "client/qui/views/message_box.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"
#include "tests/ui_kit/tray/tray_test_util.h"

namespace {

using Strings = std::vector<std::string>;
using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// Builds the cells through the same function the window's list uses for its data, so the tests
// below compare real cell texts. The indexes used throughout are 0 status, 1 path, 2 size, 3
// percent and 4 speed or status key.
qui::LvItem TransferRow(int status, const std::u16string& path,
                        int64_t size, double percent, int64_t speed) {
  qui::LvItem item;
  BuildTransferRowCells(status, path, size, percent, speed, &item.sub_items);
  return item;
}

// The history list's columns differ from the transfers list's: 0 type, 1 path, 2 time, 3 size and
// 4 the link flag, "1" or "0". Only the path keeps its index, which is what lets one helper read
// the paths of both lists.
qui::LvItem HistoryRow(int type, const std::u16string& path, int64_t time,
                       int64_t size) {
  qui::LvItem item;
  BuildHistoryRowCells(type, path, time, size, false, &item.sub_items);
  return item;
}

TEST(TransferRows, CellsFormatsAndFill) {
  // Column 4: the speed while transferring (0, 7), else the status's key.
  const struct {
    int status;
    int64_t speed;
    // The cell holds a number to sort by, not the text shown. Status 1 gives -7 even with a speed
    // of 5000, because a status that is not transferring ignores its speed, and a negative key
    // falls below real speeds. A status outside the table, such as 42 or -1, gives 0 and the text
    // 10027.
    int64_t column4;
    int text_id;
  } statuses[] = {{0, 5000, 5000, 10170}, {7, 300, 300, 10175},
                  {1, 5000, -7, 10171},   {3, 0, -11, 10173},
                  {8, 9, -1, 14801},      {13, 9, -5, 14800},
                  {6, 9, -9, 10179},      {42, 9, 0, 10027},
                  {-1, 9, 0, 10027}};
  for (const auto& c : statuses) {
    const qui::LvItem row = TransferRow(c.status, u"/a", 1, 0, c.speed);
    // An assertion that ends the test, since the lines below index up to cell 4.
    ASSERT_EQ(row.sub_items.size(), 5u);
    EXPECT_EQ(row.sub_items[4].data_, utf8_to_utf16(std::to_string(c.column4)))
        << c.status;
    EXPECT_EQ(TransferStatusTextId(c.status), c.text_id) << c.status;
    EXPECT_EQ(row.sub_items[1].type, 1);
    EXPECT_EQ(row.sub_items[3].type, 2);
  }
  // One decimal is shown below 100 of a unit and none from there on. The choice is made before
  // rounding: 99 * 1024 + 1000 bytes is 99.98 KB, still under 100, so it prints as "100.0 KB"
  // while 150 KB has no decimal. PB is the last unit, so 2048 PB is not carried further.
  const struct {
    int64_t bytes;
    const char16_t* text;
  } sizes[] = {{0, u"0 B"},          {1023, u"1023 B"},
               {1024, u"1.0 KB"},    {1536, u"1.5 KB"},
               {150 * 1024, u"150 KB"}, {99 * 1024 + 1000, u"100.0 KB"},
               {5LL << 30, u"5.0 GB"},  {3LL << 50, u"3.0 PB"},
               {2048LL << 50, u"2048 PB"}};
  for (const auto& c : sizes)
    EXPECT_EQ(FormatTransferSize(c.bytes), c.text) << c.bytes;
  // The full bar is 71 pixels and the fill is cut down, not rounded: 50 percent is 35.5 and gives
  // 35, 99.99 gives 70. A started transfer shows at least 4 pixels, so 0.5 and 3.9 percent look
  // alike, while exactly 0 stays empty.
  const struct {
    double percent;
    int fill;
    const char16_t* text;
  } bars[] = {{0, 0, u"0.00%"},   {0.5, 4, u"0.50%"},   {3.9, 4, u"3.90%"},
              {50, 35, u"50.00%"}, {99.99, 70, u"99.99%"}, {100, 71, u"100.00%"}};
  for (const auto& c : bars) {
    EXPECT_EQ(ProgressFillWidth(c.percent), c.fill) << c.percent;
    EXPECT_EQ(FormatPercent(c.percent), c.text) << c.percent;
  }
}

TEST(TransferRows, ComparatorTable) {
  // Whether b sorts before pivot a.
  const qui::LvItem up_fast = TransferRow(7, u"u1", 10, 1, 900);
  const qui::LvItem up_wait = TransferRow(11, u"u2", 10, 1, 0);  // -10
  const qui::LvItem down_fast = TransferRow(0, u"d1", 10, 1, 500);
  const qui::LvItem down_wait = TransferRow(3, u"d2", 10, 1, 0);  // -11
  const qui::LvItem down_check = TransferRow(2, u"d3", 10, 1, 0);  // -3
  const qui::LvItem name2 = TransferRow(0, u"file2", 20, 10.0, 7);
  // The percent differs from file2's by far less than a billionth, so the case on column 3 has to
  // fall through to the path, where natural order puts file2 before file10.
  const qui::LvItem name10 = TransferRow(0, u"file10", 20, 10.0 + 1e-12, 7);
  const qui::LvItem big = TransferRow(0, u"file3", 30, 55.5, 8);
  // Direction 1 is ascending and 2 descending. On column 0 the direction turns uploads against
  // downloads and one waiting key against another, but an active transfer stays ahead of a waiting
  // one both ways. Ties on size and percent go to the path, which follows the direction too.
  const struct {
    const char* name;
    int column;
    const qui::LvItem* a;
    const qui::LvItem* b;
    int direction;
    bool b_first;
  } cases[] = {
      {"upload before download ascending", 0, &down_fast, &up_wait, 1, true},
      {"download before upload descending", 0, &up_wait, &down_fast, 2, true},
      {"download after upload ascending", 0, &up_fast, &down_fast, 1, false},
      {"active before waiting ascending", 0, &down_wait, &down_fast, 1, true},
      {"active before waiting descending", 0, &down_wait, &down_fast, 2, true},
      {"waiting after active descending", 0, &down_fast, &down_wait, 2, false},
      {"keys ascending", 0, &down_check, &down_wait, 1, true},
      {"keys descending", 0, &down_wait, &down_check, 2, true},
      {"natural names ascending", 1, &name10, &name2, 1, true},
      {"natural names descending", 1, &name2, &name10, 2, true},
      {"size ascending", 2, &big, &name2, 1, true},
      {"size tie by path ascending", 2, &name10, &name2, 1, true},
      {"size tie by path descending", 2, &name2, &name10, 2, true},
      {"percent within 1e-9 by path", 3, &name10, &name2, 1, true},
      {"percent by value descending", 3, &name2, &big, 2, true},
      {"speed descending", 4, &down_fast, &up_fast, 2, true},
      {"speed keys sort below speeds", 4, &down_wait, &up_wait, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TransferRowPrecedes(c.column, *c.a, *c.b, c.direction),
              c.b_first)
        << c.name;
  }
}

// The sort needs a strict weak order on every column: rows whose percents
// are each within a billionth of the next but not of the one after, paths
// in the other order, values that are no number, and ties.
TEST(TransferRows, EveryColumnIsAStrictWeakOrder) {
  // The first three rows form a trap. Their percents lie 6e-10 apart, so neighbours count as equal
  // under a plain 1e-9 tolerance and the path puts p1 before p2 before p3. The ends are 1.2e-9
  // apart, so by value p3 comes before p1. A comparator that only tested the difference would go
  // round in a circle.
  std::vector<qui::LvItem> rows = {
      TransferRow(0, u"p3", 10, 10.0, 5),
      TransferRow(0, u"p2", 10, 10.0 + 6e-10, 5),
      TransferRow(0, u"p1", 10, 10.0 + 1.2e-9, 5),
      TransferRow(7, u"p4", 30, 100.0, 0),
      TransferRow(3, u"p5", 20, 0.0, 900),
  };
  rows.push_back(TransferRow(2, u"p6", 20, 0.0, 900));
  // Overwrites the percent cell with a text that may parse to NaN. NaN compares false with each
  // number, so a naive comparator would call it equal to both 10 and 100, which are not equal to
  // each other.
  rows.back().sub_items[3].data_ = u"nan";
  for (int column = 0; column <= 4; ++column) {
    for (int direction = 1; direction <= 2; ++direction) {
      // The function takes the pivot first, so this is true when row y goes before row x. That is
      // the reverse of the wanted order, but the reverse of a strict weak order is one as well, so
      // the checks below hold for either reading.
      auto less = [&](size_t x, size_t y) {
        return TransferRowPrecedes(column, rows[x], rows[y], direction);
      };
      const size_t n = rows.size();
      for (size_t x = 0; x < n; ++x) {
        // No row may come before itself; a comparator that used "less or equal" on ties would fail
        // here.
        EXPECT_FALSE(less(x, x)) << column << " " << x;
        for (size_t y = 0; y < n; ++y) {
          for (size_t z = 0; z < n; ++z) {
            // Transitivity: with x related to y and y to z, x must be related to z. All 216
            // triples of the six rows are tried for each column and direction.
            if (less(x, y) && less(y, z)) {
              EXPECT_TRUE(less(x, z))
                  << "column " << column << " direction " << direction
                  << ": " << x << " " << y << " " << z;
            }
            // Being tied must be transitive as well. This is the part that tolerances and NaN
            // break most easily, even where the strict comparisons look right.
            const bool xy = !less(x, y) && !less(y, x);
            const bool yz = !less(y, z) && !less(z, y);
            if (xy && yz) {
              EXPECT_TRUE(!less(x, z) && !less(z, x))
                  << "column " << column << " ties " << x << " " << z;
            }
          }
        }
      }
    }
  }
}

// 2013-04-03 01:05:07 UTC in microseconds since 1601.
constexpr int64_t kApril3Utc = (1364951107LL + 11644473600LL) * 1000000;

TEST(HistoryRows, CellsTimesSizesAndOrder) {
  // The clock's last argument puts the local zone 8 hours ahead of UTC, so 01:05:07 UTC is
  // expected as 09:05:07 whatever zone the test machine is set to.
  platform::manual_clock clock(0, platform::manual_clock::kDefaultWallTimeUs,
                               8 * 3600);
  platform::set_current_clock_for_testing(&clock);
  EXPECT_EQ(FormatHistoryTime(kApril3Utc), u"2013年4月3日 09:05:07");
  EXPECT_EQ(FormatHistoryTime(kApril3Utc + 3LL * 3600 * 1000000 + 55 * 1000000),
            u"2013年4月3日 12:06:02");
  // Zero stands for no time at all, not for the first moment of 1601.
  EXPECT_EQ(FormatHistoryTime(0), u"");
  // Stored times no calendar of the window holds show none.
  for (const int64_t outside :
       {int64_t{-1}, std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(),
        int64_t{(253402300800LL + 11644473600LL) * 1000000}}) {
    EXPECT_EQ(FormatHistoryTime(outside), u"") << outside;
  }
  // The last microsecond of 9999 in UTC, 8 hours on: a year of five digits.
  EXPECT_EQ(FormatHistoryTime((253402300800LL + 11644473600LL) * 1000000 - 1),
            u"10000年1月1日 07:59:59");
  // Other languages take their locale's form; Chinese keeps its own.
  const char* source = std::getenv("ZEMBRA_SOURCE_DIR");
  // Without the environment variable the locale packs are looked for below the working directory,
  // so the test then has to be started from the source root.
  const std::string locales = std::string(source ? source : ".") + "/locales";
  ASSERT_TRUE(LoadLocalePack(locales, "en-US"));
  EXPECT_EQ(FormatHistoryTime(kApril3Utc), u"4/3/13 9:05:07 AM");
  ASSERT_TRUE(LoadLocalePack(locales, "zh-TW"));
  EXPECT_EQ(FormatHistoryTime(kApril3Utc), u"2013年4月3日 09:05:07");
  // The locale pack and the clock are global to the process. Both go back to their defaults here,
  // the clock before the local object it points to is destroyed.
  ResetLocalePackForTesting();
  platform::set_current_clock_for_testing(nullptr);

  // A size of -1 means there is none to show and prints as a dash. Type 6 is the only one here
  // without a link. The unknown type 9 keeps its link and its size and merely has no icon.
  const struct {
    int type;
    int64_t size;
    const char* link;
    const char16_t* size_text;
    int icon;
  } rows[] = {{2, 1536, "1", u"1.5 KB", 40100},
              {4, -1, "1", u"—", 40101},  // a folder
              {6, -1, "0", u"—", 40102},
              {9, 10, "1", u"10 B", 0}};
  for (const auto& r : rows) {
    const qui::LvItem item = HistoryRow(r.type, u"/p", 1, r.size);
    ASSERT_EQ(item.sub_items.size(), 6u);
    EXPECT_EQ(utf16_to_utf8(item.sub_items[4].data_), r.link) << r.type;
    EXPECT_EQ(FormatHistorySize(r.size), r.size_text) << r.type;
    EXPECT_EQ(HistoryTypeIcon(r.type), r.icon) << r.type;
  }

  const qui::LvItem old_up = HistoryRow(2, u"b", 100, 10);
  const qui::LvItem new_up = HistoryRow(2, u"a", 200, 5);
  const qui::LvItem deleted = HistoryRow(6, u"c", 50, -1);
  // Rows equal in type or link are ordered newest first in both directions. The time only breaks
  // ties: in "no link first ascending" the deletion goes first although its time, 50, is older
  // than 100. For the path column the function reports that it decided nothing, and the caller has
  // to order the rows itself.
  const struct {
    const char* name;
    int column;
    const qui::LvItem* a;
    const qui::LvItem* b;
    int direction;
    bool decided;
    bool b_first;
  } cases[] = {
      {"type tie newest first ascending", 0, &old_up, &new_up, 1, true, true},
      {"type tie newest first descending", 0, &old_up, &new_up, 2, true, true},
      {"type tie older later", 0, &new_up, &old_up, 2, true, false},
      {"type by value", 0, &deleted, &old_up, 1, true, true},
      {"link tie newest first", 4, &old_up, &new_up, 2, true, true},
      {"no link first ascending", 4, &old_up, &deleted, 1, true, true},
      {"time descending", 2, &old_up, &new_up, 2, true, true},
      {"size ascending", 3, &old_up, &new_up, 1, true, true},
      {"size alone, no time rule", 3, &new_up, &old_up, 1, true, false},
      {"path left to the list", 1, &old_up, &new_up, 1, false, false},
  };
  for (const auto& c : cases) {
    bool decided = false;
    EXPECT_EQ(HistoryRowPrecedes(c.column, *c.a, *c.b, c.direction, &decided),
              c.b_first)
        << c.name;
    EXPECT_EQ(decided, c.decided) << c.name;
  }
}

// The record the engine writes, laid out byte by byte.
TEST(HistoryRecord, LayoutWrittenByHand) {
  // The fields add up to 683 bytes without padding: 300 UTF-16 units of path, 40 bytes of text,
  // two single bytes, five 8-byte numbers and one last byte. The array starts zeroed, which also
  // supplies the zero that ends the path.
  unsigned char bytes[683] = {};
  const char16_t path[] = u"/home/ann/Zembra/a.txt";
  // Stops before the literal's own terminator and writes each unit low byte first.
  for (size_t i = 0; i + 1 < std::size(path); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(path[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(path[i] >> 8);
  }
  std::memcpy(bytes + 600, "0123456789abcdef0123456789abcdef01234567", 40);
  bytes[640] = 1;  // is_dir
  bytes[641] = 4;  // op_type
  // Writes the lowest byte first. The value 0x0102030405060708 puts 08 at offset 658 and 01 at
  // 665, so a swapped byte order or a field shifted by one byte would show up in file_size.
  auto put64 = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i)
      bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put64(642, static_cast<uint64_t>(kApril3Utc));
  put64(650, 77);
  put64(658, 0x0102030405060708ULL);
  put64(666, 1);
  put64(674, 2);
  bytes[682] = 1;
  tagOPERATRION_HISTORY record;
  // Guards the two-way use of the array: if a field were added or the packing lost, the copies
  // below would no longer match the record, so the build stops instead.
  static_assert(sizeof record == sizeof bytes);
  std::memcpy(&record, bytes, sizeof bytes);
  EXPECT_EQ(HistoryRecordPath(record), u"/home/ann/Zembra/a.txt");
  // Read by value: the packed fields are not aligned.
  const int is_dir = record.is_dir, op_type = record.op_type;
  const int64_t op_time = record.op_time, nsid = record.nsid;
  const int64_t file_size = record.file_size, ctime = record.ctime;
  const int is_local = record.is_local_path;
  EXPECT_EQ(is_dir, 1);
  EXPECT_EQ(op_type, 4);
  EXPECT_EQ(op_time, kApril3Utc);
  EXPECT_EQ(nsid, 77);
  EXPECT_EQ(file_size, 0x0102030405060708LL);
  EXPECT_EQ(ctime, 2);
  EXPECT_EQ(is_local, 1);
  // A path field without a zero is cut at the field's end, never read past.
  for (size_t i = 0; i < 300; ++i) {
    bytes[2 * i] = 'x';
    bytes[2 * i + 1] = 0;
  }
  std::memcpy(&record, bytes, sizeof bytes);
  // The bytes right after the path field are the digits copied to offset 600. A reader that went
  // on looking for a zero would return more than 300 units, with those digits read as characters.
  EXPECT_EQ(HistoryRecordPath(record), std::u16string(300, u'x'));
  // An empty path stays empty.
  bytes[0] = bytes[1] = 0;
  std::memcpy(&record, bytes, sizeof bytes);
  EXPECT_EQ(HistoryRecordPath(record), u"");
}

TEST(TransferStatusText, ParsesOrEmpties) {
  // The file count is the sum of both counts, 2 + 3 = 5 in the first case. Missing members give
  // empty texts and zero, as do broken JSON and an array in place of an object. A negative count
  // is taken as 0, and two counts of 2147483647 stop at that number instead of overflowing.
  const struct {
    const char16_t* json;
    const char16_t* up;
    const char16_t* dl;
    const char16_t* left;
    int files;
  } cases[] = {
      {uR"({"up_speed":"2 KB/s","up_count":2,"dl_speed":"9 KB/s",)"
       uR"("dl_count":3,"sync_time_remaining":"5 秒"})",
       u"2 KB/s", u"9 KB/s", u"5 秒", 5},
      {uR"({"dl_count":4})", u"", u"", u"", 4},
      {u"{not json", u"", u"", u"", 0},
      {uR"(["a"])", u"", u"", u"", 0},
      {u"", u"", u"", u"", 0},
      // Counts a file list cannot have: none below zero, the sum bounded.
      {uR"({"up_count":2147483647,"dl_count":2147483647})", u"", u"", u"",
       2147483647},
      {uR"({"up_count":-2147483648,"dl_count":3})", u"", u"", u"", 3},
  };
  for (const auto& c : cases) {
    const TransferStatusTexts t = ParseTransferStatus(c.json);
    EXPECT_EQ(t.up_speed, c.up) << utf16_to_utf8(c.json);
    EXPECT_EQ(t.dl_speed, c.dl) << utf16_to_utf8(c.json);
    EXPECT_EQ(t.time_remaining, c.left) << utf16_to_utf8(c.json);
    EXPECT_EQ(t.file_count, c.files) << utf16_to_utf8(c.json);
  }
  // The arguments are the total, the part done and whether to cut to a whole percent: 1 of 3 gives
  // 33 or 33.33. An empty or negative total gives 0, and more done than the total stops at 100.
  EXPECT_EQ(TransferPercent(0, 10, false), 0);
  EXPECT_EQ(TransferPercent(3, 1, true), 33);
  EXPECT_NEAR(TransferPercent(3, 1, false), 33.333333, 1e-5);
  EXPECT_EQ(TransferPercent(3, 4, false), 100);
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Totals near the 64-bit limit catch two shortcuts. Multiplying the part by 100 first would
  // overflow, and dividing as doubles would round kMax - 1 over kMax up to exactly 1, giving 100
  // for a transfer that is not finished.
  EXPECT_EQ(TransferPercent(kMax, kMax / 2, true), 49);
  EXPECT_EQ(TransferPercent(kMax, kMax - 1, true), 99);
  EXPECT_EQ(TransferPercent(kMax, kMax, true), 100);
  EXPECT_EQ(TransferPercent(-10, 5, false), 0);
  EXPECT_EQ(TransferPercent(10, -5, false), 0);
  EXPECT_EQ(TransferPercent(std::numeric_limits<int64_t>::min(), -1, true), 0);
}

// ---- The window against a recording engine ----

class DetailsEngine : public client_test::RecordingEngine {
 public:
  struct File {
    int status;
    int64_t total, done, speed;
  };
  // Being a map, it hands the files out in path order, which the refresh test relies on for the
  // first, unsorted fill.
  std::map<std::u16string, File> files;
  std::u16string status_json;
  HRESULT list_result = S_OK;
  // Points into a buffer the handler owns and frees once the answer is announced, so WriteHistory
  // has to run before OnOperationHistoryReady.
  tagOPERATRION_HISTORY_SET* history_set = nullptr;
  int history_requests = 0;
  int clears = 0;

  HRESULT GetSyncFileList(const sync_file_list** list, BSTR* text) override {
    // Returns before either output is touched, so a caller may look at the list and the text only
    // after S_OK.
    if (list_result != S_OK)
      return list_result;
    // The list handed out borrows this vector. A caller's view from an earlier call is therefore
    // stale as soon as the next one begins.
    details_.clear();
    for (const auto& [path, f] : files) {
      SyncFileDetails d{};
      d.status = f.status;
      // The record was zeroed above and at most 255 units are copied, so a shorter path is
      // followed by zeros.
      std::copy_n(path.begin(), std::min<size_t>(path.size(), 255), d.path);
      d.total_size = f.total;
      d.transferred_size = f.done;
      d.speed = f.speed;
      details_.push_back(d);
    }
    // Taken only after the loop, because growing the vector can move its storage and leave an
    // earlier pointer dangling.
    view_.count = static_cast<uint32_t>(details_.size());
    view_.items = details_.data();
    *list = &view_;
    *text = SysAllocStringLen(status_json.data(),
                              static_cast<uint32_t>(status_json.size()));
    return S_OK;
  }
  HRESULT GetOperatrionHistory(tagOPERATRION_HISTORY_SET* set) override {
    ++history_requests;
    // Answers at once but writes nothing, which gives the tests a request that stays pending for
    // as long as they need.
    history_set = set;
    return S_OK;
  }
  HRESULT ClearOperationHistory() override {
    ++clears;
    return S_OK;
  }
  // Writes records as the engine's history thread does.
  void WriteHistory(const std::vector<std::tuple<int, std::u16string, int64_t,
                                                 int64_t, bool>>& rows) {
    // A fatal assertion leaves only this function, and needs it to return void. The calling test
    // goes on and fails at its later checks.
    ASSERT_NE(history_set, nullptr);
    history_set->count = 0;
    for (const auto& [type, path, time, size, dir] : rows) {
      tagOPERATRION_HISTORY& r = history_set->items[history_set->count++];
      // Clears what an earlier use of the slot may have left. The path is the record's first field
      // and at most 299 of its 300 units are copied, so a zero always remains at its end.
      std::memset(&r, 0, sizeof r);
      std::memcpy(reinterpret_cast<char*>(&r), path.data(),
                  std::min<size_t>(path.size(), 299) * sizeof(char16_t));
      r.op_type = static_cast<uint8_t>(type);
      r.op_time = time;
      r.file_size = size;
      r.is_dir = dir ? 1 : 0;
      r.is_local_path = 1;
    }
  }

 private:
  std::vector<SyncFileDetails> details_;
  sync_file_list view_{};
};

// Puts itself in place of the process-wide service and lends the recording engine to the base
// class. The destructor takes both back before the engine member is released, so neither is left
// pointing at a dead object.
class DetailsService : public DownloadService {
 public:
  DetailsService() : engine(platform::make_com_object<DetailsEngine>()) {
    DownloadService::SetInstanceForTesting(this);
    plexa2_ = engine.get();
  }
  ~DetailsService() override {
    plexa2_ = nullptr;
    DownloadService::SetInstanceForTesting(nullptr);
  }
  bool Init() override { return true; }
  bool Uninit() override { return true; }
  platform::com_ptr<DetailsEngine> engine;
};

// Opens the real window on top of the recording engine. Analytics events go to events_ in the
// order they occur, with user fields written as "key=value"; desktop calls and message boxes go to
// desktop_ instead of reaching the system.
class DetailsWindowTest : public tray_test::TrayTest {
 protected:
  DetailsWindowTest() {
    // Hooks are global. The old set is kept so the destructor can restore it, because the new ones
    // capture this fixture and must not outlive it.
    old_hooks_ = qui::GetHooks();
    qui::Hooks hooks = old_hooks_;
    hooks.analytics = [this](const std::string& e) { events_.push_back(e); };
    hooks.analytics_user_fields = [this](const std::string& k,
                                         const std::string& v) {
      events_.push_back(k + "=" + v);
    };
    qui::SetHooks(hooks);
    service_ = std::make_unique<DetailsService>();
    finder_shell::SetDesktopHookForTesting(
        [this](const std::string& line) { desktop_.push_back(line); });
    // Records the box's text and answers OK at once, so no modal box can hold up a test that
    // nobody is watching.
    finder_shell::SetMessageBoxHookForTesting(
        [this](const std::u16string& text, const std::u16string&, unsigned) {
          desktop_.push_back("box " + utf16_to_utf8(text));
          return finder_shell::kIdOk;
        });
  }
  ~DetailsWindowTest() override {
    // The order matters: the window goes first, while its service and hooks still exist, and
    // Settle lets pending work finish. Destroying the service then clears the global instance, so
    // the fixture's previous one can be set only after that.
    SyncDetailsPanelHandler::ResetForTesting();
    Settle();
    finder_shell::SetDesktopHookForTesting(nullptr);
    finder_shell::SetMessageBoxHookForTesting(nullptr);
    service_.reset();
    DownloadService::SetInstanceForTesting(notifying_.get());
    qui::SetHooks(old_hooks_);
  }
  static SyncDetailsPanelHandler* handler() {
    return SyncDetailsPanelHandler::GetInstance();
  }
  DetailsEngine* engine() { return service_->engine.get(); }
  // The window is a new object after each reopening, so a test has to call this again after a
  // close instead of keeping the old pointer.
  SyncDetailsListPanel* panel() {
    return SyncDetailsListPanel::Of(handler()->panel());
  }
  // The transfers list's paths in row order.
  std::vector<std::string> Paths(qui::ListView* list) {
    std::vector<std::string> out;
    for (int r = 0; r < list->GetItemCount(); ++r)
      out.push_back(utf16_to_utf8(list->GetItemByRow(r)->sub_items[1].data_));
    return out;
  }
  template <class Row>
  Row* RowView(qui::ListView* list, int row) {
    // The cast is unchecked: Row must be the class the given list really uses, DetailListItem for
    // transfers and SyncHistoryListItem for history. The row is the position on screen, which
    // changes with the sort.
    return static_cast<Row*>(list->contents()->GetRowView(row));
  }
  void ClickHeader(qui::ListView* list, int x) {
    // The x position alone selects the column. At the default widths, column 0 ends at 60 and
    // column 1 at 305.
    QTest::mouseClick(list->header(), Qt::LeftButton, {}, QPoint(x, 10));
    Settle();
  }
  int Count(const std::string& e) const {
    return static_cast<int>(std::count(events_.begin(), events_.end(), e));
  }

  qui::Hooks old_hooks_;
  std::unique_ptr<DetailsService> service_;
  Strings events_;
  Strings desktop_;
};

TEST_F(DetailsWindowTest, RefreshReconcilesRowsKeepingSelection) {
  ASSERT_TRUE(handler()->ShowPanelWithRetry(true));
  Settle();
  SyncDetailsListPanel* p = panel();
  ASSERT_NE(p, nullptr);
  qui::ListView* list = p->transfer_list();
  EXPECT_EQ(list->GetItemCount(), 0);
  panels_test::Shoot("transfer_details_transfers_empty", p->widget());
  // The values are status, total, done and speed. Rows b and c are transferring, one as a download
  // and one as an upload; a and d wait, so their order comes from their status keys.
  engine()->files = {{u"/s/a.bin", {1, 100, 0, 0}},
                     {u"/s/b.bin", {0, 1000, 500, 2048}},
                     {u"/s/c.bin", {7, 300, 100, 4096}},
                     {u"/s/d.bin", {13, 10, 0, 0}}};
  // The engine's remaining time, in the client's language.
  const std::u16string remaining = panels_test::InLanguage(u"1 分钟", u"1 min");
  engine()->status_json =
      uR"({"up_speed":"4.0 KB/s","up_count":2,"dl_speed":"2.0 KB/s",)"
      uR"("dl_count":2,"sync_time_remaining":")" +
      remaining + u"\"}";
  // Rows that fill an empty list come in path order, unsorted; the next
  // tick sorts by speed, descending: transfers fastest first, then waiting
  // rows by key.
  Advance(250);
  EXPECT_EQ(Paths(list), (Strings{"/s/a.bin", "/s/b.bin", "/s/c.bin",
                                  "/s/d.bin"}));
  // The count comes from the status text, 2 + 2, and not from the rows.
  EXPECT_EQ(p->status_bar()->file_count(), 4);
  EXPECT_EQ(p->status_bar()->upload_speed(), u"4.0 KB/s");
  EXPECT_EQ(p->status_bar()->remaining_time(), remaining);
  // Unchanged values repaint nothing.
  const int repaints = p->status_bar()->repaints();
  Advance(250);
  EXPECT_EQ(p->status_bar()->repaints(), repaints);
  // The sort cells are 4096 for c, 2048 for b, -5 for d and -7 for a, in descending order.
  EXPECT_EQ(Paths(list), (Strings{"/s/c.bin", "/s/b.bin", "/s/d.bin",
                                  "/s/a.bin"}));
  // Row b: the speed; row a (waiting): its status text.
  auto* b = RowView<DetailListItem>(list, 1);
  EXPECT_EQ(b->Column4Text(), u"2.0 KB/s");
  EXPECT_EQ(b->percent(), 50);
  auto* a = RowView<DetailListItem>(list, 3);
  EXPECT_EQ(a->Column4Text(), qui::LocalizedString(10171));
  panels_test::Shoot("transfer_details_transfers", p->widget());
  // Select b with a real click; make it the fastest, drop d, start a.
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(30, 10));
  Settle();
  ASSERT_EQ(b->GetState(), qui::ListViewItem::SELECTED);
  // One tick has to handle a removal, changed values and a status change together. The new speeds
  // are 9000 for b, 4096 for c and 100 for a, which gives the order expected below.
  engine()->files.erase(u"/s/d.bin");
  engine()->files[u"/s/b.bin"] = {0, 1000, 750, 9000};
  engine()->files[u"/s/a.bin"] = {0, 100, 10, 100};
  const int b_updates = b->updates();
  Advance(250);
  EXPECT_EQ(Paths(list), (Strings{"/s/b.bin", "/s/c.bin", "/s/a.bin"}));
  // Updated in place: the same row view, still selected, re-sorted.
  EXPECT_EQ(RowView<DetailListItem>(list, 0), b);
  EXPECT_EQ(b->GetState(), qui::ListViewItem::SELECTED);
  EXPECT_GT(b->updates(), b_updates);
  panels_test::Shoot("transfer_details_transfers_updated", p->widget());
  EXPECT_EQ(b->percent(), 75);
  EXPECT_EQ(RowView<DetailListItem>(list, 2), a);
  EXPECT_EQ(a->Column4Text(), u"100 B/s");
  // A status text that does not parse empties the bar's texts.
  engine()->status_json = u"{oops";
  Advance(250);
  EXPECT_EQ(p->status_bar()->file_count(), 0);
  EXPECT_EQ(p->status_bar()->upload_speed(), u"");
  // The engine not ready: nothing changes.
  engine()->list_result = S_FALSE;
  engine()->files.clear();
  Advance(250);
  EXPECT_EQ(list->GetItemCount(), 3);
  // An empty list empties the window.
  engine()->list_result = S_OK;
  Advance(250);
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(p->status_bar()->LeftText(), qui::LocalizedString(10061));
  // The history tab stops the refresh.
  p->SwitchTab(1);
  EXPECT_FALSE(p->refreshing());
  p->SwitchTab(0);
  EXPECT_TRUE(p->refreshing());
  // The transfers tab is reported when the window opens on it and again on the way back, the
  // history tab once.
  EXPECT_EQ(Count("E1099"), 2);
  EXPECT_EQ(Count("E1100"), 1);
}

TEST_F(DetailsWindowTest, HistoryRequestAnswerActionsAndClear) {
  ASSERT_TRUE(handler()->ShowPanelWithRetry(false));
  Settle();
  SyncDetailsListPanel* p = panel();
  // Opening on the history tab is enough to send the request; no click is needed.
  EXPECT_EQ(engine()->history_requests, 1);
  EXPECT_TRUE(handler()->IsHistoryPending());
  EXPECT_EQ(p->status_bar()->GetShowMode(),
            DetailListStatusbar::SM_SYNC_HISTORY);
  EXPECT_EQ(p->status_bar()->LeftText(), u"");  // loading
  // A second entry while the request is out asks nothing.
  p->SwitchTab(0);
  p->SwitchTab(1);
  EXPECT_EQ(engine()->history_requests, 1);
  // Closed while pending: the late answer fills the reopened window.
  handler()->ClosePanel();
  Settle();
  EXPECT_EQ(handler()->panel(), nullptr);
  // The engine still holds a pointer to this buffer, so it has to outlive the window until the
  // answer arrives.
  EXPECT_TRUE(handler()->HasHistoryBuffer());
  ASSERT_TRUE(handler()->ShowPanelWithRetry(false));
  Settle();
  p = panel();
  EXPECT_EQ(engine()->history_requests, 1);
  // A real file, so the double click below has something to show on the desktop, unlike the
  // upload's path, which does not exist.
  const std::string file = home_.root + "/f.txt";
  std::ofstream(file) << "x";
  engine()->WriteHistory({{2, u"/s/up.txt", kApril3Utc, 1536, false},
                          {6, utf8_to_utf16(file), kApril3Utc + 1, 9, false},
                          {4, u"/s/folder", kApril3Utc + 2, 4096, true}});
  handler()->OnOperationHistoryReady();
  Settle();
  EXPECT_FALSE(handler()->IsHistoryPending());
  // The rows hold their own data by now: the buffer is already gone while the list is read below.
  EXPECT_FALSE(handler()->HasHistoryBuffer());
  qui::ListView* list = p->history_list();
  // By name ascending (the default sort). Where the local file falls among
  // the cloud paths depends on the folder the tests run in.
  Strings by_name{"/s/folder", "/s/up.txt", file};
  std::sort(by_name.begin(), by_name.end());
  EXPECT_EQ(Paths(list), by_name);
  const auto row = [&](const std::string& path) {
    return static_cast<int>(
        std::find(by_name.begin(), by_name.end(), path) - by_name.begin());
  };
  EXPECT_EQ(p->status_bar()->LeftText(),
            qui::LocalizedString(14107) + u"3" + qui::LocalizedString(14108));
  EXPECT_TRUE(p->status_bar()->clear_history()->isEnabled());
  auto* deleted = RowView<SyncHistoryListItem>(list, row(file));
  EXPECT_FALSE(deleted->has_link());
  // The records carry 9 and 4096 bytes, but deletions and folders have no size to show, so both
  // become -1.
  EXPECT_EQ(deleted->size(), -1);
  auto* folder = RowView<SyncHistoryListItem>(list, row("/s/folder"));
  EXPECT_EQ(folder->size(), -1);
  EXPECT_TRUE(folder->has_link());
  panels_test::Shoot("transfer_details_history", p->widget());
  // A double click on the deletion row shows its place all the same.
  events_.clear();
  QTest::mouseDClick(deleted, Qt::LeftButton, {}, QPoint(30, 10));
  Settle();
  // A double click reports two events, while the click on the link further down reports only the
  // first of them.
  EXPECT_EQ(events_, (Strings{"E1104", "E1105"}));
  ASSERT_EQ(desktop_.size(), 1u);
  EXPECT_NE(desktop_[0].find(file), std::string::npos) << desktop_[0];
  // The link of the upload row (a path outside the sync folder that is no
  // longer there): a press and release on it; the file manager says so.
  auto* up = RowView<SyncHistoryListItem>(list, row("/s/up.txt"));
  up->grab();  // paints, placing the link
  // An empty rectangle would send the click below to a point outside the link, so the test stops
  // here instead.
  ASSERT_FALSE(up->link_rect().isEmpty());
  events_.clear();
  QTest::mouseClick(up, Qt::LeftButton, {}, up->link_rect().center());
  Settle();
  EXPECT_EQ(events_, (Strings{"E1104"}));
  ASSERT_EQ(desktop_.size(), 2u);
  EXPECT_EQ(desktop_[1],
            "box " + utf16_to_utf8(panels_test::Shown(17771, u"此文件已被删除或修改")));
  // Clear: Cancel changes nothing, OK empties the list and the engine.
  events_.clear();
  p->AskClearHistory();
  Settle();
  qui::ZembraStyleMessageBox* box = qui::ZembraStyleMessageBox::last_shown();
  ASSERT_NE(box, nullptr);
  panels_test::Shoot("transfer_details_clear_confirmation", box->window());
  QTest::keyClick(box, Qt::Key_Escape);
  Settle();
  EXPECT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(engine()->clears, 0);
  // Calls the confirmation's answer directly with 1, the value for OK, without opening the box a
  // second time.
  p->OnClearHistoryConfirmed(1);
  Settle();
  EXPECT_EQ(events_, (Strings{"E1106"}));
  EXPECT_EQ(list->GetItemCount(), 0);
  EXPECT_EQ(engine()->clears, 1);
  EXPECT_FALSE(p->status_bar()->clear_history()->isEnabled());
  // Clearing empties the list in place and does not ask the engine for the history again.
  EXPECT_EQ(engine()->history_requests, 1);
  panels_test::Shoot("transfer_details_history_empty", p->widget());
}

TEST_F(DetailsWindowTest, FullHistoryTextAndAnswerWithoutWindow) {
  ASSERT_TRUE(handler()->ShowPanelWithRetry(false));
  Settle();
  std::vector<std::tuple<int, std::u16string, int64_t, int64_t, bool>> rows;
  for (int i = 0; i < 2000; ++i)
    rows.emplace_back(4, u"/s/f" + utf8_to_utf16(std::to_string(i)),
                      kApril3Utc + i, i, false);
  engine()->WriteHistory(rows);
  handler()->OnOperationHistoryReady();
  Settle();
  EXPECT_EQ(panel()->history_list()->GetItemCount(), 2000);
  // At 2000 rows the text starts with string 14110, where the three rows of the test above used
  // 14107.
  EXPECT_EQ(panel()->status_bar()->LeftText(),
            qui::LocalizedString(14110) + u"2000" +
                qui::LocalizedString(14108));
  // Plain character order would sort f10, f100 and f1000 right after f1 and put f1006 in row 10.
  EXPECT_EQ(Paths(panel()->history_list())[10], "/s/f10");  // natural order
  panels_test::Shoot("transfer_details_history_full", panel()->widget());
  // A request out when the window closes for good: the answer only frees.
  handler()->ClosePanel();
  // The first answer has already been used up, so this opening sends a new request, which is still
  // out when the window closes.
  ASSERT_TRUE(handler()->ShowPanelWithRetry(false));
  handler()->ClosePanel();
  Settle();
  EXPECT_TRUE(handler()->IsHistoryPending());
  handler()->OnOperationHistoryReady();
  EXPECT_FALSE(handler()->HasHistoryBuffer());
  EXPECT_FALSE(handler()->IsHistoryPending());
}

TEST_F(DetailsWindowTest, HeaderSortsResizesAndReportsViewCodes) {
  ASSERT_TRUE(handler()->ShowPanelWithRetry(true));
  Settle();
  qui::ListView* list = panel()->transfer_list();
  auto sorts = [&] {
    std::vector<int> out;
    for (const auto& c : list->GetColumns())
      out.push_back(c.sort_state);
    return out;
  };
  // Sort states are 0 for none, 1 for ascending and 2 for descending; the list starts with the
  // fastest transfers on top.
  EXPECT_EQ(sorts(), (std::vector<int>{0, 0, 0, 0, 2}));
  events_.clear();
  ClickHeader(list, 100);  // "文件名"
  // The first click on a column sorts ascending, the next one turns it round, and the other
  // columns are cleared each time.
  EXPECT_EQ(sorts(), (std::vector<int>{0, 1, 0, 0, 0}));
  ClickHeader(list, 100);
  EXPECT_EQ(sorts(), (std::vector<int>{0, 2, 0, 0, 0}));
  ClickHeader(list, 30);  // "状态"
  EXPECT_EQ(sorts(), (std::vector<int>{1, 0, 0, 0, 0}));
  EXPECT_EQ(events_, (Strings{"P106=V1019", "E1102", "P106=V1019", "E1102",
                              "P106=V1023", "E1102"}));
  // The other titles: "大小" has a view code, "进度" and "速度" none.
  events_.clear();
  ClickHeader(list, 330);  // "大小"
  ClickHeader(list, 450);  // "进度": no view code
  ClickHeader(list, 560);  // "速度": no view code
  EXPECT_EQ(events_, (Strings{"P106=V1022", "E1102", "E1102", "E1102"}));
  // A grip is 20 pixels centred on the column's right edge (60): a drag
  // from 51 narrows column 0 no further than its minimum.
  qui::ListHeaderView* header = list->header();
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(51, 10));
  QTest::mouseMove(header, QPoint(20, 10));
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(20, 10));
  // The pointer's end position would make the column 20 wide, but 60 is the least it can be.
  EXPECT_EQ(list->GetColumns()[0].width, 60);
  // Column 1's grip (right edge 305) widens it.
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(300, 10));
  QTest::mouseMove(header, QPoint(340, 10));
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(340, 10));
  // The dragged edge moves to the pointer itself, not by the distance moved: 340 less the column's
  // left edge at 60 is 280, where adding 40 to the old width of 245 would give 285.
  EXPECT_EQ(list->GetColumns()[1].width, 280);
  // A drag begun on a title resizes nothing.
  const std::vector<qui::ListColumn> before = list->GetColumns();
  QTest::mousePress(header, Qt::LeftButton, {}, QPoint(150, 10));
  QTest::mouseMove(header, QPoint(400, 10));
  QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(400, 10));
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(list->GetColumns()[i].width, before[i].width) << i;
  // The browser's way to show a sort: one column, the others cleared.
  EXPECT_FALSE(header->SetSortColumn(5, 1));
  EXPECT_TRUE(header->SetSortColumn(3, 2));
  EXPECT_EQ(sorts(), (std::vector<int>{0, 0, 0, 2, 0}));
  // "名称" in another list stores the same code as "文件名".
  events_.clear();
  // The code depends on the title alone, so a bare column without a list is enough to check the
  // titles this window's transfers tab does not have.
  qui::ListColumn name;
  name.title = u"名称";
  qui::ListHeaderView::ReportColumnClick(name);
  name.title = u"时间";
  qui::ListHeaderView::ReportColumnClick(name);
  name.title = u"类型";
  qui::ListHeaderView::ReportColumnClick(name);
  EXPECT_EQ(events_, (Strings{"P106=V1019", "P106=V1020", "P106=V1021"}));
}

TEST_F(DetailsWindowTest, PlacementAndSortKeptBetweenRuns) {
  ASSERT_TRUE(handler()->ShowPanelWithRetry(true));
  Settle();
  SyncDetailsListPanel* p = panel();
  // First start: centred on the primary screen at 640 x 410.
  const QRect screen = qui::PrimaryScreenRect();
  EXPECT_EQ(p->widget()->geometry(),
            QRect(screen.x() + (screen.width() - 640) / 2,
                  screen.y() + (screen.height() - 410) / 2, 640, 410));
  // The history list starts sorted by path, ascending.
  EXPECT_EQ(p->GetHistoryColumns()[1].sort_state, 1);
  EXPECT_EQ(p->GetHistoryColumns()[2].sort_state, 0);
  // A new sort and a move, then a close in the normal state.
  ClickHeader(p->transfer_list(), 330);  // size, ascending
  p->widget()->SetBounds(QRect(100, 120, 700, 450));
  Settle();
  QTest::mouseClick(p->close_button(), Qt::LeftButton);
  Settle();
  EXPECT_EQ(handler()->panel(), nullptr);
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.sortcol"), 2);
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.sort"), 1);
  // The stored window state is 0 for normal, 1 for minimised and 2 for maximised, as the later
  // closes show.
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.window_state"), 0);
  ASSERT_TRUE(handler()->ShowPanelWithRetry(true));
  Settle();
  p = panel();
  EXPECT_EQ(p->widget()->geometry(), QRect(100, 120, 700, 450));
  EXPECT_EQ(p->GetTransferColumns()[2].sort_state, 1);
  EXPECT_EQ(p->GetTransferColumns()[4].sort_state, 0);
  EXPECT_EQ(p->transfer_list()->contents()->sort_column(), 2);
  // Maximised with its own button, closed: reopens maximised.
  events_.clear();
  QTest::mouseClick(p->maximize_button(), Qt::LeftButton);
  Settle();
  EXPECT_TRUE(p->widget()->IsMaximized());
  EXPECT_EQ(events_, (Strings{"E1108"}));
  handler()->ClosePanel();
  Settle();
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.window_state"), 2);
  // The width kept is that of the normal window, 700, so restoring a maximised window after a
  // restart still has a size to go back to.
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.width"), 700);
  ASSERT_TRUE(handler()->ShowPanelWithRetry(true));
  Settle();
  EXPECT_TRUE(panel()->widget()->IsMaximized());
  // Restored, minimised with its own button, closed: reopens restored at
  // the bounds saved by the minimise.
  p = panel();
  // The same button restores a window that is maximised.
  QTest::mouseClick(p->maximize_button(), Qt::LeftButton);
  Settle();
  p->widget()->SetBounds(QRect(200, 150, 660, 420));
  Settle();
  QTest::mouseClick(p->minimize_button(), Qt::LeftButton);
  Settle();
  // Read before the close, which shows that minimising itself saved the bounds.
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.x"), 200);
  handler()->ClosePanel();
  Settle();
  EXPECT_EQ(prefs_->GetInteger("detailslist.window_placement.window_state"), 1);
  ASSERT_TRUE(handler()->ShowPanelWithRetry(true));
  Settle();
  // The saved state is 1, yet the window does not come back minimised, where the user would not
  // see it open.
  EXPECT_FALSE(panel()->widget()->IsMinimized());
  EXPECT_EQ(panel()->widget()->geometry(), QRect(200, 150, 660, 420));
}

}  // namespace
