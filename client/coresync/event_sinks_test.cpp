// The engine, photo-import and notifications sinks: every event raised on a
// thread of the "engine" that frees its texts and lists as soon as the event
// returns (AddressSanitizer catches a task that kept the engine's memory),
// then the UI loop run, and what reached the receivers compared.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "client/common/client_constants.h"
#include "client/coresync/account/user.h"
#include "client/coresync/event_sinks.h"
#include "client/coresync/events_test_util.h"
#include "client/coresync/import_photos_mgr.h"
#include "client/coresync/status_tray_handler.h"
#include "client/coresync/sync_details_panel_handler.h"
#include "client/coresync/finder_notices.h"
#include "client/qui/views/status_icon/status_icon.h"
#include "interfaces/plexa.h"
#include "interfaces/plexa_banners.h"

namespace {

using client_test::EventsTest;
using client_test::RecordingFinder;

// Texts of one event, freed when the raising lambda returns.
class Texts {
 public:
  // Runs when the raising lambda returns, after the event has given its result but before Raise
  // runs the UI tasks. A task that kept a pointer to one of these texts would therefore read freed
  // memory.
  ~Texts() {
    for (BSTR b : held_)
      SysFreeString(b);
  }
  // The returned text stays owned by this object, so the caller must not free it. Several texts
  // can be made within one call, such as t(u"cap"), t(u"txt"), t(u"/sync"): when the vector grows
  // it moves the pointers, not the strings, and the earlier ones stay valid.
  BSTR operator()(const char16_t* t) {
    held_.push_back(SysAllocString(t));
    return held_.back();
  }

 private:
  std::vector<BSTR> held_;
};

// Holds one engine sink per test. No browser is set here, so a test that expects browser calls has
// to call SetBrowser itself.
class Sinks : public EventsTest {
 protected:
  // Create hands over one reference, which attach takes without adding another. The check is an
  // EXPECT because gtest's fatal assertions cannot be used in a constructor. The registration
  // notice is process-wide state, so it is reset here to keep one test's dropped message from
  // changing the next test.
  Sinks() {
    SyncEventsNotify* sink = nullptr;
    EXPECT_EQ(S_OK, SyncEventsNotify::Create(&sink));
    sink_.attach(sink);
    ResetRegistrationNoticeForTesting();
  }

  // Raises on the engine's thread, runs what fell due on UI, and answers
  // the event's result and the steps the UI ran.
  std::pair<HRESULT, std::vector<std::string>> Raise(
      const std::function<HRESULT(IPlexaEvents*)>& event) {
    // Clears what earlier events recorded, so that the steps returned belong to this event alone.
    trace_.Clear();
    // A failure code that no case expects, so an event that was never raised cannot pass for one
    // that succeeded.
    HRESULT hr = E_UNEXPECTED;
    // hr is captured by reference and read below, so OnEngineThread has to finish the lambda
    // before it returns. The UI tasks run after that, when the event's memory is already gone.
    OnEngineThread([&] { hr = event(sink_.get()); });
    threads_.RunUi();
    return {hr, trace_.steps()};
  }

  platform::com_ptr<SyncEventsNotify> sink_;
};

using Steps = std::vector<std::string>;

// Table test: each row raises one event on the same sink and compares the whole list of recorded
// steps in order, so a surplus step fails the row just as a missing one does. To cover another
// event, add a row whose lambda owns all memory the event is given.
TEST_F(Sinks, EachSlotPostsItsWorkWithCopiesOfItsArguments) {
  // Declared before the table because the account details row captures it by reference. The 100
  // zeroed bytes that row allocates are not freed by the test when the event returns, unlike the
  // texts beside them.
  uint8_t* vip = nullptr;
  struct Case {
    const char* name;
    std::function<HRESULT(IPlexaEvents*)> raise;
    HRESULT result;
    Steps steps;
  } cases[] = {
      {"login status, flag -1",
       [](IPlexaEvents* s) {
         Texts t;
         // The recorded step carries the code 4 and the pair 3,-1, which shows that the negative
         // flag keeps its sign. The text is not part of the step.
         return s->OnLoginStatusChanged(4, t(u"signing in"), 3, -1);
       },
       S_OK,
       {"command 17 (4, 0) status 3,-1"}},
      {"sync status: the tray (sync_status_reaches_the_tray below), then "
       "command 24",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnSyncStatusChanged(2, 4, t(u"{\"s\":2}"));
       },
       S_OK,
       {"command 24 (1, 0)"}},
      {"folder message",
       [](IPlexaEvents* s) {
         Texts t;
         // With kind 5 the extra text /sync ends up in the bracketed list, and the detail before
         // it stays blank. Kind 51 in the next row does the reverse: the detail holds /old and the
         // list is empty.
         return s->OnUserDirectoryTreeChanged(5, 0, t(u"cap"), t(u"txt"),
                                              t(u"/sync"));
       },
       S_OK,
       {"MsgBox::Show(2, cap, txt, 0, 5, 0, , [/sync])"}},
      {"folder message 51 puts the extra text in the detail",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnUserDirectoryTreeChanged(51, 0, t(u"a"), t(u"b"),
                                              t(u"/old"));
       },
       S_OK,
       {"MsgBox::Show(2, a, b, 0, 51, 0, /old, [])"}},
      {"upload batch of 0 entries",
       [](IPlexaEvents* s) {
         // The count is 0 and the entry pointer null, so the sink has nothing it may read. The
         // event still succeeds and posts no step.
         transfer_result_list l{0, nullptr};
         return s->OnFileUploadCompleted(&l);
       },
       S_OK,
       {}},
      {"download batch of 2 entries",
       [](IPlexaEvents* s) {
         // The trailing parentheses zero both entries. They are deleted before the lambda returns,
         // which is why the result is kept in hr first. Two entries still give a single step, so
         // the request is made per batch and not per file.
         auto* entries = new transfer_result_entry[2]();
         transfer_result_list l{2, entries};
         const HRESULT hr = s->OnFileDownloadCompleted(&l);
         delete[] entries;
         return hr;
       },
       S_OK,
       {"IncrementalTipsHandler::GetIncrementalData(false)"}},
      {"null upload batch",
       [](IPlexaEvents* s) { return s->OnFileUploadCompleted(nullptr); },
       S_OK,
       {}},
      {"registration result",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnRegisterAccountResult(150, t(u""));
       },
       S_OK,
       {"command 6 (150, 0)"}},
      {"database corrupt (the command asks the engine to quit)",
       [](IPlexaEvents* s) { return s->OnDBCorrupt(); },
       S_OK,
       {"command 31 (0, 0)", "RequestQuit", "StopTasksForQuit",
        "engine: StopTasksForQuit"}},
      {"ignored file",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnInvalidFileIgnored(t(u"con.txt"));
       },
       S_OK,
       {"MsgBox::Show(2, , , 0, 12, 0, , [con.txt])"}},
      {"selective-sync folder tree, copied",
       [](IPlexaEvents* s) {
         // An entry shows up in the step as id<parent:name, followed by + or - for its last field:
         // {2, 1, u"B", 1, 0} becomes 2<1:B-. The fourth field matches the length of the name, 4
         // for root. The array lies on the engine thread's stack and is gone before the command
         // runs.
         const sel_sync_entry entries[] = {{0, 0, u"root", 4, 1},
                                           {1, 0, u"A", 1, 1},
                                           {2, 1, u"B", 1, 0}};
         sel_sync_list list{3, entries};
         // The tree, set and asked events all become command 25, and its first argument tells them
         // apart: 4 for the tree, 7 for set and 3 for asked.
         return s->OnGetSelSyncList(&list);
       },
       S_OK,
       {"command 25 (4, 0) folders 0<0:root+ 1<0:A+ 2<1:B-"}},
      {"selective-sync folder tree, none: an empty list",
       [](IPlexaEvents* s) { return s->OnGetSelSyncList(nullptr); },
       S_OK,
       {"command 25 (4, 0) folders"}},
      {"selective sync set",
       [](IPlexaEvents* s) { return s->OnSetSelSync(1); },
       S_OK,
       {"command 25 (7, 1)"}},
      {"selective sync asked",
       [](IPlexaEvents* s) { return s->OnIsSelSync(1); },
       S_OK,
       {"command 25 (3, 1)"}},
      {"sharing icon",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnRebuildSharingIcon(t(u"/s/shared"));
       },
       S_OK,
       {"ShareFileHandler::RebuildSharingIcon(/s/shared)"}},
      {"tips",
       [](IPlexaEvents* s) {
         Texts t;
         // The 5000 and the kind 13 are passed on unchanged. The step's last argument is blank
         // here, where a folder message without extra text shows [].
         return s->OnTips(t(u"title"), t(u"body"), 5000, 13, 0);
       },
       S_OK,
       {"MsgBox::Show(2, title, body, 5000, 13, 0, , )"}},
      {"share list without a list",
       [](IPlexaEvents* s) { return s->OnShareList(3, nullptr); },
       S_OK,
       {"ShareFileHandler::OnShareList(3, null)"}},
      {"share accept",
       [](IPlexaEvents* s) { return s->OnShareAccept(0); },
       S_OK,
       {"ShareFileHandler::OnShareAccept(0)"}},
      {"share invite",
       [](IPlexaEvents* s) { return s->OnShareInvite(5, nullptr); },
       S_OK,
       {"ShareFileHandler::OnShareInvite(5)"}},
      {"click on a shared folder",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnClickShareDir(t(u"/s/team"), 2);
       },
       S_OK,
       {"ShareFileHandler::OnClickShareDir(/s/team, 2)"}},
      {"phone code",
       [](IPlexaEvents* s) { return s->OnSendPhoneCode(999); },
       S_OK,
       {"command 8 (999, 0)"}},
      {"account details failed: no record",
       [](IPlexaEvents* s) {
         Texts t;
         // A code other than 0, here 7, is passed on without the record. The next row has code 0,
         // and its step ends in "record".
         return s->OnAccountDetails(7, t(u""), t(u""), 0, 0, 0, nullptr,
                                    t(u""));
       },
       S_OK,
       {"command 19 (7, 0)"}},
      {"account details",
       [&vip](IPlexaEvents* s) {
         Texts t;
         vip = static_cast<uint8_t*>(std::calloc(100, 1));
         return s->OnAccountDetails(0, t(u"a@x"), t(u"138"), 42, 1, 0, vip,
                                    t(u"ann"));
       },
       S_OK,
       {"command 19 (0, 0) record"}},
      {"outside link made",
       [](IPlexaEvents* s) {
         Texts t;
         // The leading 1 does not appear in the step, which starts with the result 0. The close
         // event below likewise drops its 9 and hands on -1.
         return s->OnCreateShareSingleFileExternalResult(1, 0, t(u"http://l"),
                                                         t(u"key"), 2, t(u""));
       },
       S_OK,
       {"OutsideChainHandler::OnCreateLinkResult(0, http://l, key, 2, )"}},
      {"outside link closed",
       [](IPlexaEvents* s) {
         return s->OnCloseShareSingleFileExternalResult(9, -1);
       },
       S_OK,
       {"OutsideChainHandler::OnCloseLinkResult(-1)"}},
      // The transfer details window's answer (checked below).
      {"history ready",
       [](IPlexaEvents* s) { return s->OnGetOperatrionHistory(); },
       S_OK,
       {}},
      {"merge result",
       [](IPlexaEvents* s) { return s->OnMergeAccountResult(0, 99); },
       S_OK,
       {"command 47 (0, 0) id 99"}},
      {"account activation",
       [](IPlexaEvents* s) { return s->OnSendAccountActive(1, 2); },
       S_OK,
       {"command 43 (0, 0) record"}},
      {"captcha without a reply",
       [](IPlexaEvents* s) { return s->OnGetCaptchaResult(nullptr); },
       E_POINTER,
       {}},
      {"reserved 37",
       [](IPlexaEvents* s) { return s->Reserved37(1); },
       S_OK,
       {}},
      {"reserved 38",
       [](IPlexaEvents* s) { return s->OnDirResynced(0); },
       S_OK,
       {}},
      {"reserved 43 with null",
       [](IPlexaEvents* s) { return s->Reserved43(nullptr); },
       E_FAIL,
       {}},
      {"reserved 43",
       [](IPlexaEvents* s) {
         int x = 0;
         return s->Reserved43(&x);
       },
       S_OK,
       {}},
      {"reserved 47",
       [](IPlexaEvents* s) { return s->Reserved47(1, 2); },
       S_OK,
       {}},
      {"reserved 50, 51, 53",
       [](IPlexaEvents* s) {
         // S_OK is 0 and a failure code has its top bit set, so the combined value equals S_OK
         // only if all three calls returned it.
         const HRESULT a = s->Reserved50(1);
         const HRESULT b = s->Reserved51(1);
         const HRESULT c = s->OnPushActivityRecords(nullptr);
         return a | b | c;
       },
       S_OK,
       {}},
      {"uploaded cloud files: the block is the sink's to free",
       [](IPlexaEvents* s) {
         // The block comes from calloc, so the matching release is free and not delete. Being all
         // zeros, the list has no entries to release along with it.
         auto* l = static_cast<plexa_text_list*>(
             std::calloc(1, sizeof(plexa_text_list)));
         return s->OnUploadCloudFiles(l);
       },
       S_OK,
       {}},
      {"search without results",
       [](IPlexaEvents* s) { return s->OnSearchFile(nullptr, 4); },
       E_FAIL,
       {}},
      {"selective-sync notice",
       [](IPlexaEvents* s) { return s->OnNotifySelectSync(); },
       S_OK,
       {"command 56 (0, 0)"}},
      {"activities",
       [](IPlexaEvents* s) { return s->NotifyHaveActivitiesUpdate(); },
       S_OK,
       {"FinderNotices::OnActivitiesUpdate"}},
      {"adjust result",
       [](IPlexaEvents* s) { return s->OnAdjustAccountResult(2, 7, 1); },
       S_OK,
       {"command 52 (2, 0) record"}},
      {"merge offer: the accounts are copied, texts by their sizes",
       [](IPlexaEvents* s) {
         const std::string own = "ann";
         const std::string email = "p@l.test-and-more";
         // The first id needs more than 32 bits: 0x100000002 is 4294967298. Cut to 32 bits it
         // would show up as 2.
         const merge_account_entry entries[2] = {
             {0x100000002ULL, 2, {3, 0, 0}, {own.data(), "", ""}},
             {7, 1, {8, 3, 4}, {email.data(), "138", "lumo"}}};
         merge_account_list list{2, entries};
         return s->OnSendMergeInfo(&list);
       },
       S_OK,
       {"command 45 (0, 0) accounts 4294967298:2:ann|| 7:1:p@l.test|138|lumo"}},
      {"merge offer without a list",
       [](IPlexaEvents* s) { return s->OnSendMergeInfo(nullptr); },
       S_OK,
       {"command 45 (0, 0) accounts"}},
      {"adjustment with accounts to move to: a transfer (kind 0)",
       [](IPlexaEvents* s) {
         // One account in the list makes the command's kind 0, and the empty list in the next row
         // makes it kind 1. The id is joined from the last two arguments, low half first: 2 and 3
         // give 3 * 4294967296 + 2 = 12884901890.
         const merge_account_entry entry{9, 1, {1, 0, 0}, {"x", "", ""}};
         merge_account_list list{1, &entry};
         return s->OnAdjustAccountInfo(&list, 7, 8, 2, 3);
       },
       S_OK,
       {"command 50 (0, 0) record adjust 7,8 id 12884901890 kind 0 accounts "
        "9:1:x||"}},
      {"adjustment without accounts: a bind (kind 1)",
       [](IPlexaEvents* s) {
         merge_account_list list{0, nullptr};
         // The low half has to be taken as unsigned before the halves are joined: -2 becomes
         // 4294967294 with a high half of 0. Sign extension would fill the high half with ones and
         // give a different id.
         return s->OnAdjustAccountInfo(&list, 7, 8, -2, 0);
       },
       S_OK,
       {"command 50 (0, 0) record adjust 7,8 id 4294967294 kind 1 accounts"}},
      {"thumbnail: the bytes are copied",
       [](IPlexaEvents* s) {
         Texts t;
         // The bytes are deleted before the UI task runs, so the receiver must be given a copy.
         // The step shows their count, 3, and not their values.
         auto* bytes = new uint8_t[3]{1, 2, 3};
         const HRESULT hr = s->OnGetThumbnail(t(u"/s/a.jpg"), 0, bytes, 3);
         delete[] bytes;
         return hr;
       },
       S_OK,
       {"ThumbnailReceiver::OnThumbnail(/s/a.jpg, 3)"}},
  };
  // The rows run in order without a new sink between them, so state left by one row is seen by
  // those after it. EXPECT lets the later rows run after a mismatch, and the name tells which row
  // failed.
  for (const Case& c : cases) {
    const auto [hr, steps] = Raise(c.raise);
    EXPECT_EQ(c.result, hr) << c.name;
    EXPECT_EQ(c.steps, steps) << c.name;
  }
  // The history's answer ends the transfer details window's request on UI:
  // the pending flag is cleared and the buffer freed.
  SyncDetailsPanelHandler* details = SyncDetailsPanelHandler::GetInstance();
  // The returned buffer is not used here. The call and the pending flag set up a request in
  // progress; without them both checks below would hold even if the event did nothing.
  details->GetHistoryBuffer();
  details->SetHistoryPending(true);
  Raise([](IPlexaEvents* s) { return s->OnGetOperatrionHistory(); });
  EXPECT_FALSE(details->IsHistoryPending());
  EXPECT_FALSE(details->HasHistoryBuffer());
}

// A desktop tray that keeps the last tooltip it was given, installed while
// it lives.
class RecordingTooltip {
 public:
  // The factory has to be in place before the tray's Init, since the tray gets its icon host from
  // it. The lambda captures nothing, so the hosts share their text through the static last().
  RecordingTooltip() {
    SetTrayIconHostFactoryForTesting([] { return std::make_unique<Host>(); });
  }
  ~RecordingTooltip() { SetTrayIconHostFactoryForTesting(nullptr); }
  std::string Last() const { return *last(); }

 private:
  // The string is never deleted, so a host that outlives the RecordingTooltip still writes to
  // valid memory. It is shared by all instances and not cleared between them.
  static std::string* last() {
    static std::string* text = new std::string();
    return text;
  }
  // Reports success from Add and ShowMessage, so the tray sees a working icon, and records nothing
  // but the tooltip.
  class Host : public TrayIconHost {
   public:
    bool Add() override { return true; }
    void Remove() override {}
    void SetImage(int) override {}
    void SetToolTip(const std::u16string& text) override {
      *last() = platform::utf16_to_utf8(text);
    }
    bool ShowMessage(const std::u16string&,
                     const std::u16string&,
                     int) override {
      return true;
    }
    void SetListener(Listener) override {}
  };
};

TEST_F(Sinks, BannersReachTheBannerStoreAsCopies) {
  BannerStore::ResetForTesting();
  {
    // The engine's list and bytes live only for the event.
    std::string first_picture("\x89PNG\0bytes", 10);
    std::vector<banner_entry> entries(2);
    const char* first[kBannerFieldCount] = {"https://a.test/1", "spring", "top",
                                           "http://127.0.0.1/img/a.png",
                                           first_picture.data(), "png"};
    const char* second[kBannerFieldCount] = {"https://a.test/2", "", "", "",
                                            "J", "jpg"};
    for (uint32_t f = 0; f < kBannerFieldCount; ++f) {
      entries[0].data[f] = first[f];
      // The picture has a null byte at index 4, so strlen would give 4 instead of its 10 bytes.
      // Its size is taken from the std::string, while the other fields are plain texts and can be
      // measured.
      entries[0].sizes[f] = f == kBannerImageData
                                ? static_cast<uint32_t>(first_picture.size())
                                : static_cast<uint32_t>(strlen(first[f]));
      entries[1].data[f] = second[f];
      entries[1].sizes[f] = static_cast<uint32_t>(strlen(second[f]));
    }
    entries[0].id = 7;
    entries[0].stoped_at = 1900000000;
    entries[1].id = 9;
    banner_list list{2, entries.data()};
    // Raised directly and not through Raise, which would run the UI at once. The task has to stay
    // queued while the engine's memory is overwritten and then freed at the end of this block.
    OnEngineThread([&] { sink_->OnGetBannerInfo(&list); });
    // The new content has the same length, so the bytes are replaced in place. A task that kept
    // the pointer would find x's, or freed memory once the block ends.
    first_picture.assign(10, 'x');  // the engine reuses its memory
  }
  EXPECT_EQ(0u, BannerStore::GetInstance()->size());  // posted, not yet run
  threads_.RunUi();
  std::vector<BannerRecord> taken;
  BannerStore::GetInstance()->TakeBanners(&taken);
  // Fatal, because the checks below index both records.
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ(7, taken[0].id);
  EXPECT_EQ(1900000000, taken[0].stoped_at);
  EXPECT_EQ("https://a.test/1", taken[0].h5_url);
  EXPECT_EQ("spring", taken[0].name);
  EXPECT_EQ("top", taken[0].position);
  EXPECT_EQ("http://127.0.0.1/img/a.png", taken[0].image_url);
  // The expected value is built with its length of 10, so the comparison covers the null byte and
  // the five bytes after it.
  EXPECT_EQ(std::string("\x89PNG\0bytes", 10), taken[0].image_data);
  EXPECT_EQ("png", taken[0].image_type);
  EXPECT_EQ(9, taken[1].id);
  EXPECT_EQ("jpg", taken[1].image_type);
  // No list: an empty one replaces what the store held.
  BannerStore::GetInstance()->SetBanners(std::move(taken));
  // The two records were put back just above, so the size of 0 checked next is the work of this
  // event and not of TakeBanners.
  Raise([](IPlexaEvents* s) { return s->OnGetBannerInfo(nullptr); });
  EXPECT_EQ(0u, BannerStore::GetInstance()->size());
  BannerStore::ResetForTesting();
}

TEST_F(Sinks, TheSyncStatusAndTheConversionReachTheTrayOnUi) {
  // What the engine raises on its thread reaches the tray's status record
  // on UI; its stop (activity 4) is not kept.
  StatusTrayHandler* tray = StatusTrayHandler::GetInstance();
  // Raises one status and returns the tray's record as "state activity text". Raise has already
  // run the UI, so the record includes whatever the event posted.
  auto status = [&](int32_t state, int32_t activity, const char16_t* text) {
    Raise([&](IPlexaEvents* s) {
      Texts t;
      return s->OnSyncStatusChanged(state, activity, t(text));
    });
    const TrayStatus now = tray->GetStatus();
    return std::to_string(now.state) + " " + std::to_string(now.activity) +
           " " + platform::utf16_to_utf8(now.text);
  };
  EXPECT_EQ(status(0, 1, u"Zembra\r\nsyncing"), "0 1 Zembra\r\nsyncing");
  EXPECT_EQ(status(2, 2, u"error"), "2 2 error");
  // The previous record stays whole: neither the state 0 nor the empty text of the stop event
  // replaces any part of "2 2 error".
  EXPECT_EQ(status(0, 4, u""), "2 2 error");
  // The conversion's progress becomes the icon's tooltip.
  client_test::EnsureApplication();
  RecordingTooltip tip;
  ASSERT_TRUE(tray->Init());
  Raise([](IPlexaEvents* s) { return s->OnConvertToleveldb(40); });
  EXPECT_EQ(tip.Last(), "Zembra " + platform::utf16_to_utf8(tray->version()) +
                            "\r\n本地数据库升级，40%");
  // Deletes the tray while tip still exists, so the tray goes before the factory is removed. It
  // also keeps the recorded status out of later tests.
  StatusTrayHandler::DeleteForTesting();
}

TEST_F(Sinks, BrowserResultsReachTheBrowserOnlyWhileItIsOpen) {
  // This is the sole owner of the browser: the sink holds it weakly. Resetting this pointer
  // further down is what closes the browser.
  auto finder = std::make_shared<RecordingFinder>();
  // Without a browser nothing reaches it and operation items post nothing.
  Raise([](IPlexaEvents* s) { return s->OnDeleteCloudFiles(0); });
  int items = 0;
  // Two rows of the engine, on its heap for the event's duration only.
  auto rows_event = [](int32_t flags) {
    // flags is captured by value because the returned lambda outlives the call that made it. Bit
    // 0x1 decides whether the rows are sent: 0xC lacks it and sends nothing, while 0x5 has it and
    // arrives as the full 5, not masked down to the bit.
    return [flags](IPlexaEvents* s) {
      auto* rows = new cloud_item[2]();
      // sizeof of the literal counts bytes including the terminator, 12 for a.txt, so the copied
      // name is complete.
      std::memcpy(rows[0].name, u"a.txt", sizeof(u"a.txt"));
      rows[0].size = 10;
      std::memcpy(rows[1].name, u"b", sizeof(u"b"));
      rows[1].size = 20;
      operation_item_list list{2, rows};
      const HRESULT hr = s->OnOperationItems(&list, flags);
      delete[] rows;
      return hr;
    };
  };
  Raise(rows_event(0x1));
  EXPECT_TRUE(finder->calls.empty());

  sink_->SetBrowser(finder);
  // Shared by the rows, which choose through the list's count how many paths to pass: 2 passes
  // both, 1 just /c/a.
  const char16_t* pasted[] = {u"/c/a", u"/c/b"};
  struct Case {
    const char* name;
    std::function<HRESULT(IPlexaEvents*)> raise;
    std::vector<std::string> calls;
  } cases[] = {
      {"copy with its pasted items",
       [&](IPlexaEvents* s) {
         plexa_text_list l{2, pasted};
         // The pasted items must reach the browser before the result of the copy. With a result
         // other than 0, as in the next row, the same list is ignored.
         return s->OnCopyCloudFiles(0, &l);
       },
       {"pasted /c/a /c/b", "copy 0"}},
      {"copy that failed: only the result",
       [&](IPlexaEvents* s) {
         plexa_text_list l{2, pasted};
         return s->OnCopyCloudFiles(5, &l);
       },
       {"copy 5"}},
      {"move as the engine raises it (no list)",
       [](IPlexaEvents* s) { return s->OnMoveCloudFiles(0, nullptr); },
       {"move 0"}},
      {"move with items",
       [&](IPlexaEvents* s) {
         plexa_text_list l{1, pasted};
         return s->OnMoveCloudFiles(0, &l);
       },
       {"pasted /c/a", "move 0"}},
      {"items without bit 0x1", rows_event(0xC), {}},
      {"items with bit 0x1: the rows copied",
       rows_event(0x5),
       {"items 5 a.txt:10 b:20"}},
      {"no items",
       [](IPlexaEvents* s) { return s->OnOperationItems(nullptr, 1); },
       {}},
      {"phone SMS text",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnSendPhoneSMSResult(0, t(u"sent"));
       },
       {"sms 0 sent"}},
      {"share folder made",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnCreateShareFolderInternalResult(1, 0, t(u"/s/t"), 9,
                                                     t(u"one"), t(u"two"));
       },
       {"share folder 0 /s/t 9 one two"}},
      {"rename",
       [](IPlexaEvents* s) { return s->OnRenameCloudFile(3); },
       {"rename 3"}},
      {"cache",
       [](IPlexaEvents* s) { return s->OnCacheCloudFiles(nullptr, 0); },
       {"cache 0"}},
      {"new folder",
       [](IPlexaEvents* s) {
         Texts t;
         return s->OnAddCloudDir(t(u"/n"), 2);
       },
       {"add dir 2"}},
      {"search",
       [&](IPlexaEvents* s) {
         // The address of an int serves merely as a non-null pointer; with null the event answers
         // E_FAIL, as the table of the first test has it. The recorded call holds just the result
         // code.
         return s->OnSearchFile(reinterpret_cast<search_result_list*>(&items),
                                0);
       },
       {"search 0"}},
  };
  // The recorder is emptied before each row, since calls pile up in it. What is compared here is
  // the browser's calls; the UI steps that Raise also returns are not checked.
  for (const Case& c : cases) {
    finder->calls.clear();
    const auto [hr, steps] = Raise(c.raise);
    EXPECT_EQ(S_OK, hr) << c.name;
    EXPECT_EQ(c.calls, finder->calls) << c.name;
  }

  // A browser closed while its results are queued gets none of them (a
  // call would reach freed memory, which AddressSanitizer reports).
  OnEngineThread([&] {
    // Queues one task, and the copy below queues two, one for the pasted items and one for the
    // result. That makes the three tasks expected from RunUi.
    sink_->OnDeleteCloudFiles(0);
    plexa_text_list l{2, pasted};
    sink_->OnCopyCloudFiles(0, &l);
  });
  // Proves that the queued tasks hold no strong reference: if one did, the browser would still be
  // alive after the reset below and this would not have expired.
  std::weak_ptr<RecordingFinder> gone = finder;
  finder.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(3u, threads_.RunUi());  // three tasks ran, none reached a browser
}

TEST_F(Sinks, FolderMessageAfterARegistrationIsDroppedOnce) {
  // Raises a message whose caption contains m10820 and whose text contains m10080, the pair that
  // is dropped after a registration.
  auto raise = [this] {
    return Raise([](IPlexaEvents* s) {
      Texts t;
      return s->OnUserDirectoryTreeChanged(3, 0, t(u"x m10820 y"),
                                           t(u"m10080 z"), t(u""));
    });
  };
  const Steps shown = {"MsgBox::Show(2, x m10820 y, m10080 z, 0, 3, 0, , [])"};
  // No account, then an account that did not just register: shown.
  EXPECT_EQ(shown, raise().second);
  User* user = SignIn();
  EXPECT_EQ(shown, raise().second);
  EXPECT_FALSE(RegistrationNoticeConsumed());
  // Just registered: the first matching message is dropped, an identical
  // second one shown.
  user->strategy.just_registered = true;
  EXPECT_EQ(Steps{}, raise().second);
  EXPECT_TRUE(RegistrationNoticeConsumed());
  // just_registered is still true at this point, so it is the consumed flag that lets the second
  // message through.
  EXPECT_EQ(shown, raise().second);
  // A message that does not match is shown even before the drop.
  ResetRegistrationNoticeForTesting();
  // The text still contains m10080 but the caption has no m10820, so one matching half is not
  // enough for a drop.
  EXPECT_EQ(Steps{"MsgBox::Show(2, other, m10080 z, 0, 3, 0, , [])"},
            Raise([](IPlexaEvents* s) {
              Texts t;
              return s->OnUserDirectoryTreeChanged(3, 0, t(u"other"),
                                                   t(u"m10080 z"), t(u""));
            }).second);
}

TEST_F(Sinks, IconChangesFromFourThreadsAreFlushedAsOneBatch) {
  auto finder = std::make_shared<RecordingFinder>();
  sink_->SetBrowser(finder);
  trace_.Clear();
  // Ten changes of one path from four engine threads.
  std::vector<std::thread> engine;
  for (int i = 0; i < 4; ++i)
    engine.emplace_back([this, i] {
      // Threads 0 and 1 raise three changes and threads 2 and 3 raise two: 3 + 3 + 2 + 2 = 10. The
      // index is captured by value because the loop variable changes while the threads run.
      for (int n = 0; n < (i < 2 ? 3 : 2); ++n) {
        BSTR path = SysAllocString(u"/s/a");
        sink_->OnIconChanged(path);
        SysFreeString(path);
      }
    });
  for (auto& t : engine)
    t.join();
  // The UI has not run yet, so these calls were made on the raising threads. The flash list hears
  // of each change, repeats included, whereas the batch below holds the path once.
  EXPECT_EQ(10, trace_.Count("FlashIconHandler::AddIcon(/s/a)"));
  auto change = [this](const char16_t* path) {
    OnEngineThread([&] {
      BSTR p = SysAllocString(path);
      sink_->OnIconChanged(p);
      SysFreeString(p);
    });
  };
  // Moves the test's clock and then runs the UI, so a task falls due at an exact millisecond and
  // the test never waits.
  auto advance = [this](int64_t ms) {
    threads_.clock.advance(ms);
    threads_.RunUi();
  };
  // At 1499 ms nothing may have arrived; the one millisecond added below reaches the 1500 of the
  // delay.
  advance(SyncEventsNotify::kIconFlushDelayMs - 1);
  EXPECT_TRUE(finder->calls.empty());
  advance(1);
  EXPECT_EQ(std::vector<std::string>{"icons /s/a"}, finder->calls);
  // A change while the next flush is scheduled joins it.
  change(u"/s/b");
  change(u"/s/c");
  advance(SyncEventsNotify::kIconFlushDelayMs);
  EXPECT_EQ((std::vector<std::string>{"icons /s/a", "icons /s/b /s/c"}),
            finder->calls);
  // An empty flush ends the cycle; the next change waits 1500 ms anew.
  advance(SyncEventsNotify::kIconFlushDelayMs);
  EXPECT_EQ(2u, finder->calls.size());
  // Ten idle periods pass without a call to the browser. The change after them is then held for
  // the full delay: nothing at 1499 ms, delivered at 1500.
  advance(10 * SyncEventsNotify::kIconFlushDelayMs);
  change(u"/s/d");
  advance(SyncEventsNotify::kIconFlushDelayMs - 1);
  EXPECT_EQ(2u, finder->calls.size());
  advance(1);
  EXPECT_EQ("icons /s/d", finder->calls.back());
}

TEST_F(Sinks, PhotoImportTextsKeepTheirOrder) {
  client_test::EnsureApplication();  // the manager's progress panel
  UsbImportEventsNotify* usb = nullptr;
  ASSERT_EQ(S_OK, UsbImportEventsNotify::Create(&usb));
  platform::com_ptr<UsbImportEventsNotify> hold;
  hold.attach(usb);
  trace_.Clear();
  // All seven events are raised before the UI runs, so their tasks wait together and the order
  // checked below is that of the queue. The texts are already freed by then.
  OnEngineThread([&] {
    Texts t;
    usb->OnUsbDeviceDetected(t(u"{\"d\":1}"));
    usb->OnImportStart(t(u"{\"s\":1}"));
    for (const char16_t* p :
         {u"{\"p\":1}", u"{\"p\":2,\"zem_path\":\"/x.jpg\"}", u"{\"p\":3}"})
      usb->OnImportProgress(t(p));
    usb->OnImportComplete(t(u"{\"e\":1}"));
    usb->OnImportDirectoryChanged(t(u"/photos"));
  });
  threads_.RunUi();
  // The tip comes last, after the directory change, although the completion was raised before it.
  // Its [/x.jpg] is the zem_path of the second progress text, which the manager kept although the
  // third one has none.
  EXPECT_EQ((Steps{"ImportPhotosMgr::OnDeviceDetected({\"d\":1})",
                   "ImportPhotosMgr::OpenImportingPanel({\"s\":1})",
                   "ImportPhotosMgr::SetImportingPanel({\"p\":1})",
                   "ImportPhotosMgr::SetImportingPanel({\"p\":2,\"zem_path\":\"/x.jpg\"})",
                   "ImportPhotosMgr::SetImportingPanel({\"p\":3})",
                   "ImportPhotosMgr::CloseImportingPanel({\"e\":1})",
                   "ImportPhotosMgr::OnImportDirectoryChanged(/photos)",
                   // the manager's completion tip (more progress than
                   // announced: nothing left, nothing imported)
                   "MsgBox::Show(2, , m14600, 3000, 300, 0, , [/x.jpg])"}),
            trace_.steps());
  ImportPhotosMgr::DeleteForTesting();
}

TEST_F(Sinks, NotificationsStartTheNotifierAndHandOnIncrementalData) {
  NotifyObserver* observer = nullptr;
  ASSERT_EQ(S_OK, NotifyObserver::Create(&observer));
  platform::com_ptr<NotifyObserver> hold;
  hold.attach(observer);
  // The pop-up program: a script that writes its arguments.
  const std::string folder = home_.root + "/app";
  ::mkdir(folder.c_str(), 0700);
  const std::string args = folder + "/args.txt";
  // The script appends one line per start with the number of arguments and the first of them. A
  // line beginning with 1| shows that the whole text arrived as one argument in spite of its
  // spaces. The temporary stream closes the file at the end of this statement, before the mode is
  // set and the program is started.
  std::ofstream(folder + "/ZembraNotify")
      << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << args << "'\n";
  ::chmod((folder + "/ZembraNotify").c_str(), 0700);
  SetNotifierFolderForTesting(folder);

  trace_.Clear();
  OnEngineThread([&] {
    observer->OnGetIncrementalData(0, 5, 6);
    // With a code other than 0 the data is dropped, so just the 5 and 6 of the call before it
    // reach the handler.
    observer->OnGetIncrementalData(3, 0, 0);
    Texts t;
    observer->OnNotificationsReady(t(u"|config_path = /cfg/one"));
  });
  // Nothing of it touched the service's thread.
  EXPECT_TRUE(client_globals().notifier_config.empty());
  threads_.RunUi();
  EXPECT_EQ(Steps{"IncrementalTipsHandler::OnIncrementalData(5, 6)"},
            trace_.steps());
  // The text is kept as it came. The picture path is put in front of it for the program's argument
  // but is not stored.
  EXPECT_EQ(u"|config_path = /cfg/one", client_globals().notifier_config);
  const std::string pic =
      "|pic_path = " + folder + "/Resources/Images/ZembraNotify.png";
  // Reads the script's output until it has n lines, because the program is a separate process that
  // may still be starting. Each attempt rebuilds the list from the start of the file, and a line
  // counts once its newline is there, so a half-written one is not compared.
  auto lines = [&](size_t n) {
    std::vector<std::string> out;
    test_kit::eventually([&] {
      std::string text;
      platform::read_whole_file(args, &text);
      out.clear();
      size_t start = 0;
      for (size_t nl; (nl = text.find('\n', start)) != std::string::npos;
           start = nl + 1)
        out.push_back(text.substr(start, nl - start));
      return out.size() >= n;
    });
    return out;
  };
  EXPECT_EQ(std::vector<std::string>{"1|" + pic + "|config_path = /cfg/one"},
            lines(1));
  // A second one replaces the text and starts the program again.
  OnEngineThread([&] {
    Texts t;
    observer->OnNotificationsReady(t(u"|config_path = /cfg/two"));
  });
  threads_.RunUi();
  EXPECT_EQ((std::vector<std::string>{"1|" + pic + "|config_path = /cfg/one",
                                      "1|" + pic + "|config_path = /cfg/two"}),
            lines(2));
  // The folder and the stored text are process-wide, so both are put back for the tests that
  // follow.
  SetNotifierFolderForTesting("");
  client_globals().notifier_config.clear();
}

}  // namespace
