// The statistics service on the manual frame with recording reporters: when
// records leave as batches, what is not queued, records from other threads,
// the retry queue, the bound on held batches, the source lists, the timer
// setting, and what stopping does.
#include "stat/CCtStatistic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/dll_factory/frame_env_test_util.h"
#include "platform/fs/test_folder_test_util.h"
#include "stat/stat_service_test_util.h"
#include "stat/store_file.h"

namespace stat_service {

namespace {

namespace fs = std::filesystem;
using stat_test::events_of;
using stat_test::make_record;
using stat_test::recording_reporters;

// Each test calls start() itself instead of SetUp, because some must first write the store file or
// change a setting that the new service is to find.
class StatService : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = (fresh_test_folder() / "program.st.dat").string();
  }
  // A test that has already reset the service skips this. Otherwise the service is stopped while
  // the frame in env_ still exists.
  void TearDown() override {
    if (service_) {
      service_->shut_down();
      service_.reset();
    }
  }
  // The service takes ownership of the recording reporters, so their address is kept before the
  // move. senders_ is only borrowed, and another start() points it at the next service's
  // reporters.
  void start() {
    auto senders = std::make_unique<recording_reporters>();
    senders_ = senders.get();
    service_ = platform::com_ptr<CCtStatistic>::adopt(
        new CCtStatistic(store_, std::move(senders)));
  }
  // This only posts the record to the frame. A test has to run the frame before it looks at the
  // queue or at what was sent.
  void add(const std::string& event,
           const std::vector<std::pair<std::string, std::string>>& p = {}) {
    EXPECT_EQ(service_->AddCtData(4, "test", make_record(event, p).get()),
              S_OK);
  }
  // Null once the service has been shut down.
  record_queue* queue() { return service_->queue(); }

  // Declared first and therefore destroyed last, after the service that uses its frame and
  // settings.
  dll_factory::frame_env env_;
  std::string store_;
  platform::com_ptr<CCtStatistic> service_;
  recording_reporters* senders_ = nullptr;
};

// Each row checks what leaves at once and then what the flush timer takes. No batch is answered
// here, so all that was sent is still unconfirmed when the row ends.
TEST_F(StatService, RecordsLeaveAtTwentyAtE1122AndOnTheFlushTimer) {
  struct row {
    const char* name;
    std::vector<std::string> events;
    size_t batches;      // sent after the records, before any timer
    size_t first_batch;  // records in the first batch
  };
  std::vector<std::string> nineteen(19, "E1001"), twenty(20, "E1001"),
      e1122_third = {"E1001", "E1002", "E1122", "E1003"};
  // In the last row E1122 is the third of four records: it leaves with the two before it, and
  // E1003 stays behind.
  const row rows[] = {
      {"19 records stay queued", nineteen, 0, 0},
      {"the 20th sends all 20", twenty, 1, 20},
      {"E1122 takes what came before it", e1122_third, 1, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start();
    for (const std::string& e : r.events)
      add(e);
    env_.frame().run_until_idle();
    ASSERT_EQ(senders_->sent.size(), r.batches);
    if (r.batches) {
      EXPECT_EQ(senders_->sent[0].batch.size(), r.first_batch);
      EXPECT_FALSE(senders_->sent[0].synchronous);
      EXPECT_EQ(senders_->starts, 1);
    }
    // The three rows leave 19 - 0 = 19, 20 - 20 = 0 and 4 - 3 = 1 records queued.
    EXPECT_EQ(queue()->queued_count(), r.events.size() - r.first_batch);
    // What is left goes with the flush timer.
    const size_t before = senders_->sent.size();
    env_.frame().advance(kFlushPeriodMs);
    EXPECT_EQ(queue()->queued_count(), 0u);
    // The timer adds a batch only when something is left: the totals become 1, 1 and 2. With an
    // empty queue it sends nothing.
    EXPECT_EQ(senders_->sent.size(),
              before + (r.events.size() > r.first_batch ? 1 : 0));
    // Stopping writes the unanswered batches to the store file. If the file stayed, the next row's
    // start() would send it as sent[0] and upset the counts.
    service_->shut_down();
    service_.reset();
    fs::remove(store_);
  }
}

TEST_F(StatService, NullAndEventlessRecordsAreNotQueued) {
  start();
  EXPECT_EQ(service_->AddCtData(0, nullptr, nullptr), S_OK);
  EXPECT_EQ(service_->AddCtData(4, "name", nullptr), S_OK);
  // This record has a property, a user and a name but no event, and the missing event alone keeps
  // it out.
  platform::com_ptr<ICtData> named = make_record("", {{"a", "1"}}, "7");
  named->SetName(8, "commit01");
  EXPECT_EQ(service_->AddCtData(8, "commit01", named.get()), S_OK);
  EXPECT_EQ(service_->AddCtData(0, nullptr, make_record("").get()), S_OK);
  // Counted before the frame runs: the records are turned away inside the call itself and never
  // become a message.
  EXPECT_EQ(env_.frame().queued_message_count(), 0u);
  env_.frame().run_until_idle();
  EXPECT_EQ(queue()->queued_count(), 0u);

  // The name pair makes no difference to a record with an event.
  EXPECT_EQ(service_->AddCtData(0, nullptr, make_record("E1001").get()), S_OK);
  EXPECT_EQ(service_->AddCtData(5, "other", make_record("E1002").get()), S_OK);
  env_.frame().run_until_idle();
  EXPECT_EQ(queue()->queued_count(), 2u);
}

// The queue holds a copy made during AddCtData, so the caller may reuse or release its record as
// soon as the call returns.
TEST_F(StatService, RecordFieldsAreCopiedWhenHandedIn) {
  start();
  platform::com_ptr<ICtData> r =
      make_record("E1122", {{"page", "P3"}, {"n", "2"}}, "100001");
  ASSERT_EQ(service_->AddCtData(0, nullptr, r.get()), S_OK);
  // Later changes of the caller's record do not reach the queued copy.
  r->SetEvent(5, "E9999");
  // The message is handled only now, after the caller's change to E9999. Reading the record at
  // this point, not in the call, would deliver the wrong event.
  env_.frame().run_until_idle();
  ASSERT_EQ(senders_->sent.size(), 1u);
  const stat_record& got = senders_->sent[0].batch.at(0);
  EXPECT_EQ(got.event, "E1122");
  EXPECT_EQ(got.userid, "100001");
  // The properties travel as one text, one pair to a line, in the order in which they were given.
  EXPECT_EQ(got.properties, "{\n\t\"page\" : \"P3\",\n\t\"n\" : \"2\"\n}");
  EXPECT_GT(got.time, 0);

  // A "userid" that is not a text counts as none.
  platform::com_ptr<ICtData> numeric = make_record("E1122");
  // The number is stored under the same key that otherwise carries the user's text. The record is
  // still sent, with an empty user.
  numeric->SetInt64(6, "userid", 5);
  service_->AddCtData(0, nullptr, numeric.get());
  env_.frame().run_until_idle();
  ASSERT_EQ(senders_->sent.size(), 2u);
  EXPECT_EQ(senders_->sent[1].batch.at(0).userid, "");
}

// Order is promised within one thread only. Each thread therefore uses its own event, E1000 to
// E1003, and numbers its records from 0.
TEST_F(StatService, RecordsFromOtherThreadsArriveInTheirOrder) {
  start();
  // 4 threads with 50 records each make 200, which is ten full batches of 20, so none waits for
  // the flush timer and the total can be checked at once.
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        service_->AddCtData(
            0, nullptr,
            make_record("E100" + std::to_string(t), {{"i", std::to_string(i)}})
                .get());
    });
  // All threads finish before the frame runs, so a single run handles every posted record.
  for (auto& t : threads)
    t.join();
  env_.frame().run_until_idle();
  std::map<std::string, int> next;
  size_t total = 0;
  for (const auto& s : senders_->sent) {
    EXPECT_EQ(s.batch.size(), kFlushCount);
    for (const stat_record& r : s.batch) {
      ++total;
      // Skips the colon, the space and the opening quote in front of the value. For a line holding
      // "i" : "17" the rest starts at 17, and stoi stops at the closing quote.
      const int i = std::stoi(r.properties.substr(r.properties.find(": \"") + 3));
      // next holds the number expected from each thread. Records of different threads may mix
      // freely, but a lost, repeated or swapped one breaks its thread's count.
      EXPECT_EQ(i, next[r.event]++) << r.event;
    }
  }
  EXPECT_EQ(total, size_t{kThreads * kEach});
}

// E1122 sends at once, so the three records make three batches. The property b tells them apart
// when they come back under new keys.
TEST_F(StatService, FailedBatchesWaitTenSecondsThenLeaveOnePerTickOldestFirst) {
  start();
  for (int b = 0; b < 3; ++b)
    add("E1122", {{"b", std::to_string(b)}});
  env_.frame().run_until_idle();
  ASSERT_EQ(senders_->sent.size(), 3u);
  EXPECT_EQ(queue()->in_flight_count(), 3u);
  // Keys are distinct while in flight.
  EXPECT_NE(senders_->sent[0].key, senders_->sent[1].key);
  EXPECT_NE(senders_->sent[1].key, senders_->sent[2].key);

  // Batch 1 fails first and batch 0 a second later, so the order of failure differs from the order
  // of sending, and the retries show which of the two counts.
  senders_->answer(1, 101);
  env_.frame().advance(1000);
  senders_->answer(0, 258);
  senders_->answer(2, 0);  // confirmed: gone
  EXPECT_EQ(queue()->in_flight_count(), 0u);
  EXPECT_EQ(queue()->waiting_count(), 2u);
  // An outcome for a key no longer in flight changes nothing.
  senders_->answer(2, 101);
  EXPECT_EQ(queue()->waiting_count(), 2u);

  // Within 10 s of its failure nothing is sent again.
  env_.frame().advance(kRetryPauseMs - 1000);
  // Batch 1 is now exactly kRetryPauseMs old (1000 + kRetryPauseMs - 1000) and still waits; it
  // leaves on the following tick.
  EXPECT_EQ(senders_->sent.size(), 3u);
  // Then the one that failed first, alone, under a new key.
  env_.frame().advance(1000);
  ASSERT_EQ(senders_->sent.size(), 4u);
  // Equal properties show that this is the batch with b = 1, the first to fail.
  EXPECT_EQ(senders_->sent[3].batch.at(0).properties,
            senders_->sent[1].batch.at(0).properties);
  const std::set<uint32_t> old_keys = {senders_->sent[0].key,
                                       senders_->sent[1].key};
  EXPECT_EQ(old_keys.count(senders_->sent[3].key), 0u);
  // The second on the next tick.
  env_.frame().advance(1000);
  ASSERT_EQ(senders_->sent.size(), 5u);
  EXPECT_EQ(senders_->sent[4].batch.at(0).properties,
            senders_->sent[0].batch.at(0).properties);
  EXPECT_EQ(queue()->waiting_count(), 0u);
  EXPECT_EQ(queue()->in_flight_count(), 2u);
}

// The first half takes the key counter once round past a key still in use; the second fills the
// service to kMaxHeldBatches and watches what it gives up.
TEST_F(StatService, KeysSkipThoseInFlightAndHeldBatchesAreBounded) {
  start();
  // Batch 0 stays in flight while the counter goes round once.
  add("E1122", {{"n", "first"}});
  env_.frame().run_until_idle();
  const uint32_t held = senders_->sent[0].key;
  // Together with the held batch these kKeyCount - 1 sends use up one full round, so the next send
  // would get the held key if the counter did not step over it.
  for (uint32_t i = 1; i < kKeyCount; ++i) {
    add("E1122");
    env_.frame().run_until_idle();
    // Confirming each batch at once leaves only batch 0 held, so the bound is not reached during
    // the round.
    senders_->answer(senders_->sent.size() - 1, 0);
  }
  add("E1122");
  env_.frame().run_until_idle();
  EXPECT_NE(senders_->sent.back().key, held);
  EXPECT_FALSE(fs::exists(store_));

  // kMaxHeldBatches in flight and waiting; one more sends the oldest waiting
  // batch to the store file.
  senders_->answer(0, 101);  // "first" waits
  senders_->answer(senders_->sent.size() - 1, 0);
  // "first" already counts as one held batch, so kMaxHeldBatches - 1 more reach the bound exactly.
  // The clock is not advanced, so no retry takes "first" out of the waiting list.
  for (size_t i = 1; i < kMaxHeldBatches; ++i) {
    add("E1122", {{"n", std::string("m").append(std::to_string(i))}});
    env_.frame().run_until_idle();
  }
  EXPECT_EQ(queue()->in_flight_count() + queue()->waiting_count(),
            kMaxHeldBatches);
  EXPECT_FALSE(fs::exists(store_));
  add("E1122", {{"n", "last"}});
  env_.frame().run_until_idle();
  // The new batch took the place of "first", which was the only one waiting, so everything still
  // held is in flight.
  EXPECT_EQ(queue()->in_flight_count(), kMaxHeldBatches);
  EXPECT_EQ(queue()->waiting_count(), 0u);
  stat_batch stored;
  // Taking the records also removes the file, so the next check finds only what was written after
  // this one.
  ASSERT_TRUE(take_store_file(store_, &stored));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_NE(stored[0].properties.find("first"), std::string::npos);

  // With none waiting, the oldest in flight goes.
  add("E1122");
  env_.frame().run_until_idle();
  EXPECT_EQ(queue()->in_flight_count(), kMaxHeldBatches);
  ASSERT_TRUE(take_store_file(store_, &stored));
  ASSERT_EQ(stored.size(), 1u);
  // The quotes belong to the search: without them m1 would also match m10.
  EXPECT_NE(stored[0].properties.find("\"m1\""), std::string::npos);
}

// A source whose two getters can be made to fail one at a time, and which notes the result codes
// delivered to it.
class counted_source : public platform::com_object_root<IStatObject> {
 public:
  HRESULT GetStatName(IStringSetter* setter) override {
    return name_fails ? E_FAIL : setter->Set(6, "module");
  }
  HRESULT GetStatData(ICtData** record) override {
    if (record_fails) {
      *record = nullptr;
      // Two different failures: an error code, or success with a null record. The service has to
      // refuse both.
      return record_null ? S_OK : E_FAIL;
    }
    // The record has a name but no event; a report is known by the source's name and the record's
    // name together. The caller receives the reference through detach.
    platform::com_ptr<ICtData> r = make_record("");
    r->SetName(6, "record");
    *record = r.detach();
    return S_OK;
  }
  HRESULT OnStatResult(GUID, int32_t result, ICtData*) override {
    results.push_back(result);
    return S_OK;
  }
  bool name_fails = false;
  bool record_fails = false;
  bool record_null = false;
  std::vector<int32_t> results;
};

// The passive and the active list are separate: one source may be in both, and only an active one
// may be reported.
TEST_F(StatService, SourceListsRefuseWhatTheyCannotDo) {
  start();
  auto a = platform::make_com_object<counted_source>();
  auto b = platform::make_com_object<counted_source>();
  ICtStatistics* s = service_.get();
  const GUID id = batch_identifier(9);
  // The steps run in table order, and each relies on the lists as the earlier steps left them, so
  // they cannot be reordered freely.
  struct step {
    const char* name;
    std::function<HRESULT()> call;
    HRESULT expected;
  };
  const step steps[] = {
      {"remove passive absent", [&] { return s->RemovePassiveSource(a.get()); },
       E_UNEXPECTED},
      {"remove active absent", [&] { return s->RemoveActiveSource(a.get()); },
       E_UNEXPECTED},
      {"add passive", [&] { return s->AddPassiveSource(a.get()); }, S_OK},
      {"add passive twice", [&] { return s->AddPassiveSource(a.get()); },
       E_UNEXPECTED},
      {"report a passive source", [&] { return s->ReportSource(id, a.get()); },
       E_UNEXPECTED},
      {"add active too", [&] { return s->AddActiveSource(a.get()); }, S_OK},
      {"add active twice", [&] { return s->AddActiveSource(a.get()); },
       E_UNEXPECTED},
      {"report", [&] { return s->ReportSource(id, a.get()); }, S_OK},
      {"name fails",
       [&] {
         // The flag is set only around this one call, so the later steps see a working source
         // again.
         a->name_fails = true;
         HRESULT hr = s->ReportSource(id, a.get());
         a->name_fails = false;
         return hr;
       },
       E_UNEXPECTED},
      {"record fails",
       [&] {
         a->record_fails = true;
         HRESULT hr = s->ReportSource(id, a.get());
         a->record_fails = false;
         return hr;
       },
       E_UNEXPECTED},
      {"record null",
       [&] {
         a->record_fails = a->record_null = true;
         HRESULT hr = s->ReportSource(id, a.get());
         a->record_fails = a->record_null = false;
         return hr;
       },
       E_UNEXPECTED},
      {"report an unknown source", [&] { return s->ReportSource(id, b.get()); },
       E_UNEXPECTED},
      {"remove active", [&] { return s->RemoveActiveSource(a.get()); }, S_OK},
      {"remove passive", [&] { return s->RemovePassiveSource(a.get()); }, S_OK},
      {"removed twice", [&] { return s->RemovePassiveSource(a.get()); },
       E_UNEXPECTED},
  };
  for (const step& st : steps)
    EXPECT_EQ(st.call(), st.expected) << st.name;
  // Only the step named "report" got through to the reporters; the refused ones left no trace
  // there.
  EXPECT_EQ(senders_->reports, std::vector<std::string>{"module/record"});
  EXPECT_EQ(senders_->cancels, 2);
  // The answer reaches an active source only.
  s->AddActiveSource(b.get());
  // By now a has been removed and only b is active, so 7 arrives and 8 is dropped.
  service_->deliver(b.get(), id, 7, "");
  service_->deliver(a.get(), id, 8, "");
  EXPECT_EQ(b->results, std::vector<int32_t>{7});
  EXPECT_TRUE(a->results.empty());
  platform::com_ptr<IUnknown> unknown;
  EXPECT_EQ(s->QueryInterface(IUnknown::iid, unknown.put_void()), S_OK);
  platform::com_ptr<IStatObject> wrong;
  EXPECT_EQ(s->QueryInterface(IStatObject::iid, wrong.put_void()),
            E_NOINTERFACE);
  EXPECT_EQ(wrong.get(), nullptr);
}

// The largest period accepted is 86399990; one more, zero or a negative number gives 1000. The
// setting is written before start(), and each row makes a new service.
TEST_F(StatService, TheRetryPeriodSettingFallsBackWhenNoTimerCanHaveIt) {
  // The setting is a signed 64-bit number and the period an unsigned 32-bit one, so -1 must be
  // caught and not wrap to a huge period.
  const struct {
    int64_t value;
    uint32_t used;
  } rows[] = {{500, 500},
              {86399990, 86399990},
              {0, 1000},
              {86399991, 1000},
              {-1, 1000}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    env_.settings().set_number("ct_stat", "passive_report_delay", r.value);
    start();
    EXPECT_EQ(queue()->passive_delay_ms(), r.used);
    // The retry timer runs in the fallback rows too: a bad setting changes the period but does not
    // turn retries off.
    EXPECT_TRUE(env_.frame().has_timer(queue()->timer_events(), kRetryTimer));
    service_->shut_down();
    service_.reset();
  }
}

TEST_F(StatService, StoppingPostsTheQueueThenStoresWhatIsUnconfirmed) {
  start();
  // Makes the synchronous post during the stop fail, so its records have to end in the store file
  // as well.
  senders_->now_result = 101;
  // Two batches in flight (keys in order of sending), one waiting, three
  // records queued and one still posted.
  add("E1122", {{"n", "flight-a"}});
  add("E1122", {{"n", "flight-b"}});
  add("E1122", {{"n", "waiting"}});
  env_.frame().run_until_idle();
  senders_->answer(2, 101);
  add("E2001");
  add("E2002");
  add("E2003");
  env_.frame().run_until_idle();
  // The frame is not run after this, so E2004 is still a message when the stop begins and must be
  // collected from there.
  add("E2004");
  ASSERT_EQ(env_.frame().queued_message_count(), 1u);

  service_->shut_down();
  // The queue (with the record still on its way) was posted synchronously.
  ASSERT_EQ(senders_->sent.size(), 4u);
  EXPECT_TRUE(senders_->sent[3].synchronous);
  EXPECT_EQ(events_of(senders_->sent[3].batch),
            (std::vector<std::string>{"E2001", "E2002", "E2003", "E2004"}));
  EXPECT_EQ(senders_->closes, 1);
  EXPECT_EQ(service_->queue(), nullptr);

  stat_batch stored;
  ASSERT_TRUE(take_store_file(store_, &stored));
  std::vector<std::string> order;
  // Shortens each record to its event and the first four letters of its first value, such as
  // E1122flig. Both flight records shorten to the same text, so the checks below tell them apart.
  for (const stat_record& r : stored)
    order.push_back(r.event + (r.properties.empty() ? "" : r.properties.substr(
                                                             r.properties.find(": \"") + 3, 4)));
  // In flight by key, then waiting oldest first (the failed synchronous post
  // joined the waiting ones after "waiting").
  EXPECT_EQ(order, (std::vector<std::string>{"E1122flig", "E1122flig",
                                              "E1122wait", "E2001", "E2002",
                                              "E2003", "E2004"}));
  EXPECT_NE(stored[0].properties, stored[1].properties);
  // Stored order follows the keys, so flight-a comes first only because its key is the smaller
  // one.
  EXPECT_LT(senders_->sent[0].key, senders_->sent[1].key);
  EXPECT_NE(stored[0].properties.find("flight-a"), std::string::npos);

  // Later records are dropped; the object stays usable until released.
  EXPECT_EQ(service_->AddCtData(0, nullptr, make_record("E3000").get()), S_OK);
  EXPECT_EQ(env_.frame().queued_message_count(), 0u);
  EXPECT_EQ(service_->ReportSource(GUID_NULL, nullptr), E_UNEXPECTED);
  service_->shut_down();  // again: nothing
  // The file was taken above, so its absence shows that the second stop wrote nothing.
  EXPECT_FALSE(fs::exists(store_));
}

TEST_F(StatService, NothingUnconfirmedWritesNoStoreFile) {
  start();
  add("E1122");
  env_.frame().run_until_idle();
  senders_->answer(0, 0);
  // This record is still on its way at the stop. Its synchronous post succeeds, as now_result
  // keeps its default, so nothing is left to store.
  add("E1001");
  service_->shut_down();
  EXPECT_TRUE(senders_->sent.back().synchronous);
  EXPECT_FALSE(fs::exists(store_));
}

TEST_F(StatService, StartSendsTheStoredRecordsAsOneBatchAndDeletesTheFile) {
  stat_batch kept;
  for (int i = 0; i < 3; ++i)
    kept.push_back({"u", "E100" + std::to_string(i), "", 1000 + i});
  ASSERT_TRUE(append_to_store_file(store_, kept));
  // Three records are fewer than a full batch and none is E1122, yet they leave during the start
  // itself, before the frame runs or a timer fires.
  start();
  ASSERT_EQ(senders_->sent.size(), 1u);
  EXPECT_EQ(events_of(senders_->sent[0].batch),
            (std::vector<std::string>{"E1000", "E1001", "E1002"}));
  EXPECT_FALSE(fs::exists(store_));
  EXPECT_EQ(queue()->in_flight_count(), 1u);
}

}  // namespace

}  // namespace stat_service
