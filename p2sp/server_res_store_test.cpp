// The server source store's admission, replacement, discarding and lookups,
// and the server pipe manager's withdrawals, over recording pipes and a
// recording dispatcher bridge.
#include <gtest/gtest.h>

#include "common/dll_factory/setting.h"
#include "p2sp/resource_info_set.h"
#include "p2sp/server_pipe_manager.h"
#include "p2sp/server_res_store.h"
#include "p2sp/sources_test_util.h"
#include "tests/kit/fake_settings.h"

namespace p2sp {

namespace {

using sources_test::make_source;

// Gives each test a recording pipe factory, fake settings and a shared pipe manager. The store is
// made by the test itself through make_store, because its constructor reads the settings and a
// test may want to change them first.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a factory, create_pipe answers null and no pipe test could run.
    set_server_pipe_factory(sources_test::make_recording_pipe);
    settings_ = platform::make_com_object<test_kit::fake_settings>();
    dll_factory::setting::Create(settings_.get());
  }
  void TearDown() override {
    // The store goes first, while the settings and the factory its sources were made under are
    // still in place.
    store_.reset();
    dll_factory::setting::Destroy();
    set_server_pipe_factory(nullptr);
  }
  // A store with an origin of `origin_url` (the store takes its reference).
  void make_store(const char* origin_url = "http://127.0.0.1/f") {
    server_resource* origin = make_source(origin_url, true);
    // No bridge, so the origin is admitted by the constructor; 5 becomes its pipe limit.
    store_ = std::make_unique<server_res_store>(&info_, &pipes_, nullptr,
                                                origin, 5, nullptr);
    origin->Release();
  }
  // The pointer returned is kept alive by the store's reference alone, since the local one is
  // released here. It must not be used after the store replaces or removes that source; a refused
  // source gives null.
  server_resource* add(const std::string& url, bool* admitted = nullptr) {
    server_resource* s = make_source(url);
    const bool ok = store_->add(s);
    if (admitted)
      *admitted = ok;
    s->Release();
    return ok ? s : nullptr;
  }

  platform::com_ptr<test_kit::fake_settings> settings_;
  // Declared before info_, which is constructed with it.
  mutex lock_;
  resource_info_set info_{lock_};
  server_pipe_manager pipes_{0, 0, 0, 0};
  std::unique_ptr<server_res_store> store_;
};

TEST_F(StoreTest, AdmissionRefusesAnActiveTwinAndReplacesAnEndedOne) {
  make_store();
  EXPECT_EQ(store_->count(), 1);
  EXPECT_EQ(store_->origin()->max_pipes, 5u);
  // The origin was admitted first and took entry 0, so the next source gets index 1.
  EXPECT_EQ(info_.get_entry(0).text, "127.0.0.1");
  server_resource* first = add("http://127.0.0.2/f");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->info_index, 1u);
  EXPECT_EQ(first->pipe_manager, &pipes_);
  // Written directly, because set_state(2) on a fresh source would stop at state 1.
  first->state = 2;
  bool admitted = true;
  add("http://127.0.0.2/f", &admitted);
  EXPECT_FALSE(admitted) << "the first is downloading";
  EXPECT_EQ(store_->find("http://127.0.0.2/f"), first);
  for (int32_t ended : {3, 4}) {
    // Looked up again in each round: the previous round's replacement released the source that
    // `first` pointed to.
    store_->find("http://127.0.0.2/f")->state = ended;
    server_resource* second = add("http://127.0.0.2/f", &admitted);
    EXPECT_TRUE(admitted) << ended;
    EXPECT_EQ(store_->find("http://127.0.0.2/f"), second);
    EXPECT_EQ(store_->count(), 2);
  }
}

TEST_F(StoreTest, SettingsDisableSourceClasses) {
  const struct {
    const char* section;
    const char* key;
    int32_t origin_state, server_state;
  } cases[] = {
      {"resource", "server_is_valid", 0, 4},
      {"resource", "origin_is_valid", 4, 0},
      {"p2sp_task", "enable_p2s", 4, 4},
  };
  for (const auto& c : cases) {
    settings_->set_number(c.section, c.key, 0);
    // Each case builds a new store, since the settings are read just once, in the constructor.
    make_store();
    server_resource* server = add("http://127.0.0.2/f");
    EXPECT_EQ(store_->origin()->get_dispatch_state(), c.origin_state) << c.key;
    EXPECT_EQ(server->get_dispatch_state(), c.server_state) << c.key;
    EXPECT_EQ(store_->all_discarded(),
              c.origin_state == 4 && c.server_state == 4);
    uint32_t quota = 9;
    server->GetPipeQuota(&quota);
    // A discarded source offers no pipe; a fresh one offers a single pipe, although its size is
    // unknown.
    EXPECT_EQ(quota, c.server_state == 4 ? 0u : 1u);
    // Restored to 1 so that the next case has one setting switched off, not two.
    settings_->set_number(c.section, c.key, 1);
  }
}

TEST_F(StoreTest, BestSourceAndTotals) {
  make_store();
  server_resource* a = add("http://127.0.0.2/f");
  server_resource* b = add("http://127.0.0.3/f");
  EXPECT_EQ(store_->best_source(false), nullptr) << "nobody delivered";
  a->received_bytes = 50;
  b->received_bytes = 70;
  EXPECT_EQ(store_->best_source(false), b);
  b->state = 4;
  // b leads with 70 but is discarded, so a wins with 50.
  EXPECT_EQ(store_->best_source(true), a);
  a->received_bytes = 70;
  // Both have 70 and discarded sources take part again; a's key sorts before b's.
  EXPECT_EQ(store_->best_source(false), a) << "a tie keeps the first in order";
  // Non-zero starts show that the call adds: 1 + 2 sources makes 3, and 10 + 70 + 70 makes 150.
  // The origin delivered nothing and is not counted.
  uint8_t count = 1;
  uint64_t bytes = 10;
  store_->delivered_totals(&count, &bytes);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(bytes, 150u);
}

TEST_F(StoreTest, ListsAndTaking) {
  make_store();
  add("http://127.0.0.2/f")->state = 4;
  add("http://127.0.0.3/f");
  // The null entry must be gone afterwards, which shows that the lists are cleared before filling.
  std::vector<server_resource*> list{nullptr};
  store_->list_not_in_state(4, &list);
  // Three sources are held and one is in state 4, which leaves the origin and 127.0.0.3.
  EXPECT_EQ(list.size(), 2u);
  store_->list_all(&list);
  EXPECT_EQ(list.size(), 3u);
  std::vector<std::string> urls{"http://127.0.0.3/f", "http://127.0.0.9/x"};
  std::vector<server_resource*> taken;
  store_->take_listed(&urls, &taken);
  EXPECT_EQ(urls, std::vector<std::string>{"http://127.0.0.9/x"});
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0]->url_text(), "http://127.0.0.3/f");
}

TEST_F(StoreTest, RemoveTaggedAndDiscard) {
  make_store();
  add("http://127.0.0.2/f")->set_tag(1);
  add("http://127.0.0.3/f");
  store_->remove_tagged();  // no bridge: the tagged source leaves
  EXPECT_EQ(store_->find("http://127.0.0.2/f"), nullptr);
  EXPECT_EQ(store_->count(), 2);

  auto bridge = platform::make_com_object<sources_test::recording_bridge>();
  // Logs the single "add", for the origin; sources admitted later through add() are not announced
  // to the bridge.
  store_->set_bridge(bridge.get());
  add("http://127.0.0.4/f")->set_tag(1);
  store_->remove_tagged();  // the bridge discards it: it stays, state 4
  ASSERT_TRUE(store_->find("http://127.0.0.4/f"));
  EXPECT_EQ(store_->find("http://127.0.0.4/f")->get_dispatch_state(), 4);
  store_->discard_all_but_origin();
  EXPECT_EQ(store_->origin()->get_dispatch_state(), 0);
  EXPECT_EQ(bridge->log,
            (std::vector<std::string>{"add", "discard", "discard", "discard"}));
  // The local bridge goes out of scope before TearDown destroys the store, so the store must drop
  // its pointer now.
  store_->set_bridge(nullptr);
}

TEST_F(StoreTest, PipeManagerWithdrawsOnlyPipesItHolds) {
  make_store();
  auto bridge = platform::make_com_object<sources_test::recording_bridge>();
  server_resource* origin = store_->origin();
  // Admission gave the origin this pipe manager, so the new pipe is already in pipes_.
  server_pipe_link* pipe = origin->create_pipe();
  ASSERT_TRUE(pipe);
  pipes_.withdraw_pipe(pipe, bridge.get(), true);
  EXPECT_EQ(origin->failure_count, 1u);
  // From here on `pipe` serves as a bare pointer value for the lookup.
  origin->release_pipe(pipe);
  // Gone from the set: neither the bridge nor the count hears of it again.
  pipes_.withdraw_pipe(pipe, bridge.get(), true);
  EXPECT_EQ(origin->failure_count, 1u);
  EXPECT_EQ(bridge->log, std::vector<std::string>{"remove pipe"});
  // A pipe the bridge refuses is destroyed at once.
  bridge->refuse_pipes = true;
  // create_pipe does not consult the quota, so the origin makes a pipe despite its counted
  // failure; the refusal then undoes both the set entry and the connection count.
  pipes_.reopen_pipe(origin, bridge.get());
  EXPECT_EQ(pipes_.size(), 0u);
  EXPECT_EQ(origin->get_cur_connections(), 0u);
}

}  // namespace

}  // namespace p2sp
