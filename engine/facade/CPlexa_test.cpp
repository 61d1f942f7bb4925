// The engine object's life cycle, its started gate, the methods that bind
// work to the sync and history threads, the waitable methods and the
// answers it gives at once.
#include "engine/facade/CPlexa.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/asyn_io_frame/asyn_message_handler.h"
#include "common/com_utility/setter.h"
#include "engine/core/worker_threads.h"
#include "engine/facade/test/plexa_fixture.h"
#include "engine/network/io_thread.h"
#include "platform/text/utf.h"

namespace engine {

namespace engine_test {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These stay arrays rather than pointers, because device() takes their lengths with sizeof.
const char kDevice[] = "1920x1080";
const char kMac[] = "00-11";
const char kVersion[] = "1.2.3";
const char kOs[] = "linux";

// sizeof counts the terminating NUL, so one is taken off: "linux" takes 6 bytes and is passed with
// length 5. The arrays have static storage, so their addresses stay valid after the record is
// returned.
Msg_System_Base_Info device() {
  return {sizeof(kDevice) - 1,  kDevice,  sizeof(kMac) - 1, kMac,
          sizeof(kVersion) - 1, kVersion, sizeof(kOs) - 1,  kOs};
}

class CPlexaTest : public PlexaTest {};

// Every started-only method answers S_FALSE and does nothing before the
// sync thread has started the dispatcher.
TEST_F(CPlexaTest, StartedOnlyMethodsAnswerFalseBeforeInitialize) {
  Msg_System_Base_Info dev = device();
  std::string ua, upsec;
  CStringSetter ua_setter(ua), upsec_setter(upsec);
  // The out pointers start as null so that the checks after the loop can tell an untouched
  // argument from a written one.
  BSTR root = nullptr;
  BSTR text = nullptr;
  const sync_file_list* list = nullptr;
  // The calls sit in a table so that one loop checks them all. The lambdas capture by reference,
  // so the setters, dev and the out pointers have to be declared before the table and outlive it.
  const struct {
    const char* name;
    std::function<HRESULT()> call;
  } cases[] = {
      {"GetWebSessionInfo",
       [&] { return plexa_->GetWebSessionInfo(&ua_setter, &upsec_setter); }},
      {"AutoLogin", [&] { return plexa_->AutoLogin(1, "a", 1, "t", &dev); }},
      {"Login", [&] { return plexa_->Login(u"u", u"p", u"c", &dev); }},
      {"SetLinkPath", [&] { return plexa_->SetLinkPath(u"/tmp/x"); }},
      {"GetSyncRootPath", [&] { return plexa_->GetSyncRootPath(&root); }},
      {"ReportGlintSyncStatData",
       [&] { return plexa_->ReportGlintSyncStatData(nullptr, 1); }},
      {"GetWebLoginUrl", [&] { return plexa_->GetWebLoginUrl(); }},
      {"SendMergeHID", [&] { return plexa_->SendMergeHID(1, 2); }},
      {"AdjustMergeAccount",
       [&] {
         return plexa_->AdjustMergeAccount(u"u", u"p", u"t", &dev, 1, 1);
       }},
      {"GetSyncFileList",
       [&] { return plexa_->GetSyncFileList(&list, &text); }},
      {"SetHttpsEnabled", [&] { return plexa_->SetHttpsEnabled(1); }},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.call(), S_FALSE) << c.name;
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(text, nullptr);
  // The record is read after pump(), so that a request a method had queued instead of refusing
  // would show up as well.
  pump();
  EXPECT_THAT(calls(), IsEmpty());
}

// Posts and waitable runs before Initialize find no thread: they answer as
// if they had been done and nothing runs.
TEST_F(CPlexaTest, WorkBeforeInitializeIsDropped) {
  // The four calls cover both threads and both kinds of hand-over: PauseSync posts to the sync
  // thread, StartSync waits on it, ClearOperationHistory posts to the history thread, and
  // CloseDB(1) needs both threads.
  EXPECT_EQ(plexa_->PauseSync(), S_OK);
  EXPECT_EQ(plexa_->StartSync(), S_OK);
  EXPECT_EQ(plexa_->ClearOperationHistory(), S_OK);
  EXPECT_EQ(plexa_->CloseDB(1), S_OK);
  EXPECT_THAT(calls(), IsEmpty());
}

// Follows one engine object through start, stop and a repeated stop. The record is not cleared in
// between, so the later list still begins with dispatcher_start(), and it also fixes the order of
// the stop: the hash pool goes before the dispatcher.
TEST_F(CPlexaTest, InitializeStartsTheDispatcherAndUninitializeStopsIt) {
  start();
  // Started before Initialize returned, on the sync thread.
  EXPECT_THAT(calls(), ElementsAre("sync_thread: dispatcher_start()"));
  EXPECT_TRUE(plexa_->is_initialized());
  EXPECT_NE(sync_thread::instance(), nullptr);
  EXPECT_NE(history_db_thread::instance(), nullptr);

  ASSERT_EQ(plexa_->Uninitialize(), S_OK);
  EXPECT_THAT(calls(), ElementsAre("sync_thread: dispatcher_start()",
                                   "sync_thread: hash_pool_stop()",
                                   "sync_thread: dispatcher_stop()"));
  EXPECT_EQ(sync_thread::instance(), nullptr);
  EXPECT_EQ(history_db_thread::instance(), nullptr);
  EXPECT_TRUE(plexa_->is_unregistered());
  // A second call finds nothing left to stop or unregister.
  EXPECT_EQ(plexa_->Uninitialize(), S_OK);
  // The count is still the three records from before, so the repeated Uninitialize made no further
  // link call.
  EXPECT_EQ(calls().size(), 3u);
  // Started-only methods answer S_FALSE again.
  EXPECT_EQ(plexa_->Login(u"u", u"p", u"c", nullptr), S_FALSE);
}

// The bound tasks: each method's operation, with its converted arguments, on
// its thread.
TEST_F(CPlexaTest, BoundTasksRunOnTheirThreads) {
  start();
  // start() leaves a dispatcher_start() record behind, which would otherwise stand in front of the
  // records expected here.
  links_.clear();
  Msg_System_Base_Info dev = device();
  text_list folders({u"/A", u"/B/c"});
  // Some arguments choose whether a task is posted: WakeLogin(1) and SendAccountActiveHID(0)
  // answer S_OK but run nothing. Others are converted: SendMergeHID splits each 64-bit number with
  // its low half first, so 0x100000002 becomes 2, 1 and 0x300000004 becomes 4, 3. StartDevUzid
  // passes true for 1 and false for 2.
  const struct {
    std::function<HRESULT()> call;
    // Each record starts with the name of the thread it ran on. "history_db_thre" is
    // history_db_thread cut to 15 characters, the longest name Linux keeps for a thread.
    std::vector<std::string> expected;
  } cases[] = {
      {[&] { return plexa_->Login(u"用户", u"pass", u"1234", &dev); },
       {"sync_thread: login(用户, pass, 1234, {1920x1080 00-11 1.2.3 linux})"}},
      {[&] { return plexa_->AutoLogin(3, "acc", 5, "token", nullptr); },
       {"sync_thread: auto_login(acc, token, {   })"}},
      {[&] { return plexa_->WakeLogin(0); }, {"sync_thread: wake_login()"}},
      {[&] { return plexa_->WakeLogin(1); }, {}},
      {[&] { return plexa_->SendAccountActiveHID(0); }, {}},
      {[&] { return plexa_->SendAccountActiveHID(77); },
       {"sync_thread: active_site(77)"}},
      {[&] { return plexa_->SendMergeHID(0x100000002ull, 0x300000004ull); },
       {"sync_thread: merge_account(2, 1, 4, 3)"}},
      {[&] {
         // The last argument ends up in verify_account's uint8_t, which keeps the low eight bits:
         // 0x1FF is 511 and arrives as 255. The 9 before it goes through a 64-bit parameter and is
         // unchanged.
         return plexa_->AdjustMergeAccount(u"u", u"p", u"x", &dev, 9, 0x1FF);
       },
       {"sync_thread: verify_account(u, p, x, {1920x1080 00-11 1.2.3 linux}, "
        "9, 255)"}},
      {[&] { return plexa_->ReportGlintSyncStatData(nullptr, 1); },
       {"sync_thread: report_client_record(no record, 1)"}},
      {[&] { return plexa_->PauseSync(); }, {"sync_thread: pause_sync(true)"}},
      {[&] { return plexa_->ResumeSync(); }, {"sync_thread: resume_sync()"}},
      {[&] { return plexa_->GetSelSyncList(3); },
       {"sync_thread: get_sel_sync_list(3)"}},
      {[&] { return plexa_->GetSelSyncPathList(u"/A", 2); },
       {"sync_thread: get_sel_sync_path_list(/A, 2)"}},
      {[&] { return plexa_->SetSelSync(folders.get(), 5); },
       {"sync_thread: set_sel_sync(5, [/A /B/c])"}},
      {[&] { return plexa_->StartDevUzid(1); },
       {"sync_thread: start_lan_sync(true)"}},
      {[&] { return plexa_->StartDevUzid(2); },
       {"sync_thread: start_lan_sync(false)"}},
      {[&] { return plexa_->StopDevUzid(); }, {"sync_thread: stop_lan_sync()"}},
      {[&] { return plexa_->GetBannerInfo(); },
       {"sync_thread: post_banner_request()"}},
      {[&] { return plexa_->GetThumbnail(local("p/a.jpg").c_str(), 2); },
       {"sync_thread: get_stored_thumbnail(/p/a.jpg, 2)"}},
      {[&] { return plexa_->CacheFileOpt(2, nullptr, nullptr); },
       {"sync_thread: clear_deleted_cache()",
        "sync_thread: clear_cloud_cache()"}},
      {[&] {
         // The address of dev merely serves as a non-null pointer of the right type. It does not
         // point at a real history set, so this case holds as long as the pointer is handed on
         // without being read through.
         return plexa_->GetOperatrionHistory(
             reinterpret_cast<tagOPERATRION_HISTORY_SET*>(&dev));
       },
       {"history_db_thre: notify_operation_history(ptr)"}},
      {[&] { return plexa_->ClearOperationHistory(); },
       {"history_db_thre: clear_history()"}},
  };
  for (const auto& c : cases) {
    links_.clear();
    EXPECT_EQ(c.call(), S_OK);
    // These methods post their task and may return before it has run. Both barriers are passed
    // before the record is read, since a case may use either thread; without them the comparison
    // would race with the task.
    sync_barrier();
    history_barrier();
    EXPECT_EQ(calls(), c.expected);
  }
}

TEST_F(CPlexaTest, CancelDownloadRefreshesAtOnceAndCancelsOnTheSyncThread) {
  start();
  links_.clear();
  // local() gives a path inside the sync folder, and the links receive it as a server path, here
  // /d/f.bin. The icon refresh is recorded on the frame thread ahead of the two tasks, because it
  // runs within the call itself.
  EXPECT_EQ(plexa_->CancelDownloadFiles(local("d/f.bin").c_str()), S_OK);
  sync_barrier();
  EXPECT_THAT(calls(),
              ElementsAre("frame: refresh_path_icon(/d/f.bin)",
                          "sync_thread: cancel_download(/d/f.bin)",
                          "sync_thread: clear_pending_download(/d/f.bin)"));
  links_.clear();
  // No barrier is needed here: the upload is removed on the frame thread before the method
  // returns.
  EXPECT_EQ(plexa_->CancelUploadPath(local("u.txt").c_str()), S_OK);
  EXPECT_THAT(calls(), ElementsAre("frame: remove_upload_path(/u.txt, true)"));
  // Nothing outside the sync folder has a server path to cancel.
  links_.clear();
  EXPECT_EQ(plexa_->CancelUploadPath(u"/elsewhere/u.txt"), S_OK);
  EXPECT_EQ(plexa_->CancelDownloadFiles(u"/elsewhere/u.txt"), S_OK);
  // The barrier comes before the check for emptiness, so that a task posted by mistake would have
  // run and been recorded by then.
  sync_barrier();
  EXPECT_THAT(calls(), IsEmpty());
}

// Waitable methods return once their task has run on its thread.
TEST_F(CPlexaTest, WaitableMethodsRunBeforeTheyReturn) {
  start();
  links_.clear();
  const std::u16string config =
      platform::utf8_to_utf16((dir_ / "cfg" / "deep").string());
  ASSERT_EQ(plexa_->SetConfigPath(config.c_str()), S_OK);
  // The path names two levels, cfg and deep, and both have to exist as directories once the method
  // has answered S_OK.
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "cfg" / "deep"));
  const std::string c = (dir_ / "cfg" / "deep").string();
  // The record is read with no barrier in front of it. A missing entry would mean that the method
  // returned before its task had finished.
  EXPECT_THAT(links_.calls(),
              ElementsAre("sync_thread: set_config_path(" + c + ")",
                          "sync_thread: thumbnail_set_config_path(" + c + ")"));

  links_.clear();
  const std::u16string db = platform::utf8_to_utf16((dir_ / "db").string());
  ASSERT_EQ(plexa_->SetSyncDBPath(db.c_str()), S_OK);
  const std::string d = (dir_ / "db").string();
  // The folder goes to three receivers on the sync thread and then to the history database on its
  // own thread. The list is ordered, so the history record has to come after the sync thread's
  // work is done.
  EXPECT_THAT(links_.calls(),
              ElementsAre("sync_thread: set_sync_db_path(" + d + ")",
                          "sync_thread: dbclick_set_folder(" + d + ")",
                          "sync_thread: activity_set_folder(" + d + ")",
                          "history_db_thre: set_history_db_path(" + d + ")"));

  // SetLinkPath drops the trailing slashes, so /home/u/Sync/// is stored as /home/u/Sync. CloseDB
  // chooses by number: 0 closes the preference database, 1 closes the sync and history databases,
  // and 2 is refused with S_FALSE and reaches no link.
  const struct {
    std::function<HRESULT()> call;
    HRESULT hr;
    std::vector<std::string> expected;
  } cases[] = {
      {[&] { return plexa_->SetLinkPath(u"/home/u/Sync///"); },
       S_OK,
       {"sync_thread: set_sync_root(/home/u/Sync)"}},
      {[&] { return plexa_->ResetFileInfo(); },
       S_OK,
       {"sync_thread: reset_file_info()"}},
      {[&] { return plexa_->CloseDB(0); },
       S_OK,
       {"sync_thread: close_pref_db()"}},
      {[&] { return plexa_->CloseDB(1); },
       S_OK,
       {"sync_thread: close_sync_db()", "history_db_thre: close_history_db()"}},
      {[&] { return plexa_->CloseDB(2); }, S_FALSE, {}},
      {[&] { return plexa_->UnlinkEx(); },
       S_OK,
       {"sync_thread: clear_upsec()"}},
      {[&] { return plexa_->StartSync(); },
       S_OK,
       {"sync_thread: start_sync()"}},
      {[&] { return plexa_->ReloadSelSyncConfig(u"/cfg/sel"); },
       S_OK,
       {"sync_thread: reload_sel_sync_config(/cfg/sel)"}},
  };
  for (const auto& k : cases) {
    links_.clear();
    EXPECT_EQ(k.call(), k.hr);
    EXPECT_EQ(links_.calls(), k.expected);
  }
}

TEST_F(CPlexaTest, FolderThatCannotBeMadeIsRefused) {
  start();
  links_.clear();
  // The temporary stream is closed at the end of this statement, so a regular file named "file"
  // exists before the next step. A directory cannot be made below a regular file, which forces the
  // failure without changing permissions.
  std::ofstream(dir_ / "file") << "x";
  const std::u16string below_file =
      platform::utf8_to_utf16((dir_ / "file" / "sub").string());
  EXPECT_EQ(plexa_->SetConfigPath(below_file.c_str()), S_FALSE);
  EXPECT_EQ(plexa_->SetSyncDBPath(below_file.c_str()), S_FALSE);
  EXPECT_EQ(plexa_->SetConfigPath(u""), S_FALSE);
  // A refused folder must not reach the links even in part, otherwise some receivers would hold a
  // path that others were not given.
  EXPECT_THAT(links_.calls(), IsEmpty());
}

// The answer reflects everything posted to the sync thread before it, and
// after Uninitialize the last stored flag stands.
TEST_F(CPlexaTest, HaveUploadTaskAsksTheQueuesOnTheSyncThread) {
  start();
  links_.uploads_queued = true;
  EXPECT_EQ(plexa_->HaveUploadTask(), S_OK);
  // The queue's state is changed between calls to show that the answer is asked for anew: a yes is
  // S_OK, a no is E_FAIL, and neither is carried over while the sync thread runs.
  links_.uploads_queued = false;
  EXPECT_EQ(plexa_->HaveUploadTask(), E_FAIL);
  links_.uploads_queued = true;
  EXPECT_EQ(plexa_->HaveUploadTask(), S_OK);
  EXPECT_EQ(calls_named("check_upload_queue").size(), 3u);

  plexa_->Uninitialize();
  // The queue now says no, but after Uninitialize there is no sync thread to ask. The yes from the
  // third call is still stored, so the answer is S_OK and the number of queue checks stays at
  // three.
  links_.uploads_queued = false;
  EXPECT_EQ(plexa_->HaveUploadTask(), S_OK) << "the flag stored last";
  EXPECT_EQ(calls_named("check_upload_queue").size(), 3u);
}

TEST_F(CPlexaTest, WebSessionInfo) {
  start();
  // Both strings start as "x" so that an empty result proves the setter was called, rather than
  // the string having been empty from the start.
  std::string ua = "x", upsec = "x";
  CStringSetter ua_setter(ua), upsec_setter(upsec);
  links_.ua = "agent";
  // The upsec value decides the result. With an agent but no upsec the answer is S_FALSE, though
  // both setters are still written; further down, an upsec without an agent answers S_OK.
  EXPECT_EQ(plexa_->GetWebSessionInfo(&ua_setter, &upsec_setter), S_FALSE);
  EXPECT_EQ(ua, "agent");
  EXPECT_EQ(upsec, "");
  links_.upsec = "secret";
  EXPECT_EQ(plexa_->GetWebSessionInfo(&ua_setter, &upsec_setter), S_OK);
  EXPECT_EQ(upsec, "secret");
  links_.ua.reset();
  EXPECT_EQ(plexa_->GetWebSessionInfo(&ua_setter, &upsec_setter), S_OK);
  EXPECT_EQ(ua, "");
}

TEST_F(CPlexaTest, SyncRootPath) {
  start();
  BSTR out = nullptr;
  EXPECT_EQ(plexa_->GetSyncRootPath(&out), S_FALSE);
  // An empty path is treated like an unset one: S_FALSE, with the out pointer not written, so the
  // caller has nothing to free.
  links_.zembra_path = u"";
  EXPECT_EQ(plexa_->GetSyncRootPath(&out), S_FALSE);
  EXPECT_EQ(out, nullptr) << "left untouched";
  links_.zembra_path = u"/home/u/同步";
  ASSERT_EQ(plexa_->GetSyncRootPath(&out), S_OK);
  EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"/home/u/同步");
  // On S_OK the caller owns the string and has to free it.
  SysFreeString(out);
  // The null check is tested while a path is set, so E_POINTER cannot be confused with the S_FALSE
  // for a missing path.
  EXPECT_EQ(plexa_->GetSyncRootPath(nullptr), E_POINTER);
}

TEST_F(CPlexaTest, SyncFileListIsACopyKeptUntilTheNextCall) {
  start();
  SyncFileDetails a{};
  a.status = 7;
  a.total_size = 100;
  links_.sync_files = {a, a};
  links_.sync_text = u"{\"up_count\":2}";
  const sync_file_list* list = nullptr;
  BSTR text = nullptr;
  // The two results are owned differently: the text is the caller's to free, while the list stays
  // with the engine object and is not freed here. The next call replaces that list, so a pointer
  // from an earlier call must not be used after it.
  ASSERT_EQ(plexa_->GetSyncFileList(&list, &text), S_OK);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2u);
  EXPECT_EQ(list->items[1].status, 7);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"{\"up_count\":2}");
  SysFreeString(text);

  links_.sync_files.clear();
  links_.sync_text.clear();
  ASSERT_EQ(plexa_->GetSyncFileList(&list, &text), S_OK);
  EXPECT_EQ(list->count, 0u);
  // Empty text comes back as an allocated string of length zero. The null check is separate
  // because SysStringLen also returns 0 for a null string.
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
}

// The copy never writes more entries than the caller's capacity, nor more
// than the ten the list holds.
TEST_F(CPlexaTest, RecentSyncFilesStayWithinTheCallersCapacity) {
  start();
  // Twelve entries are two more than the list holds. Byte 0 carries the entry's number from 1 up,
  // to show order, and byte 682 carries a fixed mark to show that the copy reaches far into the
  // record.
  for (int i = 0; i < 12; ++i) {
    recent_sync_file f{};
    f.bytes[0] = static_cast<uint8_t>(i + 1);
    f.bytes[682] = 0xEE;
    links_.recent.push_back(f);
  }
  const struct {
    uint32_t capacity;
    uint32_t expected;
  } cases[] = {{0, 0}, {3, 3}, {10, 10}, {20, 10}};
  for (const auto& c : cases) {
    // The buffer has one entry more than the capacity it declares, and that entry holds the guard
    // value. For capacity 0 the guard is entry 0, so even a single written record would be
    // noticed.
    std::vector<recent_sync_file> buffer(c.capacity + 1);
    const uint8_t guard = 0x5A;
    buffer[c.capacity].bytes[0] = guard;
    // The count starts at 99, a value no case expects, so the method has to overwrite it. With
    // capacity 3 it becomes 3; with capacity 20 it becomes 10, the limit of the list.
    recent_sync_files record{99, c.capacity, buffer.data()};
    ASSERT_EQ(plexa_->GetRecentSyncFiles(&record), S_OK);
    EXPECT_EQ(record.count, c.expected) << c.capacity;
    for (uint32_t i = 0; i < record.count; ++i) {
      EXPECT_EQ(buffer[i].bytes[0], i + 1);
      EXPECT_EQ(buffer[i].bytes[682], 0xEE);
    }
    EXPECT_EQ(buffer[c.capacity].bytes[0], guard) << "written past capacity";
  }
  EXPECT_EQ(plexa_->GetRecentSyncFiles(nullptr), S_FALSE);
}

TEST_F(CPlexaTest, CacheFileOptQueryAndOtherOperations) {
  links_.cache_clearing = true;
  // The size does not fit in 32 bits, so the sum 5000000007 comes out right only if it is carried
  // in 64 bits throughout.
  links_.deleted_size = 5000000000;
  links_.cloud_size = 7;
  int64_t first = -5, second = -5;
  // Operation 1 answers without start() having been called: the first value is 1 while the cache
  // is being cleared and 0 otherwise, the second is the sum of both cache sizes.
  EXPECT_EQ(plexa_->CacheFileOpt(1, &first, &second), S_OK);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 5000000007);
  links_.cache_clearing = false;
  EXPECT_EQ(plexa_->CacheFileOpt(1, &first, &second), S_OK);
  EXPECT_EQ(first, 0);
  // Both values go back to -5 so that an unhandled operation such as 3 can be seen to leave them
  // alone while still answering S_OK.
  first = second = -5;
  EXPECT_EQ(plexa_->CacheFileOpt(3, &first, &second), S_OK);
  EXPECT_EQ(first, -5);
  EXPECT_EQ(second, -5);
  EXPECT_THAT(calls(), IsEmpty());
}

// The journal decides folder or file; selective sync decides excluded.
TEST_F(CPlexaTest, PathSyncState) {
  open_journal();
  put_entry(u"/Docs", 1, 1, 0, 255);         // synced folder
  put_entry(u"/Docs/a.txt", 1, 0, 0, 0);     // synced file
  put_entry(u"/Cloud", 0, 255, 4, 1);        // folder known only above
  put_entry(u"/Cloud/b.txt", 0, 255, 4, 0);  // file known only above
  links_.excluded = {u"/Cloud"};
  // The states combine both sources: 1 is an excluded folder, 2 a synced folder, 3 an excluded
  // file and 4 a synced file. Cloud/b.txt gets 3 because its parent folder /Cloud is excluded. A
  // path without a journal entry fails with state 0.
  const struct {
    const char* path;
    HRESULT hr;
    int32_t state;
  } cases[] = {
      {"Docs", S_OK, 2},        {"Docs/a.txt", S_OK, 4},     {"Cloud", S_OK, 1},
      {"Cloud/b.txt", S_OK, 3}, {"Docs/missing", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    // Starting from -1 shows that the state is written on failure too, where it becomes 0.
    int32_t state = -1;
    EXPECT_EQ(plexa_->GetPathSyncState(local(c.path).c_str(), &state), c.hr)
        << c.path;
    EXPECT_EQ(state, c.state) << c.path;
  }
  int32_t state = -1;
  EXPECT_EQ(plexa_->GetPathSyncState(u"/not/in/sync", &state), E_FAIL);
  EXPECT_EQ(state, 0);
}

TEST_F(CPlexaTest, SelectiveSyncQueries) {
  links_.excluded = {u"/Ex"};
  // The exclusion of /Ex covers what lies below it, so Ex/a is ignored. In these queries S_OK
  // means yes and E_FAIL means no, so E_FAIL is not an error here.
  EXPECT_EQ(plexa_->IsSelSyncIgnored(local("Ex/a").c_str(), 0), S_OK);
  EXPECT_EQ(plexa_->IsSelSyncIgnored(local("In/a").c_str(), 1), E_FAIL);
  // The folder name matches, but the path lies outside the sync folder, so the exclusion does not
  // apply.
  EXPECT_EQ(plexa_->IsSelSyncIgnored(u"/outside/Ex", 1), E_FAIL);
  EXPECT_EQ(plexa_->HasSelSyncExclusion(local("Ex").c_str()), S_OK);
  EXPECT_EQ(plexa_->HasSelSyncExclusion(local("In").c_str()), E_FAIL);
  // HasSelSyncExclusion has two ways to a yes: the folder is itself excluded, or it contains an
  // excluded one. In is not excluded, so this flag alone turns its answer.
  links_.contains_excluded = true;
  EXPECT_EQ(plexa_->HasSelSyncExclusion(local("In").c_str()), S_OK);
  EXPECT_EQ(plexa_->HasSelSyncIgnoreList(), E_FAIL);
  links_.has_ignore_list = true;
  EXPECT_EQ(plexa_->HasSelSyncIgnoreList(), S_OK);
  EXPECT_EQ(plexa_->Reserved73(), S_OK);
}

// SetDeRuv goes straight to the network command object's entry, which is
// open only while the sync thread runs.
class message_recorder : public frame_client::asyn_message_handler {
 public:
  // Unregistering happens in this destructor because ids and the overrides below still exist while
  // its body runs. Left to a base class, a message could arrive after they are gone.
  ~message_recorder() override { unregister(); }
  void handle_message(uint32_t id, uintptr_t, uintptr_t) override {
    ids.push_back(id);
  }
  // Discarded messages are not recorded, so ids lists just those that were handled.
  void discard_message(uint32_t, uintptr_t, uintptr_t) override {}
  std::vector<uint32_t> ids;
};

TEST_F(CPlexaTest, SetDeRuvReachesTheNetworkCommandObject) {
  message_recorder network;
  io_thread::set_instance_handler(&network);
  EXPECT_EQ(plexa_->SetDeRuv(), S_OK);
  pump();
  EXPECT_THAT(network.ids, IsEmpty()) << "no entry before Initialize";
  start();
  EXPECT_EQ(plexa_->SetDeRuv(), S_OK);
  pump();
  // A single 118 also shows that the request made before start() was dropped, not kept and
  // delivered later.
  EXPECT_THAT(network.ids, ElementsAre(118u));
  plexa_->Uninitialize();
  // The handler pointer is cleared before network goes out of scope, since it would otherwise
  // point at a destroyed object when later tests run.
  io_thread::set_instance_handler(nullptr);
}

// The engine's singletons are deleted when the object goes.
class counted_singleton {
 public:
  // The count goes up on construction and down on destruction, so 0 after the release means that
  // the registered routine did delete the object.
  counted_singleton() { ++live; }
  ~counted_singleton() { --live; }
  static int live;
};
int counted_singleton::live = 0;

TEST_F(CPlexaTest, DestructionRunsTheAtExitList) {
  platform::at_exit_list::register_routine(
      [](void* p) { delete static_cast<counted_singleton*>(p); },
      new counted_singleton());
  EXPECT_EQ(counted_singleton::live, 1);
  // The sink is removed first, because plexa_ is null after the reset and can no longer be asked
  // to do it.
  plexa_->RemoveEventSink(sink_.get());
  // This has to drop the last reference: the engine object's destruction is what runs the list,
  // and a reference held elsewhere would leave the count at 1.
  plexa_.reset();
  EXPECT_EQ(counted_singleton::live, 0);
  plexa_ = new CPlexa();  // for the fixture's tear-down
}

}  // namespace

}  // namespace engine_test

}  // namespace engine
