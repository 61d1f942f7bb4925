/*
 * Exercises PrefService through its public calls, with a real JSON store and file below it. The
 * tests follow a value from registration through setting, reading and clearing, and check what is
 * reported on misuse, which observers hear of a change and how the end of loading is announced.
 * Failed checks are captured and counted by their message text, so the exact wording in the
 * service is part of what is tested. Most services here load synchronously; the asynchronous case
 * has to run the threads by hand before the file's values appear.
 */
#include "client/prefs/pref_service.h"

#include <gtest/gtest.h>

#include "client/app/client_test_util.h"
#include "client/common/check.h"
#include "client/common/notification_service.h"
#include "client/prefs/json_pref_store.h"
#include "client/prefs/registered_prefs.h"
#include "platform/fs/whole_file.h"

namespace {

// For this notification type the details carry a pointer to the key as a std::string. The key is
// copied out because the pointer is only known to be good during the call.
class CountingObserver : public NotificationObserver {
 public:
  void Observe(int type,
               const NotificationSource&,
               const NotificationDetails& details) override {
    EXPECT_EQ(type, common::NOTIFICATION_PREF_CHANGED);
    keys.push_back(*static_cast<const std::string*>(details.map_key()));
  }
  std::vector<std::string> keys;
};

class Prefs : public ::testing::Test {
 protected:
  std::string Path() { return home_.root + "/Local State"; }
  std::unique_ptr<PrefService> Make() {
    return CreatePrefService(Path(), false);
  }

  client_test::ScopedHome home_;
  client_test::ClientThreads threads_;
  NotificationServiceImpl notifications_;
};

TEST_F(Prefs, MisuseIsReportedAndAnsweredNeutrally) {
  auto p = Make();
  // The capture has to exist before the first misuse, since it gathers the failed checks that are
  // counted below.
  client_check::ScopedCheckCapture checks;
  p->RegisterIntegerPref("a.int", 5);
  p->RegisterIntegerPref("a.int", 7);
  EXPECT_EQ(checks.Count("Tried to register duplicate pref a.int"), 1);
  // The second registration was refused, so the first default stands.
  EXPECT_EQ(p->GetInteger("a.int"), 5);

  EXPECT_FALSE(p->GetBoolean("nope"));
  EXPECT_EQ(p->GetInteger("nope"), 0);
  EXPECT_EQ(p->GetString("nope"), "");
  EXPECT_EQ(p->GetInt64("nope"), 0);
  EXPECT_EQ(p->GetList("nope"), nullptr);
  // One report from each of the five getters called above, all through the same lookup.
  EXPECT_EQ(checks.Count("Trying to read an unregistered pref: nope"), 5);

  p->RegisterBooleanPref("a.bool", true);
  p->SetInteger("a.bool", 3);
  // The numbers are the Value::Type codes of the registered boolean and the offered integer.
  EXPECT_EQ(
      checks.Count("Trying to set pref a.bool of type 1 to value of type 2"),
      1);
  EXPECT_TRUE(p->GetBoolean("a.bool"));
  // The refused write left no user value behind, so the true read above is the default.
  EXPECT_FALSE(p->HasPrefPath("a.bool"));
  p->SetString("nope", "x");
  EXPECT_EQ(checks.Count("Trying to write an unregistered pref: nope"), 1);
  p->ClearPref("nope");
  EXPECT_EQ(checks.Count("Trying to clear an unregistered pref: nope"), 1);
  // The key is registered, so this null comes from the type check in GetList and not from a failed
  // lookup.
  EXPECT_EQ(p->GetList("a.int"), nullptr);  // not a list
}

TEST_F(Prefs, TypedValuesInt64AndListsKeepTheirForm) {
  auto p = Make();
  p->RegisterInt64Pref("login.user_id", 0);
  p->RegisterListPref("l");
  p->RegisterDictionaryPref("d");
  p->RegisterStringPref("s", "def");
  p->SetInt64("login.user_id", -1);
  const Value* raw = nullptr;
  ASSERT_EQ(p->user_store()->GetValue("login.user_id", &raw), READ_OK);
  std::string text;
  EXPECT_TRUE(raw->GetAsString(&text));
  EXPECT_EQ(text, "-1");
  EXPECT_EQ(p->GetInt64("login.user_id"), -1);
  // This is 2^53 + 1, the first positive integer a double cannot hold. Stored as a JSON number it
  // could come back as 9007199254740992; as text it stays exact.
  p->SetInt64("login.user_id", 9007199254740993LL);
  EXPECT_EQ(p->GetInt64("login.user_id"), 9007199254740993LL);

  auto list = Value::CreateList();
  list->Append(Value::CreateString("dev1"));
  p->Set("l", *list);
  list->Append(Value::CreateString("dev2"));  // the caller's copy only
  // One element, because Set stored a copy before the second was appended.
  EXPECT_EQ(p->GetList("l")->size(), 1u);
  EXPECT_EQ(p->GetDictionary("d")->size(), 0u);

  p->SetString("s", "def");  // equal to the default: still a user value
  EXPECT_TRUE(p->HasPrefPath("s"));
  p->ClearPref("s");
  EXPECT_FALSE(p->HasPrefPath("s"));
  EXPECT_EQ(p->GetString("s"), "def");
}

TEST_F(Prefs, ObserversHearRealChangesOnlyAndWritesFollow) {
  auto p = Make();
  p->RegisterIntegerPref("k", 1);
  CountingObserver obs;
  p->AddPrefObserver("k", &obs);
  p->SetInteger("k", 2);
  p->SetInteger("k", 2);  // equal: silent, no second write scheduled
  // Two calls but one entry: setting 2 over 2 is no change.
  EXPECT_EQ(obs.keys, std::vector<std::string>{"k"});
  auto* store = static_cast<JsonPrefStore*>(p->user_store());
  // The clock has not been advanced since the change, so the write is still waiting for its delay.
  EXPECT_TRUE(store->writer().HasPendingWrite());
  p->RemovePrefObserver("k", &obs);
  p->RemovePrefObserver("k", &obs);  // never added any more: silent
  p->SetInteger("k", 3);
  // The observer was removed, so the change to 3 adds nothing to the one key heard before.
  EXPECT_EQ(obs.keys.size(), 1u);
}

// Notifications 111 (per key) and 112 (loading done) with their details.
TEST_F(Prefs, InitializationIsAnnouncedAsNotification112) {
  // The details of this notification point to a bool that tells whether initialization succeeded;
  // each result is kept in order of arrival.
  struct Watcher : NotificationObserver {
    void Observe(int type,
                 const NotificationSource&,
                 const NotificationDetails& details) override {
      EXPECT_EQ(type, common::NOTIFICATION_PREF_INITIALIZATION_COMPLETED);
      results.push_back(*static_cast<const bool*>(details.map_key()));
    }
    std::vector<bool> results;
  } watcher;
  // The watcher must be registered before a service is made, because a synchronous load announces
  // its end while the service is still being built.
  NotificationRegistrar registrar;
  registrar.Add(&watcher, common::NOTIFICATION_PREF_INITIALIZATION_COMPLETED,
                NotificationService::AllSources());
  auto ok = Make();
  // No file exists yet, but its folder does, and that counts as success.
  EXPECT_EQ(watcher.results, std::vector<bool>{true});
  // A file in a folder that does not exist: failure, once.
  auto missing = CreatePrefService(home_.root + "/no/such/Local State", false);
  EXPECT_EQ(watcher.results, (std::vector<bool>{true, false}));
  // Asynchronous: read on FILE, announced on UI.
  ASSERT_TRUE(platform::write_file_atomic(Path(), "{\"k\": 4}"));
  auto later = CreatePrefService(Path(), true);
  later->RegisterIntegerPref("k", 1);
  // Only the task that starts the read has been posted so far, so the default 1 is answered
  // although the file holds 4.
  EXPECT_EQ(later->GetInteger("k"), 1);
  // Running the UI loop starts the read, and settling lets the FILE thread finish and its result
  // come back.
  threads_.RunUi();
  threads_.Settle();
  EXPECT_EQ(watcher.results, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(later->GetInteger("k"), 4);
}

TEST_F(Prefs, AWrongTypedStoredValueReadsAsTheDefaultButCounts) {
  ASSERT_TRUE(platform::write_file_atomic(
      Path(), "{\"setting\": {\"proxy_server_port\": \"8080\"}, \"x\": 1}"));
  auto p = Make();
  RegisterLocalState(p.get());
  client_check::ScopedCheckCapture checks;
  // The stored "8080" is text under an integer key, so the lookup skips it and the registered
  // default 80 is returned.
  EXPECT_EQ(p->GetInteger(prefs::kProxyServerPort), 80);
  // Here only the presence of a user value matters, whatever its type.
  EXPECT_TRUE(p->HasPrefPath(prefs::kProxyServerPort));
}

TEST_F(Prefs, ProxyPasswordsAreSealedAndAStrangeValueIsAbsent) {
  auto p = Make();
  RegisterLocalState(p.get());
  ASSERT_TRUE(SetProxyPassword(p.get(), prefs::kProxyAuthPassword, "s3cret"));
  const std::string stored = p->GetString(prefs::kProxyAuthPassword);
  // Searches for the password anywhere in the stored text, so a mere prefix or wrapping around it
  // would fail too.
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);
  // An empty text would pass the search above without anything having been stored.
  EXPECT_FALSE(stored.empty());
  EXPECT_EQ(GetProxyPassword(p.get(), prefs::kProxyAuthPassword), "s3cret");
  // A clear-text leftover does not open: absent, never handed out.
  p->SetString(prefs::kProxyAuthPasswordShadow, "plaintext");
  EXPECT_EQ(GetProxyPassword(p.get(), prefs::kProxyAuthPasswordShadow), "");
  ASSERT_TRUE(SetProxyPassword(p.get(), prefs::kProxyAuthPassword, ""));
  EXPECT_EQ(p->GetString(prefs::kProxyAuthPassword), "");
}

}  // namespace
