// The task's records: parameters with their settings, file information,
// status, source settings and the source table.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "common/dll_factory/setting.h"
#include "p2sp/p2sp_utility.h"
#include "p2sp/priority_ranges.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/resource_setting.h"
#include "p2sp/task_parameters.h"
#include "p2sp/task_status.h"
#include "tests/kit/fake_settings.h"

namespace p2sp {

namespace {

// A helper that returns a value cannot use ASSERT_TRUE, which needs a void function. A text that
// does not parse is therefore recorded as a failure, and the test goes on with whatever `u` holds.
url_parts url(const std::string& text) {
  url_parts u;
  EXPECT_TRUE(parse_url(text, &u)) << text;
  return u;
}

// Each pair is a start and a length, so {20, 10} covers bytes 20 to 29. The pairs go in one by one
// through add_range, so touching or overlapping ones are joined as the queue joins them.
range_queue ranges_of(std::initializer_list<byte_range> list) {
  range_queue q;
  for (const byte_range& r : list)
    q.add_range(r);
  return q;
}

// The plugin's settings reader over an in-memory store, for one test.
class with_settings : public ::testing::Test {
 protected:
  // The store has to exist first, because the reader is created over it. Tests reach the same
  // store through `store_` to plant values.
  void SetUp() override {
    store_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Create(store_.get());
  }
  // The reader is shared by the whole process, so it is removed after each test. Otherwise a later
  // test that expects no reader would find this one.
  void TearDown() override { dll_factory::setting::Destroy(); }
  platform::com_ptr<test_kit::fake_settings> store_;
};

using TaskParameters = with_settings;

TEST_F(TaskParameters, SettingsAreReadAtConstruction) {
  struct row {
    const char* name;
    std::function<void(test_kit::fake_settings&)> store;
    int32_t reasonable_size;
    uint32_t dispatch_mode;
  } rows[] = {
      {"nothing stored", [](test_kit::fake_settings&) {}, 262144, 0},
      {"1 KiB",
       [](test_kit::fake_settings& s) {
         // The setting counts in KiB and the parameter in bytes: 1 * 1024 = 1024.
         s.set_number("file_size", "reasonable_size", 1);
       },
       1024, 0},
      {"0 stays 0",
       [](test_kit::fake_settings& s) {
         // A stored 0 is a real value and not an absent one, so it gives 0 * 1024 = 0 instead of
         // the default 262144.
         s.set_number("file_size", "reasonable_size", 0);
       },
       0, 0},
      {"dispatch mode 3",
       [](test_kit::fake_settings& s) { s.set_number("dispatch", "mode", 3); },
       262144, 3},
  };
  for (const row& r : rows) {
    // Every row gets its own store and reader, which keeps the values of one row out of the next.
    store_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Destroy();
    dll_factory::setting::Create(store_.get());
    // The values must be in the store before the parameters are built, because construction is the
    // moment they are read.
    r.store(*store_);
    task_parameters p(url("http://h/a.zip"), url_parts());
    EXPECT_EQ(p.reasonable_size, r.reasonable_size) << r.name;
    EXPECT_EQ(p.dispatch_mode, r.dispatch_mode) << r.name;
    EXPECT_EQ(p.requested_dispatch_mode, r.dispatch_mode) << r.name;
    EXPECT_EQ(p.use_temp_postfix, 1) << r.name;
    EXPECT_EQ(p.source_value, 5) << r.name;
    EXPECT_EQ(p.file_name_mode, 1) << r.name;
  }
}

// Plain TEST, without the fixture, so no reader is created. The defaults have to match the
// "nothing stored" rows of the tests that do have a reader.
TEST(TaskParametersNoReader, DefaultsApplyWithoutASettingsReader) {
  task_parameters p(url("http://h/a.zip"), url_parts());
  EXPECT_EQ(p.reasonable_size, 262144);
  EXPECT_EQ(p.dispatch_mode, 0u);
  EXPECT_EQ(p.settings.retry_counts[resource_class_peer], 9);
}

// The URL text is shown and logged: it never carries the user's password,
// and the log form leaves the query (a storage token) out too.
TEST_F(TaskParameters, UrlTextsHoldNoCredentials) {
  // The address has every part that could leak or get lost: user, password, port, query and
  // fragment. The shown text drops "me:secret@" and "#x" but keeps the port and the query.
  const url_parts origin = url("https://me:secret@h:8443/d/a.zip?token=T#x");
  task_parameters p(origin, url("http://r/page"));
  EXPECT_EQ(p.url_text, "https://h:8443/d/a.zip?token=T");
  EXPECT_EQ(url_for_log(origin), "https://h:8443/d/a.zip");
  url_parts got;
  p.get_url(&got);
  EXPECT_TRUE(got == origin);  // the task itself keeps what it was given
  p.get_referrer(&got);
  EXPECT_EQ(got.host, "r");
  p.set_cookie_text(u"k=v");
  std::u16string cookie;
  p.get_cookie_text(&cookie);
  EXPECT_EQ(cookie, u"k=v");
}

TEST(TaskFileInfo, SizesAndRanges) {
  mutex lock;
  task_file_info f(&lock);
  // The received length is the plain sum of the ranges, 10 + 10 = 20. The downloaded length stays
  // 0 until a file size is known, even though the same ranges are there.
  f.add_ranges(ranges_of({{0, 10}, {20, 10}}));
  EXPECT_EQ(f.received_length(), 20u);
  EXPECT_EQ(f.downloaded_length(), 0u);  // size not known yet
  EXPECT_FALSE(f.is_complete());
  // A size of 0 does not count as knowing the size, so the flag stays 0 until a size above 0
  // arrives.
  f.set_file_size(0);
  EXPECT_EQ(f.size_known, 0);
  f.set_file_size(30);
  EXPECT_EQ(f.size_known, 1);
  EXPECT_EQ(f.downloaded_length(), 20u);
  f.set_file_size(0);  // known stays known
  EXPECT_EQ(f.size_known, 1);
  f.set_file_size(30);
  // This fills the gap at bytes 10 to 19. The three pieces now cover 0 to 29, which is the whole
  // size of 30.
  f.add_range({10, 10});
  EXPECT_TRUE(f.is_complete());
  // Taking out the single byte 5 splits the range in two: bytes 0 to 4 are {0, 5} and bytes 6 to
  // 29 are {6, 24}.
  f.remove_range({5, 1});
  std::vector<byte_range> list;
  f.get_range_array(&list);
  EXPECT_EQ(list, (std::vector<byte_range>{{0, 5}, {6, 24}}));
  // Bytes 0 to 4 and 6 to 9 go, which leaves bytes 10 to 29, or {10, 20}.
  f.remove_ranges(ranges_of({{0, 5}, {6, 4}}));
  range_queue got;
  f.get_ranges(&got);
  EXPECT_EQ(got, ranges_of({{10, 20}}));
  f.clear_ranges();
  EXPECT_EQ(f.received_length(), 0u);
}

TEST(TaskFileInfo, MergeRanges) {
  struct row {
    const char* name;
    range_queue stored, given, merged, fresh;
  } rows[] = {
      {"all new",
       {},
       ranges_of({{0, 10}}),
       ranges_of({{0, 10}}),
       ranges_of({{0, 10}})},
      {"already received: nothing fresh",
       ranges_of({{0, 100}}),
       ranges_of({{10, 20}}),
       ranges_of({{0, 100}}),
       {}},
      {"overlap at both ends", ranges_of({{10, 10}, {40, 10}}),
       ranges_of({{0, 45}}), ranges_of({{0, 50}}),
       ranges_of({{0, 10}, {20, 20}})},
      {"touching merges", ranges_of({{0, 10}}), ranges_of({{10, 5}}),
       ranges_of({{0, 15}}), ranges_of({{10, 5}})},
  };
  for (const row& r : rows) {
    mutex lock;
    task_file_info f(&lock);
    f.set_ranges(r.stored);
    range_queue fresh = ranges_of({{999, 1}});  // cleared first
    // The stored set becomes the union, and `fresh` gets only those given bytes that were not
    // stored before. In the overlap row 10 to 19 and 40 to 49 are stored and 0 to 44 is given:
    // fresh is 0 to 9 and 20 to 39, and the union is 0 to 49.
    f.merge_ranges(r.given, &fresh);
    range_queue got;
    f.get_ranges(&got);
    EXPECT_EQ(got, r.merged) << r.name;
    EXPECT_EQ(fresh, r.fresh) << r.name;
  }
}

// No separator is put between the two parts, so the directory must bring its own final slash: "/d"
// and "a.zip" give "/da.zip".
TEST(TaskFileInfo, FullPathIsAPlainConcatenation) {
  mutex lock;
  task_file_info f(&lock);
  f.set_directory(u"/d/");
  f.set_file_name(u"a.zip");
  EXPECT_EQ(f.get_full_path(), u"/d/a.zip");
  f.set_directory(u"/d");
  EXPECT_EQ(f.get_full_path(), u"/da.zip");
  f.set_file_name(u"");
  EXPECT_EQ(f.get_full_path(), u"/d");
}

TEST(TaskStatus, StartsNotStarted) {
  task_status s;
  EXPECT_EQ(s.state, 10);
  EXPECT_EQ(s.origin_accepts_ranges, 1);
  EXPECT_FALSE(s.finished_event.try_wait());
  EXPECT_EQ(s.error.kind, 0);
  s.set_url_text("http://h/b");
  EXPECT_EQ(s.get_url_text(), "http://h/b");
  // The file information and the source table share the record's lock.
  s.file.set_file_size(5);
  EXPECT_EQ(s.sources.add_source("h"), 0u);
}

using ResourceSetting = with_settings;

// Each array holds one value per resource class, and the last of the three is the peer class. Its
// retry default of 9 is the one the parameters test reads by name.
TEST_F(ResourceSetting, ValuesFromSettings) {
  struct row {
    const char* name;
    std::function<void(test_kit::fake_settings&)> store;
    int32_t retries[3], waits[3], steps[3];
  } rows[] = {
      {"nothing stored",
       [](test_kit::fake_settings&) {},
       {36, 36, 9},
       {5, 5, 20},
       {4, 4, 4}},
      {"time step 8, no peer step",
       [](test_kit::fake_settings& s) {
         // With no step count of its own the peer class follows the general one, so a single 8
         // changes all three entries.
         s.set_number("socket_buffer", "time_step_count", 8);
       },
       {36, 36, 9},
       {5, 5, 20},
       {8, 8, 8}},
      {"peer values",
       [](test_kit::fake_settings& s) {
         // The peer group touches the last entry only. Its step count of 6 takes precedence over
         // the general 4 there, and the other two classes keep their defaults.
         s.set_number("p2p", "retry_times", 2);
         s.set_number("p2p", "wait_seconds", 3);
         s.set_number("p2p", "step_count", 6);
       },
       {36, 36, 2},
       {5, 5, 3},
       {4, 4, 6}},
  };
  for (const row& r : rows) {
    store_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Destroy();
    dll_factory::setting::Create(store_.get());
    r.store(*store_);
    mutex lock;
    resource_setting s(lock);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(s.retry_counts[i], r.retries[i]) << r.name << " " << i;
      EXPECT_EQ(s.wait_times[i], r.waits[i]) << r.name << " " << i;
      EXPECT_EQ(s.step_counts[i], r.steps[i]) << r.name << " " << i;
    }
  }
}

// A scheme code outside the table answers E_INVALIDARG and changes nothing:
// no exception leaves the record.
TEST_F(ResourceSetting, ProxyEntriesByScheme) {
  mutex lock;
  resource_setting s(lock);
  proxy_entry socks;
  socks.type = 1;
  socks.host = "p";
  socks.port = 1080;
  socks.user = "u";
  socks.password = "pw";
  // Scheme codes run from 0 to 10. This takes the last one, and the loop below tries the codes
  // just outside both ends, 11 and -1.
  EXPECT_EQ(s.set_proxy(10, socks), S_OK);
  proxy_entry got;
  EXPECT_EQ(s.get_proxy(10, &got), S_OK);
  EXPECT_EQ(got.type, 1);
  EXPECT_EQ(got.host, "p");
  EXPECT_EQ(got.port, 1080);
  EXPECT_EQ(got.password, "pw");
  // Entry 0 was never set, so it reads as type 0 with an empty host. The read also overwrites the
  // values `got` still holds from entry 10.
  EXPECT_EQ(s.get_proxy(0, &got), S_OK);
  EXPECT_EQ(got.type, 0);
  EXPECT_EQ(got.host, "");
  for (int bad : {11, -1}) {
    // The marker shows that a refused read leaves the caller's entry as it was.
    got.host = "kept";
    EXPECT_EQ(s.get_proxy(bad, &got), E_INVALIDARG) << bad;
    EXPECT_EQ(got.host, "kept");
    EXPECT_EQ(s.set_proxy(bad, socks), E_INVALIDARG) << bad;
  }
}

TEST(ResourceInfoSet, EntriesAndTotals) {
  mutex lock;
  resource_info_set set(lock);
  EXPECT_EQ(set.add_source("a.example"), 0u);
  EXPECT_EQ(set.add_source("b.example"), 1u);
  set.set_entry_state(0, 2);
  set.set_entry_state(1, 3);
  EXPECT_EQ(set.count_downloading(), 1);
  // One addition fits 32 bits but the sum does not: 2 * 4294967295 = 8589934590. The counters and
  // the totals have to be 64 bits wide.
  set.add_bytes(1, UINT32_MAX, 0);
  set.add_bytes(1, UINT32_MAX, 7);
  // Only the highest count is kept, so the later 1 does not lower the 3.
  set.record_pipes(1, 3);
  set.record_pipes(1, 1);
  set.set_values(1, -4, 9);
  const resource_info_ex e = set.get_entry(1);
  EXPECT_EQ(e.text, "b.example");
  EXPECT_EQ(e.state, 3);
  EXPECT_EQ(e.bytes_a, 2ull * UINT32_MAX);
  EXPECT_EQ(e.bytes_b, 7u);
  EXPECT_EQ(e.max_pipes_seen, 3u);
  EXPECT_EQ(e.value_a, -4);
  EXPECT_EQ(e.value_b, 9);
  uint64_t a = 0, b = 0;
  set.totals(&a, &b);
  EXPECT_EQ(a, 2ull * UINT32_MAX);
  EXPECT_EQ(b, 7u);
}

TEST(ResourceInfoSetDeathTest, IndexPastTheEntriesStops) {
  mutex lock;
  resource_info_set set(lock);
  set.add_source("a");
  // With one entry, index 1 is the first that is refused. EXPECT_DEATH runs the call in a child
  // process and matches its error output, so the wording and the numbers in these messages are
  // part of what is checked.
  EXPECT_DEATH(set.get_entry(1),
               "index < sum_res_count not true, detail: vexal_assert file: "
               "resource_info_ex line: 41");
  EXPECT_DEATH(set.add_bytes(5, 1, 1), "resource_info_ex line: 75");
  EXPECT_DEATH(set.set_values(1, 1, 1), "resource_info_ex line: 93");
}

// Sources count bytes on the frame thread while callers read the table.
TEST(ResourceInfoSet, CountsFromSeveralThreads) {
  mutex lock;
  resource_info_set set(lock);
  set.add_source("a");
  set.add_source("b");
  auto adder = [&set](uint32_t index) {
    for (int i = 0; i < 2000; ++i)
      set.add_bytes(index, 1000, 1);
  };
  std::thread t1(adder, 0), t2(adder, 1);
  uint64_t a = 0, b = 0;
  // These reads run while both threads write. Their values depend on timing and are not compared;
  // the exact check comes after the joins.
  for (int i = 0; i < 200; ++i) {
    set.totals(&a, &b);
    set.get_entry(i % 2);
  }
  t1.join();
  t2.join();
  // Two threads add 2000 times each, so the sums are 4000 * 1000 and 4000 * 1. A lost update would
  // leave them lower.
  set.totals(&a, &b);
  EXPECT_EQ(a, 4000u * 1000u);
  EXPECT_EQ(b, 4000u);
}

// The extension is compared whole, without its dot and in lower case: "MP3", ".mp3" and the prefix
// "mp" all miss.
TEST(P2spUtility, MediaExtensionsAreCaseExact) {
  struct row {
    std::u16string ext;
    bool media;
  } rows[] = {
      {u"mp3", true},  {u"MP3", false}, {u"dat", true},   {u"vbs", true},
      {u"ram", true},  {u"asf", true},  {u".mp3", false}, {u"", false},
      {u"zip", false}, {u"mp", false},
  };
  for (const row& r : rows)
    EXPECT_EQ(p2sp_utility::is_media_extension(r.ext), r.media);
}

TEST(PriorityRanges, AFreshTaskHandsAnEmptySet) {
  priority_ranges pr;
  // The target starts with a range in it, so ending up empty proves that the empty set was really
  // handed over and replaced the old content.
  range_queue target = ranges_of({{1, 2}});
  CRangesSetter setter(target);
  EXPECT_EQ(pr.GetPriorityRanges(&setter), 0);
  EXPECT_TRUE(target.empty());
  IUnknown* unknown = nullptr;
  EXPECT_EQ(
      pr.QueryInterface(IUnknown::iid, reinterpret_cast<void**>(&unknown)),
      S_OK);
  // Release answers the count that is left. The 1 stands for the object on the stack, so only the
  // reference from QueryInterface is given back.
  EXPECT_EQ(unknown->Release(), 1u);
  void* other = nullptr;
  EXPECT_EQ(pr.QueryInterface(IRangesSetter::iid, &other), E_NOINTERFACE);
  pr.clear();
}

// The setter stores the records as they come: neither merged nor sorted.
TEST(PriorityRanges, SetterStoresRecordsAsGiven) {
  range_queue target = ranges_of({{1, 2}});
  CRangesSetter setter(target);
  // Out of order, and {0, 100} covers the other two: a merging setter would leave one range
  // instead of three.
  const byte_range records[] = {{50, 10}, {0, 100}, {5, 5}};
  EXPECT_EQ(setter.Set(3, records), 0);
  EXPECT_EQ(target.ranges(), std::vector<byte_range>(records, records + 3));
  // A null pointer is fine with a count of 0 and clears the target. With a count above 0 it is
  // refused.
  EXPECT_EQ(setter.Set(0, nullptr), 0);
  EXPECT_TRUE(target.empty());
  EXPECT_EQ(setter.Set(2, nullptr), E_POINTER);
  IRangesSetter* face = nullptr;
  EXPECT_EQ(setter.QueryInterface(IRangesSetter::iid,
                                  reinterpret_cast<void**>(&face)),
            S_OK);
  EXPECT_EQ(face->Release(), 1u);
}

}  // namespace

}  // namespace p2sp
