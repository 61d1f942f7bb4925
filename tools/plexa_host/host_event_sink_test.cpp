// The host's event sink: lines as the engine's threads raise events, waits
// from another thread that see each line once it is recorded, and what a
// line never holds.
#include "tools/plexa_host/host_event_sink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"

namespace tools {

namespace {

struct bstr {
  explicit bstr(const char16_t* s) : b(SysAllocString(s)) {}
  ~bstr() { SysFreeString(b); }
  BSTR b;
};

TEST(HostEventSinkTest, LinesAsRaisedOneLineEachAndNoSecrets) {
  auto sink = platform::make_com_object<host_event_sink>();
  std::vector<std::string> heard;
  sink->on_line = [&](const std::string& l) { heard.push_back(l); };

  bstr tip(u"v1\nsyncing\r");
  sink->OnSyncStatusChanged(0, 1, tip.b);
  const char key[] = "SESSIONKEY", code[] = "AUTHCODE", name[] = "ann";
  sink->OnGetWebLoginUrl(0, sizeof key - 1, key, 100001, sizeof code - 1, code,
                         sizeof name - 1, name);
  transfer_result_entry entries[2] = {};
  std::memcpy(entries[0].path, u"/r/a.txt", sizeof u"/r/a.txt");
  std::memcpy(entries[1].path, u"/r/b", sizeof u"/r/b");
  transfer_result_list list{2, entries};
  sink->OnFileUploadCompleted(&list);
  // Blocks handed over are the sink's to free (the leak check sees it).
  auto* membership = static_cast<uint8_t*>(std::malloc(16));
  bstr mail(u"a@x.cn"), empty(u"");
  sink->OnAccountDetails(0, mail.b, empty.b, 100001, 1, 0, membership, empty.b);

  const std::vector<std::string> want = {
      "OnSyncStatusChanged(0, 1, v1\\nsyncing\\r)",
      "OnGetWebLoginUrl(0, 100001, ann)",
      "OnFileUploadCompleted([/r/a.txt, /r/b])",
      "OnAccountDetails(0, a@x.cn, , 100001, 1, 0, ptr, )"};
  EXPECT_EQ(sink->lines(), want);
  EXPECT_EQ(heard, want);
}

// A sink told to keep only some lines hands every line on as it comes, but
// its record, its count, its waits and its bytes hold only the kept ones.
TEST(HostEventSinkTest, LinesTurnedDownAreHeardButNotKept) {
  auto sink = platform::make_com_object<host_event_sink>();
  std::vector<std::string> heard;
  sink->on_line = [&](const std::string& l) { heard.push_back(l); };
  sink->keep = [](const std::string& l) {
    return l.rfind("OnIconChanged(", 0) != 0;
  };
  const size_t empty = sink->kept_bytes();
  const bstr path(u"/home/someone/Zembra/a folder/a file of the tree.bin");
  for (int i = 0; i < 100; ++i)
    sink->OnIconChanged(path.b);
  EXPECT_EQ(sink->kept_bytes(), empty);
  sink->OnSyncStatusChanged(0, 1, nullptr);
  sink->OnIconChanged(path.b);
  sink->OnSyncStatusChanged(0, 0, nullptr);

  const std::vector<std::string> kept = {"OnSyncStatusChanged(0, 1, <null>)",
                                         "OnSyncStatusChanged(0, 0, <null>)"};
  EXPECT_EQ(sink->lines(), kept);
  EXPECT_EQ(sink->count(), 2u);
  EXPECT_EQ(heard.size(), 103u);
  EXPECT_EQ(heard[100], kept[0]);
  EXPECT_EQ(heard[101].rfind("OnIconChanged(", 0), 0u);
  EXPECT_EQ(sink->wait_for("OnSyncStatusChanged(0, 0", 1, 0), kept[1]);
  EXPECT_EQ(sink->wait_for("OnIconChanged(", 0, 0), "");
}

TEST(HostEventSinkTest, AWaitSeesLinesOfOtherThreadsAndEndsAtItsBound) {
  auto sink = platform::make_com_object<host_event_sink>();
  sink->OnSyncStatusChanged(0, 1, nullptr);
  // Already there: found at once, from the given index on only.
  EXPECT_EQ(sink->wait_for("OnSyncStatusChanged(0, 1", 0, 0),
            "OnSyncStatusChanged(0, 1, <null>)");
  EXPECT_EQ(sink->wait_for("OnSyncStatusChanged(0, 1", 1, 0), "");

  const size_t mark = sink->count();
  std::vector<std::thread> raisers;
  for (int t = 0; t < 4; ++t)
    raisers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        sink->OnNetDiskStatusChanged(t, i);
      if (t == 3)
        sink->OnSyncStatusChanged(0, 0, nullptr);
    });
  EXPECT_EQ(sink->wait_for("OnSyncStatusChanged(0, 0", mark, 60000),
            "OnSyncStatusChanged(0, 0, <null>)");
  for (auto& r : raisers)
    r.join();
  EXPECT_EQ(sink->count(), mark + 201);
  // Nothing more comes: the wait ends empty at its bound.
  EXPECT_EQ(sink->wait_for("OnDBCorrupt(", mark, 50), "");
}

// What the kept lines hold on the heap: each long line's buffer at least,
// read from another thread while the lines come; short lines (kept inside
// the string) add only their place in the list.
TEST(HostEventSinkTest, KeptBytesCountTheLinesAsTheyCome) {
  auto sink = platform::make_com_object<host_event_sink>();
  const size_t empty = sink->kept_bytes();
  const bstr path(u"/home/someone/Zembra/a folder/a file of the tree.bin");
  const std::string line =
      "OnIconChanged(/home/someone/Zembra/a folder/a file of the tree.bin)";
  constexpr size_t kLines = 1000;
  std::thread raiser([&] {
    for (size_t i = 0; i < kLines; ++i)
      sink->OnIconChanged(path.b);
  });
  size_t seen = empty;
  for (size_t read = 0; read < 100; ++read) {
    const size_t now = sink->kept_bytes();
    EXPECT_GE(now, seen) << "only grows while lines are added";
    seen = now;
  }
  raiser.join();
  const size_t all = sink->kept_bytes();
  EXPECT_GE(all - empty, kLines * (line.size() + 1 + sizeof(std::string)));
  // No more than a buffer of twice the line (the allocator's rounding) and
  // a list slot twice over (its growth) per line.
  EXPECT_LE(all - empty, kLines * 2 * (line.size() + sizeof(std::string)));
  sink->OnDBCorrupt();  // "OnDBCorrupt()", kept in the string itself
  EXPECT_EQ(sink->kept_bytes(), all) << "a slot of the list, none new";
}

}  // namespace

}  // namespace tools
