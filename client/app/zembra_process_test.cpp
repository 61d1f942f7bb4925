#include "client/app/zembra_process_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "client/app/client_test_util.h"
#include "client/common/json_value.h"
#include "client/common/values.h"
#include "client/common/zembra_paths.h"
#include "client/common/zembra_thread.h"
#include "client/prefs/json_pref_store.h"
#include "client/prefs/pref_service.h"
#include "client/prefs/registered_prefs.h"
#include "platform/sync/event.h"

namespace {

// The UI thread as the start-up leaves it: its loop registered as UI, the
// path provider registered, the process object made (no FILE yet).
class Process : public ::testing::Test {
 protected:
  Process() : threads_(/*start_file=*/false) {
    PathService::ResetForTesting();
    RegisterPathProvider();
    // The start-up has the user-data folder made (key 1002) before the
    // local state is loaded.
    std::string user_data;
    EXPECT_TRUE(PathService::Get(zembra::USER_DATA_FOLDER, &user_data));
  }
  ~Process() override {
    process_.reset();
    PathService::ResetForTesting();
    ZembraProcessImpl::FailThreadStartsForTesting(false);
  }

  std::string LocalStatePath() { return home_.user_data() + "/Local State"; }

  client_test::ScopedHome home_;
  client_test::ClientThreads threads_;
  std::unique_ptr<ZembraProcessImpl> process_ =
      std::make_unique<ZembraProcessImpl>();
};

TEST_F(Process, CreatesThreadsOnceAndTheLocalStateWithItsKeys) {
  EXPECT_EQ(g_process, process_.get());
  ZembraProcessSubThread* file = process_->file_thread();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(process_->file_thread(), file);
  EXPECT_EQ(file->thread_name(), "Zembra_FileThread");
  ASSERT_NE(process_->process_launcher_thread(), nullptr);
  ASSERT_NE(process_->watchdog_thread(), nullptr);
  EXPECT_TRUE(
      ZembraThread::PostTask(ZembraThread::PROCESS_LAUNCHER, FROM_HERE, [] {}));

  PrefService* local_state = process_->local_state();
  ASSERT_NE(local_state, nullptr);
  EXPECT_EQ(process_->local_state(), local_state);
  RegisterAppLocalePref(local_state);
  EXPECT_EQ(local_state->GetInteger(prefs::kProxyServerPort), 80);
  EXPECT_EQ(local_state->GetInteger(prefs::kUpdateType), -1);
  EXPECT_EQ(local_state->GetString(prefs::kApplicationLocale), "zh-CN");
  EXPECT_TRUE(local_state->GetBoolean(prefs::kIsStartOlv));

  // The language: the registered default is no choice, the desktop's
  // language holds until the user picks one the product has a pack for.
  {
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    ::setenv("LC_ALL", "zh_TW.UTF-8", 1);
    EXPECT_EQ(ChooseAppLocale(local_state), "zh-TW");
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    EXPECT_EQ(ChooseAppLocale(local_state), "en-US");
    local_state->SetString(prefs::kApplicationLocale, "zh-CN");
    EXPECT_EQ(ChooseAppLocale(local_state), "zh-CN");
    local_state->SetString(prefs::kApplicationLocale, "fr-FR");
    EXPECT_EQ(ChooseAppLocale(local_state), "en-US");
    local_state->ClearPref(prefs::kApplicationLocale);
    if (old)
      ::setenv("LC_ALL", saved.c_str(), 1);
    else
      ::unsetenv("LC_ALL");
  }
  EXPECT_EQ(local_state->GetInt64(prefs::kLoginUserId), 0);

  process_.reset();
  EXPECT_EQ(g_process, nullptr);
  EXPECT_FALSE(ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE, [] {}));
}

// A write queued on FILE before EndSession is on disk before the UI loop
// hears the quit.
TEST_F(Process, EndSessionLetsQueuedFileWritesLandFirst) {
  ASSERT_NE(process_->file_thread(), nullptr);
  PrefService* local_state = process_->local_state();
  // FILE is held busy, so the write below is still queued at EndSession.
  auto gate = std::make_shared<platform::event>(platform::event::manual_reset);
  ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE,
                         [gate] { gate->wait(30000); });
  local_state->SetString(prefs::kProfileLastUsed, "12345");
  local_state->CommitPendingWrite();
  process_->EndSession();
  EXPECT_FALSE(platform::path_exists(LocalStatePath()));
  std::thread opener([gate] { gate->set(); });
  threads_.loop->run();  // ends with the quit that came through FILE
  opener.join();
  std::string text;
  ASSERT_EQ(ReadPrefFile(LocalStatePath(), &text), 0);
  std::unique_ptr<Value> root = JsonToValue(text, nullptr);
  ASSERT_TRUE(root);
  std::string last_used;
  EXPECT_TRUE(root->GetStringPath("profile.last_used", &last_used));
  EXPECT_EQ(last_used, "12345");
}

// Without a FILE thread the session still ends (instead of hanging), and a
// failed start is not retried.
TEST_F(Process, EndSessionWithoutFileThreadStillEnds) {
  ZembraProcessImpl::FailThreadStartsForTesting(true);
  EXPECT_EQ(process_->file_thread(), nullptr);
  ZembraProcessImpl::FailThreadStartsForTesting(false);
  EXPECT_EQ(process_->file_thread(), nullptr);
  EXPECT_FALSE(ZembraThread::PostTask(ZembraThread::FILE, FROM_HERE, [] {}));
  process_->EndSession();
  threads_.loop->run();
  SUCCEED();
}

TEST_F(Process, ReleasingTheLastModuleReferenceQuitsTheLoop) {
  EXPECT_FALSE(process_->IsShuttingDown());
  EXPECT_EQ(process_->AddRefModule(), 1u);
  EXPECT_EQ(process_->AddRefModule(), 2u);
  EXPECT_EQ(process_->ReleaseModule(), 1u);
  EXPECT_FALSE(process_->IsShuttingDown());
  int after = 0;
  threads_.loop->task_runner()->post_task(FROM_HERE, [&] {
    process_->ReleaseModule();
    threads_.loop->task_runner()->post_delayed_task(
        FROM_HERE, [&] { ++after; }, 1000);
  });
  threads_.loop->run();
  EXPECT_TRUE(process_->IsShuttingDown());
  EXPECT_EQ(after, 0);
}

}  // namespace
