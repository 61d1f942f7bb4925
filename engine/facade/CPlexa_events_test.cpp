// The raise operations: each reaches its own slot with its arguments, over
// a snapshot of the sinks, with per-sink copies where ownership passes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/facade/test/plexa_fixture.h"
#include "tests/kit/eventually.h"

namespace engine {

namespace engine_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The base fixture supplies plexa_, root_ and a recording sink_ that is already advised, which is
// why the tests below can raise at once.
class PlexaEventsTest : public PlexaTest {};

// Each raise is compared with the text that the recording sink makes of the call: slot name and
// arguments, with "ptr" or "null" for the opaque pointers. Many rows give neighbouring arguments
// different values, so that a swap would show, and the disk row uses 5000000000 to catch a cut to
// 32 bits.
TEST_F(PlexaEventsTest, EachRaiseReachesItsOwnSlot) {
  // The tree and the image are locals of the test, so they outlive each raise that lends them to
  // the sink.
  const sel_sync_entry root{0, 0, u"r", 1, 1};
  sel_sync_list tree{1, &root};
  // A lambda that uses this pointer has to capture by reference, unlike the captureless rows
  // around it.
  sel_sync_list* p = &tree;
  const uint8_t image[3] = {1, 2, 3};
  const struct {
    std::function<void(CPlexa*)> raise;
    std::string expected;
  } cases[] = {
      {[](CPlexa* e) { e->Fire_OnLoginStatusChanged(4, u"登录", 0, -1); },
       "OnLoginStatusChanged(4, 登录, 0, -1)"},
      {[](CPlexa* e) { e->Fire_OnSyncStatusChanged(1, 1, u"{}"); },
       "OnSyncStatusChanged(1, 1, {})"},
      {[](CPlexa* e) { e->Fire_OnNetDiskStatusChanged(5000000000, 7); },
       "OnNetDiskStatusChanged(5000000000, 7)"},
      {[](CPlexa* e) {
         e->Fire_OnUserDirectoryTreeChanged(2, 0, u"t", u"m", u"/p");
       },
       "OnUserDirectoryTreeChanged(2, 0, t, m, /p)"},
      {[](CPlexa* e) { e->Fire_OnGetWebLoginUrl(140, "0a1b", 42, "ff", "me"); },
       "OnGetWebLoginUrl(140, 0a1b, 42, ff, me)"},
      {[](CPlexa* e) { e->Fire_OnUpdateInfoChanged(1, u"a", u"{}", 2, 3); },
       "OnUpdateInfoChanged(1, a, {}, 2, 3)"},
      {[](CPlexa* e) { e->Fire_OnFileUploadCompleted({}); },
       "OnFileUploadCompleted(ptr)"},
      {[](CPlexa* e) { e->Fire_OnFileDownloadCompleted({}); },
       "OnFileDownloadCompleted(ptr)"},
      {[](CPlexa* e) { e->Fire_OnIconChanged(u"/x"); }, "OnIconChanged(/x)"},
      {[](CPlexa* e) { e->Fire_OnRegisterAccountResult(150, u""); },
       "OnRegisterAccountResult(150, )"},
      {[](CPlexa* e) { e->Fire_OnDBCorrupt(); }, "OnDBCorrupt()"},
      {[](CPlexa* e) { e->Fire_OnInvalidFileIgnored(u"a?b"); },
       "OnInvalidFileIgnored(a?b)"},
      {[&](CPlexa* e) { e->Fire_OnGetSelSyncList(p); },
       "OnGetSelSyncList([0<0 r 1])"},
      {[](CPlexa* e) { e->Fire_OnGetSelSyncList(nullptr); },
       "OnGetSelSyncList(null)"},
      {[](CPlexa* e) { e->Fire_OnSetSelSync(1); }, "OnSetSelSync(1)"},
      {[](CPlexa* e) { e->Fire_OnIsSelSync(1); }, "OnIsSelSync(1)"},
      {[](CPlexa* e) { e->Fire_OnRebuildSharingIcon(u"/s"); },
       "OnRebuildSharingIcon(/s)"},
      {[](CPlexa* e) { e->Fire_OnTips(u"t", u"m", 5000, 17, 0); },
       "OnTips(t, m, 5000, 17, 0)"},
      {[](CPlexa* e) { e->Fire_OnRequestOpenWeb(9); },
       "OnRequestOpenWeb(0, 9)"},
      {[](CPlexa* e) { e->Fire_OnQuitAfterTaskStopOk(1); },
       "OnQuitAfterTaskStopOk(1)"},
      {[](CPlexa* e) { e->Fire_OnShareList(3, nullptr); },
       "OnShareList(3, null)"},
      {[](CPlexa* e) { e->Fire_OnShareAccept(0); }, "OnShareAccept(0)"},
      {[](CPlexa* e) { e->Fire_OnShareInvite(5, nullptr); },
       "OnShareInvite(5, null)"},
      {[](CPlexa* e) { e->Fire_OnClickShareDir(u"", 2); },
       "OnClickShareDir(, 2)"},
      {[](CPlexa* e) { e->Fire_OnSendPhoneCode(999); }, "OnSendPhoneCode(999)"},
      {[](CPlexa* e) {
         // A null membership must arrive as null, which covers the branch that allocates nothing.
         e->Fire_OnAccountDetails(7, u"", u"", 0, 0, 0, nullptr, u"");
       },
       "OnAccountDetails(7, , , 0, 0, 0, null, )"},
      {[](CPlexa* e) { e->Fire_OnSendPhoneSMSResult(0, u"ok"); },
       "OnSendPhoneSMSResult(0, ok)"},
      {[](CPlexa* e) {
         e->Fire_OnCreateShareFolderInternalResult(1, 0, u"l", 8, u"/f", u"c");
       },
       "OnCreateShareFolderInternalResult(1, 0, l, 8, /f, c)"},
      {[](CPlexa* e) {
         // Empty texts leave nothing between the commas of the expected string, while the two
         // numbers beside them still show.
         e->Fire_OnCreateShareSingleFileExternalResult(1, -1, u"", u"", 0, u"");
       },
       "OnCreateShareSingleFileExternalResult(1, -1, , , 0, )"},
      {[](CPlexa* e) { e->Fire_OnCloseShareSingleFileExternalResult(4, -1); },
       "OnCloseShareSingleFileExternalResult(4, -1)"},
      {[](CPlexa* e) { e->Fire_OnGetOperatrionHistory(); },
       "OnGetOperatrionHistory()"},
      {[](CPlexa* e) { e->Fire_OnSendMergeInfo(nullptr); },
       "OnSendMergeInfo(null)"},
      {[](CPlexa* e) { e->Fire_OnMergeAccountResult(0, 77); },
       "OnMergeAccountResult(0, 77)"},
      {[](CPlexa* e) { e->Fire_OnSendAccountActive(1, 2); },
       "OnSendAccountActive(1, 2)"},
      {[](CPlexa* e) { e->Fire_OnGetCaptchaResult(nullptr); },
       "OnGetCaptchaResult(null)"},
      {[](CPlexa* e) { e->Fire_Reserved37(3); }, "Reserved37(3)"},
      {[](CPlexa* e) { e->Fire_OnDirResynced(0); }, "OnDirResynced(0)"},
      {[](CPlexa* e) { e->Fire_OnDeleteCloudFiles(13); },
       "OnDeleteCloudFiles(13)"},
      {[](CPlexa* e) { e->Fire_OnRenameCloudFile(10723); },
       "OnRenameCloudFile(10723)"},
      {[](CPlexa* e) { e->Fire_OnCopyCloudFiles(0); },
       "OnCopyCloudFiles(0, null)"},
      {[](CPlexa* e) { e->Fire_OnMoveCloudFiles(13); },
       "OnMoveCloudFiles(13, null)"},
      {[](CPlexa* e) { e->Fire_Reserved43(nullptr); }, "Reserved43(null)"},
      {[](CPlexa* e) { e->Fire_OnCacheCloudFiles({u"/a"}, 0); },
       "OnCacheCloudFiles(ptr, 0)"},
      {[](CPlexa* e) { e->Fire_OnUploadCloudFiles({u"/a"}); },
       "OnUploadCloudFiles(ptr)"},
      {[](CPlexa* e) { e->Fire_OnAddCloudDir("", 3); }, "OnAddCloudDir(, 3)"},
      {[](CPlexa* e) { e->Fire_OnSearchFile(nullptr, 12); },
       "OnSearchFile(null, 12)"},
      {[](CPlexa* e) { e->Fire_OnNotifySelectSync(); }, "OnNotifySelectSync()"},
      {[](CPlexa* e) { e->Fire_OnOperationItems(nullptr, 5); },
       "OnOperationItems(null, 5)"},
      {[](CPlexa* e) { e->Fire_OnPushActivityRecords(nullptr); },
       "OnPushActivityRecords(null)"},
      {[](CPlexa* e) { e->Fire_NotifyHaveActivitiesUpdate(); },
       "NotifyHaveActivitiesUpdate()"},
      {[](CPlexa* e) { e->Fire_OnAdjustAccountInfo(nullptr, 1, 2, 3, 4); },
       "OnAdjustAccountInfo(null, 1, 2, 3, 4)"},
      {[](CPlexa* e) { e->Fire_OnAdjustAccountResult(0, 9, 1); },
       "OnAdjustAccountResult(0, 9, 1)"},
      {[](CPlexa* e) { e->Fire_OnGetBannerInfo(nullptr); },
       "OnGetBannerInfo(null)"},
      {[&](CPlexa* e) { e->Fire_OnGetThumbnail(u"/i.jpg", 2, image, 3); },
       "OnGetThumbnail(/i.jpg, 2, ptr, 3)"},
      {[](CPlexa* e) { e->Fire_OnConvertToleveldb(100); },
       "OnConvertToleveldb(100)"},
  };
  for (const auto& c : cases) {
    // The sink is shared by all rows and keeps its earlier events, so each row measures the growth
    // and not the total.
    const size_t before = sink_->count();
    c.raise(plexa_.get());
    // Exactly one new event: a raise that reached no slot, or two, stops here. It must be an
    // ASSERT, since back() on an empty list would be undefined.
    ASSERT_EQ(sink_->count(), before + 1) << c.expected;
    EXPECT_EQ(sink_->events().back(), c.expected);
  }
}

// Texts reach the sink as real BSTRs, empty ones included.
class text_probe : public recording_sink {
 public:
  // Only stores what it saw and leaves the judgement to the test. The length is read during the
  // call, because the BSTR is freed once the raise ends.
  HRESULT OnTips(BSTR title, BSTR message, int32_t, int32_t, int32_t) override {
    title_null = title == nullptr;
    // 99 marks a null message, so that null cannot be mistaken for an empty text of length 0.
    message_length = message ? SysStringLen(message) : 99;
    return S_OK;
  }
  // Both members start with values that fail the test, so it cannot pass if the event never
  // arrives.
  bool title_null = true;
  UINT message_length = 99;
};

// Checks both halves of the rule: the title for not being null, the message for having length 0.
TEST_F(PlexaEventsTest, EmptyTextsAreEmptyStrings) {
  auto probe = platform::make_com_object<text_probe>();
  ASSERT_EQ(plexa_->AddEventSink(probe.get()), S_OK);
  plexa_->Fire_OnTips(u"", u"", 0, 13, 0);
  EXPECT_FALSE(probe->title_null);
  EXPECT_EQ(probe->message_length, 0u);
  plexa_->RemoveEventSink(probe.get());
}

// Covers the return codes and what they mean for later raises: a refused second advise must not
// lead to a second call, and an unadvised sink must get none.
TEST_F(PlexaEventsTest, AdviseAndUnadviseRules) {
  // The fixture has advised this sink already, so advising it again is refused.
  EXPECT_EQ(plexa_->AddEventSink(sink_.get()), E_UNEXPECTED);
  plexa_->Fire_OnDBCorrupt();
  EXPECT_EQ(sink_->count(), 1u) << "one call per raise";
  auto other = platform::make_com_object<recording_sink>();
  // This sink was never advised, so there is nothing to remove.
  EXPECT_EQ(plexa_->RemoveEventSink(other.get()), E_UNEXPECTED);
  EXPECT_EQ(plexa_->AddEventSink(nullptr), E_POINTER);
  ASSERT_EQ(plexa_->RemoveEventSink(sink_.get()), S_OK);
  plexa_->Fire_OnDBCorrupt();
  // Still 1 from the raise before, so the last raise did not reach the removed sink.
  EXPECT_EQ(sink_->count(), 1u);
}

// A raise with no sink makes no copy.
TEST_F(PlexaEventsTest, NoSinkNoWork) {
  // Takes out the only sink, so the next raise finds an empty list.
  plexa_->RemoveEventSink(sink_.get());
  int copies = 0;
  // The lambda counts its calls and returns null, so the count alone shows whether a copy was
  // asked for, and no block has to be freed.
  plexa_->Fire_OnSearchFile(
      [&] {
        ++copies;
        return static_cast<search_result_list*>(nullptr);
      },
      0);
  EXPECT_EQ(copies, 0);
}

// A sink that unadvises itself in an event is called once for that raise
// and never again; a sink it advises meanwhile waits for the next raise.
TEST_F(PlexaEventsTest, SinksChangingTheListDuringARaise) {
  auto late = platform::make_com_object<recording_sink>();
  // Runs inside the raise, on the sink that is being called, and so changes the list while the
  // raise is still going over its snapshot.
  sink_->on_event = [&](recording_sink* self, const std::string&) {
    plexa_->RemoveEventSink(self);
    plexa_->AddEventSink(late.get());
  };
  // The snapshot holds only sink_, so the late sink is advised during this raise but sees nothing
  // of it.
  plexa_->Fire_OnShareAccept(0);
  EXPECT_THAT(sink_->events(), ElementsAre("OnShareAccept(0)"));
  EXPECT_THAT(late->events(), IsEmpty());
  // Now the list holds only the late sink: it gets the event with 1, and the first sink's record
  // stays at one entry.
  plexa_->Fire_OnShareAccept(1);
  EXPECT_THAT(sink_->events(), ElementsAre("OnShareAccept(0)"));
  EXPECT_THAT(late->events(), ElementsAre("OnShareAccept(1)"));
  plexa_->RemoveEventSink(late.get());
}

// What passes to the sinks is copied once per sink.
TEST_F(PlexaEventsTest, EachSinkOwnsItsCopy) {
  auto second = platform::make_com_object<recording_sink>();
  ASSERT_EQ(plexa_->AddEventSink(second.get()), S_OK);

  // The empty text in the middle checks that the packed list keeps its place and that the text
  // after it is still found.
  plexa_->Fire_OnUploadCloudFiles({u"/a/一.txt", u"", u"/b"});
  ASSERT_EQ(sink_->owned().size(), 1u);
  ASSERT_EQ(second->owned().size(), 1u);
  // owned() keeps the pointers that were handed over. Different addresses prove separate blocks,
  // which equal contents alone would not.
  EXPECT_NE(sink_->owned()[0], second->owned()[0]);
  const std::vector<std::u16string> expected = {u"/a/一.txt", u"", u"/b"};
  EXPECT_THAT(sink_->upload_lists(), ElementsAre(expected));
  EXPECT_THAT(second->upload_lists(), ElementsAre(expected));

  uint8_t membership[100];
  // Each byte equals its own index, so a shifted or shortened copy cannot compare equal.
  for (int i = 0; i < 100; ++i)
    membership[i] = static_cast<uint8_t>(i);
  plexa_->Fire_OnAccountDetails(0, u"e", u"p", 1, 1, 0, membership, u"n");
  // The upload list is still entry 0 of owned(), so the membership block is entry 1.
  ASSERT_EQ(sink_->owned().size(), 2u);
  ASSERT_EQ(second->owned().size(), 2u);
  EXPECT_NE(sink_->owned()[1], second->owned()[1]);
  // The sink must not get the caller's own array either, since it would then free memory that is
  // not on the heap.
  EXPECT_NE(sink_->owned()[1], static_cast<const void*>(membership));
  EXPECT_EQ(std::memcmp(sink_->owned()[1], membership, 100), 0);
  EXPECT_EQ(std::memcmp(second->owned()[1], membership, 100), 0);

  int copies = 0;
  plexa_->Fire_OnSearchFile(
      [&] {
        ++copies;
        return static_cast<search_result_list*>(nullptr);
      },
      0);
  // Two sinks are advised, so the function runs twice.
  EXPECT_EQ(copies, 2);
  plexa_->RemoveEventSink(second.get());
}

// Covers both outcomes of the path mapping. The expected strings are built from the fixture's
// root, because that folder is not a fixed path.
TEST_F(PlexaEventsTest, AddCloudDirGivesTheLocalPath) {
  plexa_->Fire_OnAddCloudDir("/新建/a", 0);
  // The server root maps to the sync folder itself, with no slash at the end.
  plexa_->Fire_OnAddCloudDir("/", 0);
  // Not a server path the sync folder can hold: passed on unchanged.
  plexa_->Fire_OnAddCloudDir("/../etc", 5);
  // Without a leading slash the text is not taken as a server path, so it too is passed on
  // unchanged.
  plexa_->Fire_OnAddCloudDir("relative", 5);
  const std::string r = root_.string();
  EXPECT_THAT(sink_->events(), ElementsAre("OnAddCloudDir(" + r + "/新建/a, 0)",
                                           "OnAddCloudDir(" + r + ", 0)",
                                           "OnAddCloudDir(/../etc, 5)",
                                           "OnAddCloudDir(relative, 5)"));
}

// Copies the entries out during the call, because the block is freed when the raise ends.
class transfer_probe : public recording_sink {
 public:
  HRESULT OnFileUploadCompleted(transfer_result_list* list) override {
    // Building the string from the bare path pointer relies on the terminator, so a missing one
    // would show up as a wrong text.
    for (uint32_t i = 0; i < list->count; ++i)
      entries.push_back(
          {std::u16string(list->entries[i].path), list->entries[i].value});
    return S_OK;
  }
  std::vector<std::pair<std::u16string, int64_t>> entries;
};

TEST_F(PlexaEventsTest, TransferListCutsPathsToTheirField) {
  auto probe = platform::make_com_object<transfer_probe>();
  ASSERT_EQ(plexa_->AddEventSink(probe.get()), S_OK);
  const std::u16string long_path(320, u'x');
  plexa_->Fire_OnFileUploadCompleted({{u"/a.txt", 5}, {long_path, -1}});
  ASSERT_EQ(probe->entries.size(), 2u);
  EXPECT_EQ(probe->entries[0].first, u"/a.txt");
  EXPECT_EQ(probe->entries[0].second, 5);
  EXPECT_EQ(probe->entries[1].first, std::u16string(299, u'x'));
  // The value behind the cut path must still be right, which shows that the long text did not run
  // over into it.
  EXPECT_EQ(probe->entries[1].second, -1);
  plexa_->RemoveEventSink(probe.get());
}

// Raises on two threads while the sink list changes: every raise works on
// its own snapshot, and a sink is released only after its last call.
TEST_F(PlexaEventsTest, ConcurrentRaisesAndListChanges) {
  // Atomic because the two raising threads read it while the test thread writes it.
  std::atomic<bool> stop{false};
  auto raise = [&] {
    while (!stop)
      plexa_->Fire_OnConvertToleveldb(1);
  };
  std::thread a(raise), b(raise);
  // Waits for ten events so that raises are known to be running before the list starts to change.
  ASSERT_TRUE(test_kit::eventually([&] { return sink_->count() >= 10; }));
  for (int i = 0; i < 200; ++i) {
    // The test drops its reference at the end of each round, so a raise whose snapshot still holds
    // this sink has to keep it alive itself.
    auto s = platform::make_com_object<recording_sink>();
    ASSERT_EQ(plexa_->AddEventSink(s.get()), S_OK);
    ASSERT_EQ(plexa_->RemoveEventSink(s.get()), S_OK);
  }
  // Has to come before the joins, since the raising loops end only when they see it. The test has
  // no count to check at the end: it passes when both threads finish without a crash.
  stop = true;
  a.join();
  b.join();
}

}  // namespace

}  // namespace engine_test

}  // namespace engine
