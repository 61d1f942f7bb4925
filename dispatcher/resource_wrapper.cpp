/*
 * Wraps one download source, copying its kind, defaults and limits at construction and then
 * deciding when another pipe may be opened on it. Opening runs through can_open_pipe, then
 * CreatePipe, the pipe list, the manager's index and, for a server, the shared host count; closing
 * undoes those steps. Host room is taken by the callers of open_pipe, not by open_pipe itself,
 * while drop_pipe gives it back, so a new way of opening a server pipe must keep the two in
 * balance. Speeds are gathered from the listed pipes on request.
 */
#include "dispatcher/resource_wrapper.h"

#include <algorithm>

#include "common/base/vexal_assert.h"
#include "common/com_utility/setter.h"
#include "dispatcher/data_pipe_wrapper.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/host_manager.h"
#include "dispatcher/wrapper_manager.h"

namespace dispatcher {

namespace {

// kUnknown is the largest uint32_t, so a plain maximum would let an unmeasured pipe win. Here 500
// followed by kUnknown stays 500, and kUnknown followed by 500 becomes 500.
uint32_t keep_greater(uint32_t best, uint32_t value) {
  if (value == resource_wrapper::kUnknown)
    return best;
  return best == resource_wrapper::kUnknown || value > best ? value : best;
}

}  // namespace

resource_wrapper::resource_wrapper(IResource* resource,
                                   wrapper_owner* owner,
                                   wrapper_manager* manager)
    : inner_(resource), manager_(manager), owner_(owner) {
  const dispatch_config* config = dispatch_config::instance();
  int32_t tag = 0;
  inner_->GetTag(&tag);
  nat_relation_ = static_cast<uint32_t>(tag);
  uint32_t type = 0;
  inner_->GetType(&type);
  kind_ = static_cast<int32_t>(type);
  server_ = kind_ >= 0 && kind_ <= 99;
  id();
  usable_score_ = static_cast<uint32_t>(config->server_usable_score_define);
  // Cast to unsigned, -1 equals kUnknown, so a source that leaves the hint unwritten ends up with
  // an unknown speed.
  int32_t speed = -1;
  inner_->GetSpeedHint(&speed);
  experience_speed_ = static_cast<uint32_t>(speed);
  origin_ = inner_->IsOrigin() == S_OK;
  pipe_limit_ = static_cast<uint32_t>(config->max_pipe_on_same_host);
  // The defaults go in before resource_level() and use_priority() run, because both fall back on
  // these members when the source gives no value.
  level_ = static_cast<uint32_t>(config->default_res_level);
  use_priority_ = static_cast<uint32_t>(config->default_res_use_priority);
  resource_level();
  use_priority();
}

resource_wrapper::~resource_wrapper() = default;

// An empty answer is not remembered: the next call asks the source again until some text arrives.
const std::string& resource_wrapper::id() {
  if (id_.empty()) {
    CStringSetter setter(id_);
    inner_->GetUrl(&setter);
  }
  return id_;
}

// Unlike id(), this asks the source on each call and returns a copy, so a caller's string is not
// changed by a later call.
std::string resource_wrapper::host() {
  {
    CStringSetter setter(host_);
    inner_->GetHostName(&setter);
  }
  return host_;
}

const std::string& resource_wrapper::get_text() {
  if (text_.empty()) {
    CStringSetter setter(text_);
    inner_->GetUrl(&setter);
  }
  return text_;
}

// For a source that is not an origin, the figure read at construction stands. An origin whose read
// fails keeps its previous figure.
uint32_t resource_wrapper::experience_speed() {
  if (origin_) {
    int32_t speed = -1;
    if (SUCCEEDED(inner_->GetSpeedHint(&speed)))
      experience_speed_ = static_cast<uint32_t>(speed);
  }
  return experience_speed_;
}

// Asks the source on each call; a failed read returns the last score obtained, or the configured
// one if there was none.
uint32_t resource_wrapper::usable_score() {
  int32_t score = 0;
  if (SUCCEEDED(inner_->GetSourceClass(&score)))
    usable_score_ = static_cast<uint32_t>(score);
  return usable_score_;
}

// 255 means that the source has set no level. Until it reports another value the default is
// returned and the question repeated; the first real value is then kept for good.
uint32_t resource_wrapper::resource_level() {
  if (!level_read_) {
    platform::com_ptr<IResource2> second;
    if (inner_.query(&second) == S_OK) {
      uint8_t level = 255;
      if (SUCCEEDED(second->GetLevel(&level)) && level != 255) {
        level_ = level;
        level_read_ = true;
      }
    }
  }
  return level_;
}

// Works like resource_level() but with its own flag, so one value can be settled while the other
// is still being asked for.
uint32_t resource_wrapper::use_priority() {
  if (!priority_read_) {
    platform::com_ptr<IResource2> second;
    if (inner_.query(&second) == S_OK) {
      uint8_t priority = 255;
      if (SUCCEEDED(second->GetUsePriority(&priority)) && priority != 255) {
        use_priority_ = priority;
        priority_read_ = true;
      }
    }
  }
  return use_priority_;
}

bool resource_wrapper::is_abandoned() const {
  return inner_->IsInvalid() == S_OK;
}

bool resource_wrapper::is_barred() const {
  return inner_->QueryReserved() == S_OK;
}

bool resource_wrapper::is_in(const data_pipe_wrapper* pipe) const {
  return std::find(pipe_vec.begin(), pipe_vec.end(), pipe) != pipe_vec.end();
}

bool resource_wrapper::can_open_pipe() {
  const uint32_t n = pipe_count();
  if (is_abandoned() || is_barred())
    return false;
  // A quota that cannot be read counts as no quota left.
  uint32_t quota = 0;
  if (FAILED(inner_->GetPipeQuota(&quota)) || n >= quota)
    return false;
  const dispatch_config* config = dispatch_config::instance();
  if (manager_->total_pipes() >= static_cast<uint32_t>(config->max_pipe_count))
    return false;
  if (n >= pipe_limit_)
    return false;
  if (!server_)
    return true;
  // With no pipe open the loop passes, so the first pipe of a server is not held back by this
  // test.
  for (data_pipe_wrapper* pipe : pipe_vec) {
    if (pipe->get_pipe()->IsRangeSupported() != S_OK)
      return false;
  }
  // An origin is measured by its own pipes and returns before the host test. With a connection
  // count of 3 and a host maximum of 10 the cap is 3, so a fourth pipe is refused.
  if (origin_) {
    uint32_t origin_count = 0;
    owner_->get_origin_thread_count(&origin_count);
    const uint32_t cap = std::min(
        origin_count, static_cast<uint32_t>(config->max_pipe_on_same_host));
    return n < cap;
  }
  return host_manager::instance()->get_host_room(host()) > 0;
}

data_pipe_wrapper* resource_wrapper::open_pipe() {
  platform::com_ptr<IDataPipe> pipe;
  if (FAILED(inner_->CreatePipe(pipe.put())) || !pipe)
    return nullptr;
  data_pipe_wrapper* wrapper =
      data_pipe_wrapper::create(pipe.get(), this, owner_);
  pipe_vec.push_back(wrapper);
  manager_->index_pipe(pipe.get(), wrapper);
  used_ = true;
  return wrapper;
}

uint32_t resource_wrapper::open_pipes(uint32_t count) {
  uint32_t opened = 0;
  // The test is repeated for each pipe because every success raises the counts it looks at. A
  // shortfall shows only in the returned number.
  while (opened < count) {
    if (!can_open_pipe())
      break;
    if (!open_pipe())
      break;
    if (server_)
      host_manager::instance()->add_host_pipe(host());
    ++opened;
  }
  return opened;
}

data_pipe_wrapper* resource_wrapper::open_one_pipe() {
  if (!can_open_pipe())
    return nullptr;
  data_pipe_wrapper* wrapper = open_pipe();
  // Room is taken after the pipe exists, so a failed CreatePipe leaves the host count as it was.
  if (wrapper && server_)
    host_manager::instance()->add_host_pipe(host());
  return wrapper;
}

data_pipe_wrapper* resource_wrapper::adopt_pipe(IDataPipe* pipe) {
  std::string host_text;
  if (server_) {
    host_text = host();
    // Tested before anything is created, so a refusal leaves nothing to undo.
    if (host_manager::instance()->get_host_room(host_text) == 0)
      return nullptr;
  }
  data_pipe_wrapper* wrapper = data_pipe_wrapper::create(pipe, this, owner_);
  pipe_vec.push_back(wrapper);
  if (server_)
    host_manager::instance()->add_host_pipe(host_text);
  return wrapper;
}

void resource_wrapper::drop_pipe(data_pipe_wrapper* wrapper,
                                 bool hand_back,
                                 int line) {
  if (!is_in(wrapper))
    vexal_assert_fail("is_in(pipe_wrapper_ptr)", "vexal_assert",
                      "..\\dispatcher\\resource_wrapper", line);
  if (server_)
    host_manager::instance()->remove_host_pipe(host());
  // The pipe stays referenced here until the source has it back: the
  // wrapper's reference may have been the last one.
  platform::com_ptr<IDataPipe> pipe(wrapper->get_pipe());
  // Disconnecting comes while the wrapper is still listed and indexed; the wrapper is not touched
  // again after destroy(), which is why the last step uses the local pipe reference.
  if (hand_back)
    wrapper->disconnect();
  manager_->unindex_pipe(pipe.get());
  pipe_vec.erase(std::find(pipe_vec.begin(), pipe_vec.end(), wrapper));
  wrapper->destroy();
  if (hand_back)
    inner_->ReleasePipe(pipe.get());
}

void resource_wrapper::close_pipe(data_pipe_wrapper* pipe) {
  // The number only labels the assertion message, and a death test matches it.
  drop_pipe(pipe, true, 145);
}

void resource_wrapper::detach_pipe(data_pipe_wrapper* pipe) {
  drop_pipe(pipe, false, 161);
}

// Pass a separate list, not pipes() itself, since each close erases from that vector. Closing 2 of
// 5 pipes leaves a limit of 3, so the closed ones are not simply reopened.
void resource_wrapper::close_pipes(
    const std::vector<data_pipe_wrapper*>& list) {
  for (data_pipe_wrapper* pipe : list)
    close_pipe(pipe);
  pipe_limit_ = pipe_count();
}

void resource_wrapper::close_all_pipes() {
  // Taken out first, so a source that calls back into the task while it
  // takes its pipes back finds none of them indexed.
  std::vector<data_pipe_wrapper*> list;
  // From here pipe_count() is 0 and the loop works on the local list. The pipe limit is left
  // alone, unlike in close_pipes.
  list.swap(pipe_vec);
  for (data_pipe_wrapper* wrapper : list) {
    wrapper->disconnect();
    platform::com_ptr<IDataPipe> pipe(wrapper->get_pipe());
    manager_->unindex_pipe(pipe.get());
    if (server_)
      host_manager::instance()->remove_host_pipe(host());
    wrapper->destroy();
    inner_->ReleasePipe(pipe.get());
  }
}

void resource_wrapper::abandon() {
  inner_->Invalidate();
  // Must stay the last statement: the removal deletes this wrapper, so no member may be used
  // afterwards.
  manager_->remove_resource(inner_.get());
}

// The best figures are as old as the last call of this method. Each is chosen separately, so the
// three may come from different pipes.
void resource_wrapper::refresh_pipe_speeds() {
  best_speed_ = best_average_speed_ = best_peak_speed_ = kUnknown;
  for (data_pipe_wrapper* pipe : pipe_vec) {
    best_speed_ = keep_greater(best_speed_, pipe->get_speed());
    best_average_speed_ =
        keep_greater(best_average_speed_, pipe->get_average_speed());
    best_peak_speed_ =
        keep_greater(best_peak_speed_, pipe->get_recent_peak_speed());
  }
}

uint32_t resource_wrapper::average_connect_time() const {
  // A 64-bit sum keeps many large times from overflowing. Times of 100, 200 and kUnknown give 150,
  // as the unknown one is left out of both sum and count.
  uint64_t sum = 0;
  uint32_t count = 0;
  for (data_pipe_wrapper* pipe : pipe_vec) {
    const uint32_t t = pipe->get_connect_time();
    if (t != kUnknown) {
      sum += t;
      ++count;
    }
  }
  return count ? static_cast<uint32_t>(sum / count) : kUnknown;
}

void resource_wrapper::fill_statistics(used_resource_entry* entry) {
  entry->data.set_text("resource_id", id());
  entry->data.set_int("experience_speed", experience_speed());
  entry->data.set_int("useable score", usable_score());
  entry->data.set_int("abandon_flag", abandon_flag_);
  entry->data.set_int("is_abandoned", is_abandoned() ? 1 : 0);
  for (data_pipe_wrapper* pipe : pipe_vec) {
    ct_data pipe_entry;
    pipe->report_statistics(&pipe_entry);
    entry->pipes.append(pipe_entry);
  }
}

}  // namespace dispatcher
