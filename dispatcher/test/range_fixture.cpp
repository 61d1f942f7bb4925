/*
 * Builds the state a range dispatch test starts from by driving fake pipes through their events
 * while a fake clock moves. Sources come first, then their pipes, which the manager wraps;
 * measuring then feeds timed data through those pipes. Sources, pipes and wrappers share one
 * manager and one clock, so connecting or measuring one pipe also moves time for the others.
 */
#include "dispatcher/test/range_fixture.h"

#include "dispatcher/resource_wrapper.h"

namespace dispatcher {

namespace dispatch_test {

range_fixture::range_fixture() {
  env_.make();
  task_ = platform::make_com_object<fake_task>();
}

// Members are destroyed in reverse order of declaration: the manager goes before the pipes,
// sources and environment it works over.
range_fixture::~range_fixture() = default;

fake_resource* range_fixture::add_source(uint32_t kind,
                                         const std::string& host) {
  auto source = platform::make_com_object<fake_resource>(kind, host);
  source->make_pipes = false;  // the tests add every pipe themselves
  // This reference keeps the returned raw pointer valid for the fixture's life.
  sources_.push_back(source);
  manager_.add_resource(source.get());
  return source.get();
}

data_pipe_wrapper* range_fixture::add_pipe(fake_resource* source,
                                           uint32_t connect_ms,
                                           bool handed_connected) {
  platform::com_ptr<fake_pipe> pipe = source->make_pipe();
  pipes_.push_back(pipe);
  EXPECT_TRUE(manager_.add_pipe(pipe.get(), handed_connected));
  data_pipe_wrapper* w = manager_.find_pipe(pipe.get());
  // EXPECT_TRUE does not stop the test, so a null wrapper can reach the caller.
  if (!w || handed_connected || connect_ms == kNoConnect)
    return w;
  w->connect();
  pipe->raise_connect_begin();
  clock_.advance(connect_ms / 2);
  pipe->raise_connected();
  pipe->raise_open_begin();
  // The remainder keeps odd times exact: 301 ms passes as 150, then 151.
  clock_.advance(connect_ms - connect_ms / 2);
  pipe->raise_opened();
  return w;
}

void range_fixture::measure(
    const std::vector<std::pair<data_pipe_wrapper*, uint32_t>>& to,
    uint32_t seconds) {
  std::vector<range_queue> saved;
  std::vector<byte_range> runs;
  for (const auto& [w, rate] : to) {
    saved.push_back(w->_assigned_ranges);
    runs.push_back(w->_delivered_run);
    w->_assigned_ranges.assign(byte_range(0, 1ull << 40));
    w->update_speed();
  }
  // Slot i carries rate × (i + 1) / 10 - rate × i / 10 bytes: every ten
  // consecutive slots carry exactly the rate.
  for (uint64_t slot = 0; slot < uint64_t{seconds} * 10; ++slot) {
    clock_.advance(100);
    for (const auto& [w, rate] : to) {
      // At rate 25 the slots alternate 2 and 3 bytes, 25 per ten; a plain rate / 10 would give 20.
      const uint64_t bytes =
          uint64_t{rate} * (slot + 1) / 10 - uint64_t{rate} * slot / 10;
      pipe_of(w)->raise_data(0, bytes);
      w->update_speed();
    }
  }
  for (size_t i = 0; i < to.size(); ++i) {
    to[i].first->_assigned_ranges = saved[i];
    // The samples carry no real positions: what the pipe delivered of the
    // file is as it was.
    to[i].first->_delivered_run = runs[i];
    to[i].first->resource()->refresh_pipe_speeds();
  }
}

void range_fixture::refresh(data_pipe_wrapper* w,
                            uint64_t file_size,
                            bool single_range_mode) {
  w->refresh_ranges(file_size, true, single_range_mode);
}

std::vector<data_pipe_wrapper*> range_fixture::listed_pipes() {
  std::vector<data_pipe_wrapper*> list;
  manager_.collect_pipes(&list);
  return list;
}

range_queue range_fixture::last_handed(data_pipe_wrapper* w) {
  // An empty last assignment looks the same as none; handed_count tells them apart.
  const auto& all = pipe_of(w)->assignments;
  return all.empty() ? range_queue() : all.back();
}

}  // namespace dispatch_test

}  // namespace dispatcher
