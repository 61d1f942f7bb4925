/*
 * Exercises the registry through a real bridge whose task, sources, pipes and statistics records
 * are fakes. Each test calls make() first, which sets up the environment and the bridge, then adds
 * sources and pipes and reads the outcome from both sides: the registry's totals and lookups, and
 * what the fakes recorded, such as pipes released, sinks attached and invalidations received. The
 * host counts come from the host_manager singleton and show whether room taken for a pipe is given
 * back. The last test walks the statistics tree entry by entry.
 */
#include "dispatcher/wrapper_manager.h"

#include <gtest/gtest.h>

#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/dispatcher_bridge_imp.h"
#include "dispatcher/host_manager.h"
#include "dispatcher/resource_wrapper.h"
#include "dispatcher/test/dispatch_fakes.h"
#include "tests/kit/fake_clock.h"

namespace dispatcher {

namespace {

using dispatch_test::dispatch_env;
using dispatch_test::fake_pipe;
using dispatch_test::fake_record;
using dispatch_test::fake_resource;
using dispatch_test::fake_task;
using platform::com_ptr;
using platform::make_com_object;

class WrapperManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  // The switch is set before the environment and the bridge are made, so both start with it in
  // place.
  void make(bool statistics) {
    if (statistics)
      env_.settings->set_number("env", "statistic_down_dispatcher_switch", 1);
    env_.make();
    task_ = make_com_object<fake_task>();
    bridge_ = com_ptr<dispatcher_bridge_imp>::adopt(
        new dispatcher_bridge_imp(nullptr, nullptr, nullptr, task_.get()));
  }
  wrapper_manager* manager() { return bridge_->get_wrappers(); }
  resource_wrapper* add(fake_resource* r) {
    manager()->add_resource(r);
    return manager()->find_resource(r);
  }
  fake_record* list_record(const stat_record_list& list) {
    return static_cast<fake_record*>(list.data().record());
  }

  // Members are destroyed in reverse order, so the fixture lets go of the bridge first, while the
  // task, the environment and the clock still exist.
  test_kit::fake_clock clock_{10000};
  dispatch_env env_;
  com_ptr<fake_task> task_;
  com_ptr<dispatcher_bridge_imp> bridge_;
};

TEST_F(WrapperManagerTest, RemovingASourceHandsItsPipesBack) {
  make(false);
  auto server = make_com_object<fake_resource>(1, "h.example");
  resource_wrapper* w = add(server.get());
  ASSERT_EQ(w->open_pipes(3), 3u);
  // A pipe made by the source itself and added here counts like the three opened ones, in the
  // index as well as against the host's room.
  auto own = server->make_pipe();
  ASSERT_TRUE(manager()->add_pipe(own.get(), false));
  EXPECT_EQ(manager()->total_pipes(), 4u);
  EXPECT_EQ(manager()->pipes_of_resource(server.get()), 4u);
  EXPECT_EQ(host_manager::instance()->get_host_pipe_count("h.example"), 4u);

  manager()->remove_resource(server.get());
  EXPECT_EQ(server->released.size(), 4u);
  EXPECT_EQ(server->live_pipe_count(), 0u);
  EXPECT_EQ(manager()->total_pipes(), 0u);
  EXPECT_EQ(manager()->total_resources(), 0u);
  // This pipe outlives its wrapper because the test holds it, so its sink must have been taken
  // off.
  EXPECT_EQ(own->sink_count(), 0u);
  EXPECT_EQ(host_manager::instance()->get_host_pipe_count("h.example"), 0u);
  EXPECT_EQ(manager()->pipes_of_resource(server.get()), 0u);
  // Plain removal does not tell the source it was given up; abandoning does.
  EXPECT_EQ(server->invalidations, 0);
}

TEST_F(WrapperManagerTest, AbandoningTheOthersTellsEachFirst) {
  make(false);
  com_ptr<fake_resource> sources[3];
  for (auto& s : sources) {
    s = make_com_object<fake_resource>(150, "p");
    // The callback takes a raw pointer: a com_ptr stored inside the resource it refers to would
    // keep that resource alive for ever.
    fake_resource* raw = s.get();
    s->on_invalidate = [this, raw] {
      // Told while its wrapper is still there.
      EXPECT_NE(manager()->find_resource(raw), nullptr);
    };
    add(s.get())->open_pipes(1);
  }
  manager()->abandon_other_resources(sources[1].get());
  EXPECT_EQ(manager()->total_resources(), 1u);
  EXPECT_NE(manager()->find_resource(sources[1].get()), nullptr);
  EXPECT_EQ(sources[0]->invalidations, 1);
  EXPECT_EQ(sources[1]->invalidations, 0);
  EXPECT_EQ(sources[2]->invalidations, 1);
  EXPECT_EQ(sources[0]->released.size(), 1u);
  EXPECT_EQ(manager()->total_pipes(), 1u);
}

// Keeping one source drops the others without telling them, and closes
// their pipes first: no index entry and no host room is left behind.
TEST_F(WrapperManagerTest, KeepingOneSourceClosesTheOthersPipes) {
  make(false);
  auto kept = make_com_object<fake_resource>(1, "k.example");
  auto dropped = make_com_object<fake_resource>(1, "d.example");
  add(kept.get())->open_pipes(2);
  add(dropped.get())->open_pipes(3);
  manager()->keep_only_resource(kept.get());
  EXPECT_EQ(manager()->total_resources(), 1u);
  EXPECT_EQ(manager()->total_pipes(), 2u);
  EXPECT_EQ(dropped->released.size(), 3u);
  EXPECT_EQ(dropped->invalidations, 0);
  EXPECT_EQ(host_manager::instance()->get_host_pipe_count("d.example"), 0u);
  EXPECT_EQ(host_manager::instance()->get_host_pipe_count("k.example"), 2u);
  // An unknown source to keep changes nothing.
  auto stranger = make_com_object<fake_resource>(1, "s.example");
  // Without a check for a missing entry, the last source would be closed in favour of one that has
  // no wrapper.
  manager()->keep_only_resource(stranger.get());
  EXPECT_EQ(manager()->total_resources(), 1u);
}

TEST_F(WrapperManagerTest, PipesOfUnknownSourcesAreRefused) {
  make(false);
  auto known = make_com_object<fake_resource>(150, "p");
  auto unknown = make_com_object<fake_resource>(150, "q");
  add(known.get());
  auto stray = unknown->make_pipe();
  EXPECT_FALSE(manager()->add_pipe(stray.get(), false));
  EXPECT_EQ(manager()->total_pipes(), 0u);
  EXPECT_EQ(stray->sink_count(), 0u);

  auto connected = known->make_pipe();
  ASSERT_TRUE(manager()->add_pipe(connected.get(), true));
  data_pipe_wrapper* w = manager()->find_pipe(connected.get());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->get_state(), data_pipe_wrapper::CONNECTED);
  EXPECT_TRUE(w->_is_opened);
  EXPECT_EQ(connected->sink_count(), 1u);
  // The same pipe twice is one pipe.
  EXPECT_FALSE(manager()->add_pipe(connected.get(), false));

  // Detached: forgotten without being handed back; removed: handed back.
  auto other = known->make_pipe();
  ASSERT_TRUE(manager()->add_pipe(other.get(), false));
  // Detaching takes the sink off the pipe as removing does, but leaves the pipe out of the
  // source's released list.
  manager()->detach_pipe_of(other.get());
  EXPECT_TRUE(known->released.empty());
  EXPECT_EQ(other->sink_count(), 0u);
  manager()->remove_pipe(connected.get());
  ASSERT_EQ(known->released.size(), 1u);
  EXPECT_EQ(known->released[0], connected.get());
  // A pipe handed back while open is stopped first.
  EXPECT_EQ(connected->stops, 1);
  EXPECT_EQ(manager()->total_pipes(), 0u);
}

TEST_F(WrapperManagerTest, NoStatisticsWhileTheSwitchesAreOff) {
  make(false);
  auto used = make_com_object<fake_resource>(150, "p");
  add(used.get())->open_pipes(2);
  manager()->remove_resource(used.get());
  // The source was used and had pipes, so with the switch on it would have been recorded.
  EXPECT_TRUE(env_.host->records().empty());
}

TEST_F(WrapperManagerTest, StatisticsTreeOfUsedAndUnusedSources) {
  make(true);
  // Moves the clock off its starting 10000, so a create_time of 20000 can only come from the
  // moment the pipes were opened.
  clock_.set(20000);
  auto three = make_com_object<fake_resource>(150, "a");
  auto none = make_com_object<fake_resource>(150, "b");
  auto unused = make_com_object<fake_resource>(1, "c");
  auto origin = make_com_object<fake_resource>(1, "o");
  origin->origin = true;
  unused->speed_hint = -1;
  add(three.get())->open_pipes(3);
  // Set after the pipe was opened: it reaches the record only because the statistics are read at
  // removal.
  three->created[1]->ip = 0x0100007F;
  resource_wrapper* w = add(none.get());
  w->open_pipes(1);
  w->close_pipe(w->first_pipe());  // used, but no pipe left
  add(unused.get());
  add(origin.get());
  origin->speed_hint = 77777;  // read again at removal
  origin->score = 9;

  // The order of removal gives the keys below: three and none become 0 and 1 of the used list,
  // unused and origin 0 and 1 of the unused list.
  manager()->remove_resource(three.get());
  manager()->remove_resource(none.get());
  manager()->remove_resource(unused.get());
  manager()->remove_resource(origin.get());

  dispatch_stat_record* record = bridge_->get_stat_collector();
  fake_record* used_list = list_record(record->used());
  fake_record* unused_list = list_record(record->unused());
  EXPECT_EQ(used_list->name(), "used_resource_list");
  EXPECT_EQ(used_list->integer("count"), 2);
  const auto* first = used_list->child_at({"0"});
  ASSERT_NE(first, nullptr);
  const auto* pipes = used_list->child_at({"0", "pipe_list"});
  ASSERT_NE(pipes, nullptr);
  EXPECT_EQ(fake_record::integer_in(*pipes, "count"), 3);
  for (const char* k : {"0", "1", "2"}) {
    const auto* pipe = used_list->child_at({"0", "pipe_list", k});
    ASSERT_NE(pipe, nullptr) << k;
    // A pipe that never connected.
    EXPECT_EQ(fake_record::integer_in(*pipe, "connect_count"), 0);
    EXPECT_EQ(fake_record::integer_in(*pipe, "download_bytes"), 0);
    EXPECT_EQ(fake_record::integer_in(*pipe, "create_time"), 20000);
    // Only the second pipe was given an address, so the pipe keys follow the order of opening.
    EXPECT_EQ(fake_record::integer_in(*pipe, "ip"),
              std::string(k) == "1" ? 0x0100007F : 0);
  }
  EXPECT_EQ(fake_record::integer_in(*first, "is_abandoned"), 0);
  const auto* second_pipes = used_list->child_at({"1", "pipe_list"});
  ASSERT_NE(second_pipes, nullptr);
  // Having been used decides the list, not having pipes now: the one pipe was closed, so the
  // source is listed as used with no pipes.
  EXPECT_EQ(fake_record::integer_in(*second_pipes, "count"), 0);

  EXPECT_EQ(unused_list->integer("count"), 2);
  const auto* c = unused_list->child_at({"0"});
  ASSERT_NE(c, nullptr);
  // The hint of -1 is reported as an unsigned 32-bit number: 2^32 - 1 = 4294967295.
  EXPECT_EQ(fake_record::integer_in(*c, "experience_speed"), 4294967295LL);
  const auto* o = unused_list->child_at({"1"});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(fake_record::integer_in(*o, "experience_speed"), 77777);
  EXPECT_EQ(fake_record::integer_in(*o, "useable score"), 9);
  EXPECT_EQ(list_record(record->abandoned())->integer("count"), 0);
}

}  // namespace

}  // namespace dispatcher
