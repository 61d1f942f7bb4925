/*
 * Runs a preference store, or a whole PrefService on top of one, against a real file in a scratch
 * home and then looks at what is on disk. The path is the same throughout: a test prepares the
 * file, lets the store read it, changes a value, drives the write by commit, by clock or by
 * destruction, and reads the file back. Writes go to the FILE thread, so a test must flush or
 * settle the threads before it inspects the file. Time moves only when a test advances the
 * fixture's clock, which makes the write delay exact to the millisecond.
 */
#include "client/prefs/json_pref_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "client/app/client_test_util.h"
#include "client/common/json_value.h"
#include "client/common/notification_service.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "platform/fs/fault_file_system.h"
#include "platform/fs/whole_file.h"

namespace {

// The members are destroyed in reverse order, so the threads end before the home folder goes away.
// Stores and services are locals of the test bodies and are gone before any of these members.
class JsonFile : public ::testing::Test {
 protected:
  std::string Path() { return home_.root + "/Local State"; }
  std::string Read(const std::string& path) {
    std::string text;
    platform::read_whole_file(path, &text);
    return text;
  }
  // Parses the file afresh on each call and gives the caller the tree. Pointers obtained from
  // GetPath point into that tree, so a test that uses them keeps the root in a local variable.
  std::unique_ptr<Value> ReadJson() {
    return JsonToValue(Read(Path()), nullptr);
  }
  std::shared_ptr<JsonPrefStore> Store() {
    return std::make_shared<JsonPrefStore>(
        Path(), ZembraThread::GetMessageLoopProxy(ZembraThread::FILE));
  }
  // Masks off the file type bits and keeps the permissions. A failed stat answers 0, which cannot
  // be mistaken for the expected 0600.
  static unsigned Mode(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  client_test::ScopedHome home_;
  client_test::ClientThreads threads_;
  NotificationServiceImpl notifications_;
};

// Each row is one read of the file. After it the test checks the returned code, whether the store
// may write, and what a later change does to the file.
TEST_F(JsonFile, ReadCodesAndWhatEachLeavesBehind) {
  struct Case {
    const char* what;
    const char* content;     // null: no file
    const char* bad_before;  // a ".bad" already there
    int fail_open;           // an injected open error, 0 for none
    PrefReadError code;
    bool read_only;
  };
  const Case cases[] = {
      {"object", "{\"a\": 1}", nullptr, 0, PREF_READ_ERROR_NONE, false},
      {"garbage", "{\"a\": ", nullptr, 0, PREF_READ_ERROR_JSON_PARSE, false},
      {"array", "[1, 2]", nullptr, 0, PREF_READ_ERROR_JSON_TYPE, true},
      {"denied", "{}", nullptr, platform::kErrorAccessDenied,
       PREF_READ_ERROR_ACCESS_DENIED, true},
      {"unreadable", "{}", nullptr, platform::kErrorIoDevice,
       PREF_READ_ERROR_FILE_OTHER, true},
      {"locked", "{}", nullptr, platform::kErrorSharingViolation,
       PREF_READ_ERROR_FILE_LOCKED, true},
      {"missing", nullptr, nullptr, 0, PREF_READ_ERROR_NO_FILE, false},
      {"garbage again", "nope", "old bad", 0, PREF_READ_ERROR_JSON_REPEAT,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files must go between rows: a ".bad" left by the "garbage" row would turn a later parse
    // failure from code 1 into code 7.
    platform::remove_file(Path());
    platform::remove_file(Path() + ".bad");
    if (c.content) {
      ASSERT_TRUE(platform::write_file_atomic(Path(), c.content));
    }
    if (c.bad_before) {
      ASSERT_TRUE(platform::write_file_atomic(Path() + ".bad", c.bad_before));
    }
    platform::fault_file_system fs;
    if (c.fail_open)
      fs.fail_open(Path(), c.fail_open);
    // The faults are switched on only after the row's files are written and off again right after
    // the read, so an injected error hits the store's open and not the test's own file access.
    platform::set_file_system_for_testing(&fs);
    auto store = Store();
    EXPECT_EQ(store->ReadPrefs(), c.code);
    platform::set_file_system_for_testing(nullptr);
    EXPECT_EQ(store->ReadOnly(), c.read_only);
    EXPECT_TRUE(store->IsInitializationComplete());
    if (c.code == PREF_READ_ERROR_JSON_PARSE ||
        c.code == PREF_READ_ERROR_JSON_REPEAT) {
      // This has to be checked before the SetValue below, because the store is writable after a
      // parse failure and its end creates the file anew.
      EXPECT_FALSE(platform::path_exists(Path()));
      EXPECT_EQ(Read(Path() + ".bad"), c.content);  // the older one replaced
    }
    // A read-only store never writes, also not at its end.
    store->SetValue("k", Value::CreateInteger(1));
    // Dropping the only reference ends the store, which hands its pending change to the FILE
    // thread. The flush then waits for that write before the file is compared.
    store.reset();
    threads_.FlushFile();
    // The read-only rows all have content, so the comparison never meets a null pointer. The
    // writable rows, including the one without a file, must now hold parsable JSON.
    if (c.read_only)
      EXPECT_EQ(Read(Path()), c.content);
    else
      EXPECT_TRUE(ReadJson() != nullptr);
  }
  auto unnamed = std::make_shared<JsonPrefStore>(
      "", ZembraThread::GetMessageLoopProxy(ZembraThread::FILE));
  EXPECT_EQ(unnamed->ReadPrefs(), PREF_READ_ERROR_FILE_NOT_SPECIFIED);
  EXPECT_TRUE(unnamed->ReadOnly());
  EXPECT_EQ(ReplaceExtension("/a/b.json", "bad"), "/a/b.bad");
  // The dot in the folder name "a.d" does not start an extension, so ".bad" is appended to the
  // file name.
  EXPECT_EQ(ReplaceExtension("/a.d/Preferences", "bad"),
            "/a.d/Preferences.bad");
}

TEST_F(JsonFile, FileFormNestsOmitsEmptiesKeepsUnknownMembers) {
  ASSERT_TRUE(platform::write_file_atomic(
      Path(), "{\"unknown\": {\"deep\": [1, \"x\"]}, \"setting\": 5}"));
  auto p = CreatePrefService(Path(), false);
  RegisterLocalState(p.get());
  p->SetInteger(prefs::kProxyServerPort,
                8080);  // "setting" 5 becomes an object
  // The number is above 2147483647, the largest 32-bit int, so it also shows that nothing is cut
  // off on the way to the file.
  p->SetInt64(prefs::kLoginUserId, 123456789012LL);
  auto empty = Value::CreateList();
  p->Set(prefs::kLoginHistoryUserList, *empty);
  p->CommitPendingWrite();
  threads_.FlushFile();
  std::unique_ptr<Value> root = ReadJson();
  ASSERT_TRUE(root);
  const Value* v = nullptr;
  int port = 0;
  ASSERT_TRUE(root->GetPath("setting.proxy_server_port", &v));
  EXPECT_TRUE(v->GetAsInteger(&port));
  EXPECT_EQ(port, 8080);
  std::string id;
  EXPECT_TRUE(root->GetStringPath("login.user_id", &id));  // text, not number
  EXPECT_EQ(id, "123456789012");
  EXPECT_FALSE(root->GetPath("login.historyuserlist", &v));  // empty: left out
  ASSERT_TRUE(root->GetPath("unknown.deep", &v));
  EXPECT_EQ(v->size(), 2u);
  EXPECT_EQ(Mode(Path()), 0600u);
  // No temporary file of the write is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(
           std::filesystem::path(Path()).parent_path()))
    EXPECT_EQ(e.path().string().find(Path() + ".tmp"), std::string::npos);
}

TEST_F(JsonFile, ChangesCoalesceIntoOneWriteTenSecondsAfterTheFirst) {
  auto p = CreatePrefService(Path(), false);
  p->RegisterIntegerPref("n", 0);
  // The first change falls at 0 ms, before any advance, and the last at 4750 ms. Had each change
  // restarted the delay, the write would come at 14750 ms and not at 10000 ms.
  for (int i = 1; i <= 20; ++i) {
    p->SetInteger("n", i);
    threads_.clock.advance(250);  // 20 changes within 5 s
    threads_.Settle();
  }
  EXPECT_FALSE(platform::path_exists(Path()));
  // The loop ends at 5000 ms and this adds 4999, so the clock stands at 9999 ms, the last moment
  // without a file.
  threads_.clock.advance(10000 - 5000 - 1);
  threads_.Settle();
  EXPECT_FALSE(platform::path_exists(Path()));
  threads_.clock.advance(1);  // 10 s after the first change
  threads_.Settle();
  ASSERT_TRUE(platform::path_exists(Path()));
  EXPECT_EQ(ReadJson()->dict().at("n")->Equals(Value::CreateInteger(20).get()),
            true);
  // Nothing pending: a commit writes nothing.
  ASSERT_TRUE(platform::remove_file(Path()));
  // The file was just removed, so a write made by this commit would show as the file coming back.
  p->CommitPendingWrite();
  threads_.Settle();
  EXPECT_FALSE(platform::path_exists(Path()));
  // A change and a commit: on disk without the timer.
  p->SetInteger("n", 21);
  p->CommitPendingWrite();
  threads_.FlushFile();
  EXPECT_TRUE(platform::path_exists(Path()));
}

// The temporary file cannot be written (the process may write no bytes to
// files for a while): the old file stays whole and the write stays pending,
// so it goes out once the way is clear.
TEST_F(JsonFile, AFailedWriteKeepsTheOldFileAndStaysPending) {
  ASSERT_TRUE(platform::write_file_atomic(Path(), "{\"n\": 1}"));
  auto p = CreatePrefService(Path(), false);
  p->RegisterIntegerPref("n", 0);
  // The counter is not tied to one store, so the test compares against its value before the
  // failure and not against zero.
  const int failures_before = ImportantFileWriter::TempFileFailureCount(3);
  struct rlimit open_limit {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &open_limit));
  struct rlimit none = open_limit;
  // Only the soft limit is lowered. The hard limit stays, which allows the process to raise the
  // soft one again afterwards.
  none.rlim_cur = 0;
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error that the writer can handle.
  void (*was)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &none));
  p->SetInteger("n", 2);
  p->CommitPendingWrite();
  // The write has to run while the limit is in force. The limit is lifted before the checks
  // because it holds for every regular file of the process.
  threads_.Settle();
  ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &open_limit));
  ::signal(SIGXFSZ, was);
  EXPECT_EQ(ImportantFileWriter::TempFileFailureCount(3), failures_before + 1);
  EXPECT_EQ(Read(Path()), "{\"n\": 1}");
  // The cast holds because CreatePrefService builds its user store as a JsonPrefStore. The pointer
  // is borrowed and valid only while the service lives.
  auto* store = static_cast<JsonPrefStore*>(p->user_store());
  EXPECT_TRUE(store->writer().HasPendingWrite());

  // No new change or commit is made here: the passing of one interval alone brings the retry.
  threads_.clock.advance(ImportantFileWriter::kCommitIntervalMs);
  threads_.Settle();
  int n = 0;
  ASSERT_TRUE(ReadJson());
  EXPECT_TRUE(ReadJson()->dict().at("n")->GetAsInteger(&n));
  EXPECT_EQ(n, 2);
  EXPECT_FALSE(store->writer().HasPendingWrite());
}

// Without a FILE thread the write runs at once on the calling thread.
TEST_F(JsonFile, WritesInPlaceWhenFileIsGone) {
  auto p = CreatePrefService(Path(), false);
  p->RegisterStringPref("s", "");
  // The thread goes away before the change is made, so the write cannot be posted. That is also
  // why the file can be read right after the reset without a flush.
  threads_.file.reset();
  p->SetString("s", "kept");
  p.reset();  // the store's end writes the pending change
  std::unique_ptr<Value> root = ReadJson();
  ASSERT_TRUE(root);
  std::string s;
  EXPECT_TRUE(root->GetStringPath("s", &s));
  EXPECT_EQ(s, "kept");
}

}  // namespace
