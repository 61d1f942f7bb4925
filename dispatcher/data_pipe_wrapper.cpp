/*
 * Stands between one data pipe and its owner. Pipe events arrive at the On... handlers, which
 * update the connection state, failure counters, timings and byte counts and then tell the owner.
 * The owner's side drives connect(), disconnect() and close(), and polls refresh_ranges(),
 * refresh_rates() and update_open_score() for figures to schedule by. Failure counters tie the
 * parts together: they lengthen the retry delay, lower the open score and finally stop connect(),
 * until a successful open clears them. An owner callback may detach the wrapper, so _owner has to
 * be tested again after each call that can lead to one.
 */
#include "dispatcher/data_pipe_wrapper.h"

#include <algorithm>

#include "common/base/vexal_assert.h"
#include "dispatcher/dispatch_config.h"
#include "dispatcher/dispatch_faces.h"
#include "dispatcher/dispatch_stat_record.h"
#include "dispatcher/global_dispatcher.h"
#include "dispatcher/plugin_state.h"
#include "dispatcher/ranges_setter.h"
#include "dispatcher/resource_wrapper.h"
#include "interfaces/stat.h"
#include "platform/time/tick.h"

namespace dispatcher {

namespace {

constexpr uint32_t kUnknown = data_pipe_wrapper::kUnknown;
constexpr const char* kPipeWrapperSource = "data_pipe_wrapper";

// kUnknown marks a missing figure and must not take part in the comparison: max_known(kUnknown,
// 500) is 500. The result is kUnknown just when both sides are.
uint32_t max_known(uint32_t a, uint32_t b) {
  if (a == kUnknown)
    return b;
  if (b == kUnknown)
    return a;
  return std::max(a, b);
}

uint32_t min_known(uint32_t a, uint32_t b) {
  if (a == kUnknown)
    return b;
  if (b == kUnknown)
    return a;
  return std::min(a, b);
}

// The last range of `set`, when open-ended, ends at the file size.
void clip_open_end(range_queue* set, uint64_t file_size) {
  // ranges().back() needs at least one range.
  if (set->empty())
    return;
  // A set keeps an open range as one that ends at the last position.
  const byte_range last = set->ranges().back();
  // A range that starts at or past the file size is left alone, because file_size - position would
  // wrap around. With a size of 1000, an open range from 600 becomes position 600, length 400.
  if (last.end() != UINT64_MAX || last.position >= file_size)
    return;
  // The open range has to go first; adding the shorter one to a set that still holds it would
  // change nothing.
  set->remove_range(last);
  set->add_range(byte_range(last.position, file_size - last.position));
}

}  // namespace

// Orders pipes by recent peak times the resource's priority, so a peak of 300 at priority 2 (600)
// beats 500 at priority 1. A pipe without a peak is weaker than one with a peak, and two such
// pipes are equal. When both peaks are known, both wrappers must still have their resource, so
// neither may be detached.
bool is_weaker(data_pipe_wrapper* a, data_pipe_wrapper* b) {
  const uint32_t pa = a->get_recent_peak_speed();
  const uint32_t pb = b->get_recent_peak_speed();
  if (pa == kUnknown || pb == kUnknown)
    return pa == kUnknown && pb != kUnknown;
  // Widened to 64 bits because the product of two 32-bit numbers can overflow.
  return uint64_t{pa} * a->resource()->use_priority() <
         uint64_t{pb} * b->resource()->use_priority();
}

// Picks the wrapper class by asking the pipe for IPeerDataPipe. The interface serves only as a
// test here; its reference is dropped when this function returns.
data_pipe_wrapper* data_pipe_wrapper::create(IDataPipe* pipe,
                                             resource_wrapper* resource,
                                             wrapper_owner* owner) {
  platform::com_ptr<IUnknown> peer;
  if (pipe->QueryInterface(IPeerDataPipe::iid, peer.put_void()) == S_OK && peer)
    return new peer_data_pipe(pipe, resource, owner);
  return new dispatch_server_data_pipe(pipe, resource, owner);
}

data_pipe_wrapper::data_pipe_wrapper(IDataPipe* pipe,
                                     resource_wrapper* resource,
                                     wrapper_owner* owner)
    : CUnknownSingleThread("data_pipe_wrapper"),
      _pipe(pipe),
      _owner(owner),
      _resource(resource) {
  // One reading serves all three ticks, so the first connect is due at once and the first peak
  // period starts at creation.
  const uint32_t now = platform::tick_count();
  _next_connect_tick = now;
  _period_start_tick = now;
  _created_tick = now;
  // Remembered so that detach() takes back only a subscription that was really made.
  _advised = SUCCEEDED(_pipe->Advise(this));
  if (FAILED(_pipe->QueryInterface(IPeerPipeControl::iid,
                                   _peer_control.put_void())))
    _peer_control.reset();
  const dispatch_config* config = dispatch_config::instance();
  // Servers and peers have separate sample counts; is_speed_settled() makes the same choice and
  // must stay in step with this one.
  _sampler.init(static_cast<uint32_t>(
      resource->is_server() ? config->speed_calc_sample_count
                            : config->peer_speed_calc_sample_count));
}

data_pipe_wrapper::~data_pipe_wrapper() {
  detach();
}

// Cuts the wrapper loose from pipe, owner and resource. It can run twice, as it does when
// destroy() is followed by the destructor.
void data_pipe_wrapper::detach() {
  if (_advised) {
    // Cleared before the call so that a nested detach() does not unsubscribe a second time.
    _advised = false;
    _pipe->Unadvise(this);
  }
  _owner = nullptr;
  _resource = nullptr;
}

// Detaches before giving up the reference, because a handler further up the stack may still hold
// the wrapper alive; with _owner null that handler stops at its next check.
void data_pipe_wrapper::destroy() {
  detach();
  Release();
}

HRESULT data_pipe_wrapper::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // Only the event interface and IUnknown are answered; for others the caller's pointer has
  // already been set to null.
  if (riid != IDataPipeEvents::iid && riid != IUnknown::iid)
    return E_NOINTERFACE;
  *object = static_cast<IDataPipeEvents*>(this);
  AddRef();
  return S_OK;
}

// ---- events ----
//
// Each handler holds a reference to the wrapper for its length and stops
// once the wrapper has been cut loose (its owner gone), also when that
// happened inside a call the handler made.

HRESULT data_pipe_wrapper::OnOpenRequested() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (_owner)
    _owner->on_pipe_open_requested(this);
  return S_OK;
}

HRESULT data_pipe_wrapper::OnStopped() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (_owner)
    _owner->on_pipe_stopped(this);
  return S_OK;
}

HRESULT data_pipe_wrapper::OnConnectBegin() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  _connect_state = TL_CONNECTING;
  // OnConnected checks this flag, and connect() and OnDisconnected clear it, so each connection
  // needs its own begin event.
  _is_tl_begin_notified = true;
  _tl_begin_tick = platform::tick_count();
  _owner->on_pipe_connect_begin(this);
  return S_OK;
}

HRESULT data_pipe_wrapper::OnConnected() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  if (_connect_state != TL_CONNECTING)
    vexal_assert_fail("_connect_state == TL_CONNECTING", "vexal_assert",
                      kPipeWrapperSource, __LINE__);
  if (!_is_tl_begin_notified)
    vexal_assert_fail("_is_tl_begin_notified", "vexal_assert",
                      kPipeWrapperSource, __LINE__);
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000100
  // gives 0x200, or 512 ms.
  _tl_connect_ms =
      static_cast<int32_t>(platform::tick_count() - _tl_begin_tick);
  _owner->on_pipe_connected(this);
  if (!_owner)
    return S_OK;
  // Makes the next sample count as the first after a pause, so time spent connecting is not taken
  // for slow transfer.
  _is_sampling = false;
  request_global_cycle();
  return S_OK;
}

HRESULT data_pipe_wrapper::OnOpenBegin() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  _connect_state = AL_CONNECTING;
  _al_begin_tick = platform::tick_count();
  _owner->on_pipe_open_begin(this);
  return S_OK;
}

HRESULT data_pipe_wrapper::OnOpened() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  const uint32_t now = platform::tick_count();
  _is_data_clock_running = true;
  _last_data_tick = now;
  _connected_tick = now;
  _window_start_tick = now;
  // A successful open wipes all four counters, so the next retry delay starts from its base again
  // and the open score is no longer shifted down.
  _tl_failures = _al_failures = _transfer_failures = _stall_failures = 0;
  _bytes_since_connect = 0;
  _window_bytes = 0;
  _al_connect_ms = static_cast<int32_t>(now - _al_begin_tick);
  _connect_state = CONNECTED;
  // The owner is told after the state and counters are set but before the connect count and total
  // cost below are updated.
  _owner->on_pipe_opened(this);
  if (!_owner)
    return S_OK;
  ++_connect_count;
  _is_awaiting_first_data = true;
  const int32_t cost = _tl_connect_ms + _al_connect_ms;
  // -1 stands for no completed connect yet, so the first cost replaces it. Costs of 100 ms and
  // then 50 ms give 100 and then 150.
  _total_connect_ms = _total_connect_ms == -1 ? cost : _total_connect_ms + cost;
  return S_OK;
}

HRESULT data_pipe_wrapper::OnDisconnected() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  _is_tl_begin_notified = false;
  _owner->on_pipe_disconnected(this);
  if (!_owner)
    return S_OK;
  _is_data_clock_running = false;
  _is_sampling = false;
  return S_OK;
}

// Books the failure under the stage the pipe was in, plans the next attempt, closes the pipe and
// then tells the owner. The order matters: schedule_retry() works from the raised counter, and
// disconnect() resets _connect_state, which the steps before it still read.
HRESULT data_pipe_wrapper::OnPipeError(int32_t code) {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  switch (_connect_state) {
    case TL_CONNECTING:
      ++_tl_failures;
      set_idle_cause(TL_CONNECT_FAILED);
      ++_connect_fail_count;
      break;
    case AL_CONNECTING:
      ++_al_failures;
      set_idle_cause(AL_CONNECT_FAILED);
      ++_connect_fail_count;
      break;
    case CONNECTED:
      set_idle_cause(TRANSFER_FAILED);
      ++_transfer_failures;
      break;
    // In any other state no counter is raised, yet a retry is still planned and the pipe closed.
    default:
      break;
  }
  schedule_retry();
  // Once the failures reach the retry limit, the resource is allowed fewer pipes.
  if (get_fail_count() >=
      static_cast<uint32_t>(dispatch_config::instance()->max_retry_times))
    _resource->decrease_pipe_limit();
  if (_connect_state == TL_CONNECTING)
    request_global_cycle();
  // Closing the pipe may make it raise further events (its stop) from here.
  disconnect();
  if (_owner)
    _owner->on_pipe_error(this, static_cast<uint32_t>(code));
  return S_OK;
}

HRESULT data_pipe_wrapper::OnDataReceived(uint64_t position, uint64_t length) {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (!_owner)
    return S_OK;
  const uint32_t now = platform::tick_count();
  _bytes_received += length;
  if (length != 0) {
    // Joins back-to-back deliveries into one run: (0, 100) then (100, 50) gives 0 to 150, while a
    // following (400, 10) starts a new run. Empty deliveries leave the run as it is.
    if (_delivered_run.length != 0 && position == _delivered_run.end())
      _delivered_run.length += length;
    else
      _delivered_run = byte_range(position, length);
  }
  add_total_download_bytes(length);
  // The last argument is true for the first sample after a pause, when the time since the previous
  // sample is not transfer time.
  _sampler.add_sample(static_cast<uint32_t>(length), now, !_is_sampling);
  _is_sampling = true;
  const byte_range range(position, length);
  // At this point _bytes_received and the sampler include the new data, but _bytes_since_connect
  // and _window_bytes do not yet.
  _owner->on_pipe_data(this, &range);
  if (!_owner)
    return S_OK;
  // Splits time into waiting and transfer. Opened at 1000 with data at 1300 and 1500, the pipe
  // adds 300 ms of waiting and 200 ms of transfer.
  if (_is_awaiting_first_data) {
    _is_awaiting_first_data = false;
    _total_before_transfer_ms += now - _connected_tick;
  } else {
    _total_transfer_ms += now - _last_data_tick;
  }
  _is_data_clock_running = true;
  _last_data_tick = now;
  _bytes_since_connect += length;
  _window_bytes += length;
  return S_OK;
}

HRESULT data_pipe_wrapper::OnRangeReported(uint64_t position, uint64_t length) {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  const byte_range range(position, length);
  if (_owner)
    _owner->on_pipe_range_event(this, &range);
  return S_OK;
}

HRESULT data_pipe_wrapper::OnRangesDone() {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  if (_owner)
    _owner->on_pipe_ranges_done(this);
  return S_OK;
}

HRESULT data_pipe_wrapper::OnExtraDataReceived(uint64_t position,
                                               uint64_t length) {
  platform::com_ptr<data_pipe_wrapper> keep(this);
  const byte_range range(position, length);
  if (_owner)
    _owner->on_pipe_extra_data(this, &range);
  return S_OK;
}

// ---- figures ----

void data_pipe_wrapper::set_idle_cause(uint32_t cause) {
  // The cause is unsigned, so checking the upper end is enough.
  if (cause > LONGTIME_NO_DATA)
    vexal_assert_fail(
        "idle_cause >= PIPE_IDLE_INIT && idle_cause <= LONGTIME_NO_DATA",
        "vexal_assert", kPipeWrapperSource, __LINE__);
  _idle_cause = cause;
}

// Sums the failures since the last successful open, whatever their stage; connect(),
// schedule_retry() and OnPipeError() all measure against this total.
uint32_t data_pipe_wrapper::get_fail_count() const {
  return _tl_failures + _al_failures + _transfer_failures + _stall_failures;
}

bool data_pipe_wrapper::is_tcp() const {
  // Starts nonzero so that a call which succeeds without writing the value is not read as TCP.
  uint32_t transport = 1;
  return SUCCEEDED(_pipe->GetPendingCount(&transport)) && transport == 0;
}

bool data_pipe_wrapper::peer_pipe_flag() const {
  return _peer_control && _peer_control->QueryPeerStatus() == 0;
}

// Leaves *tick untouched when the clock is not running, so callers must look at *running first.
void data_pipe_wrapper::get_last_data_tick(bool* running,
                                           uint32_t* tick) const {
  *running = _is_data_clock_running;
  if (_is_data_clock_running)
    *tick = _last_data_tick;
}

bool data_pipe_wrapper::is_origin() const {
  return _resource && _resource->is_origin();
}

bool data_pipe_wrapper::is_receive_timed_out() const {
  if (!_is_data_clock_running || _connect_state != CONNECTED || !_resource)
    return false;
  const dispatch_config* config = dispatch_config::instance();
  uint32_t limit = 0;
  if (_resource->is_ftp_kind())
    limit = static_cast<uint32_t>(config->max_recv_data_internal_ftp);
  else if (_resource->is_http_kind())
    limit = static_cast<uint32_t>(config->max_recv_data_internal_http);
  // A resource of neither kind, or a setting of 0, means the pipe never times out.
  if (limit == 0)
    return false;
  // Each stall since the last open grants more patience, up to three times the limit: with 20000
  // ms, no stall allows 20 s, one allows 40 s, two or more allow 60 s. The 64-bit factor keeps the
  // product from overflowing.
  const uint64_t factor = std::min<uint64_t>(_stall_failures + 1, 3);
  return platform::tick_count() - _last_data_tick > limit * factor;
}

uint32_t data_pipe_wrapper::get_connect_time() const {
  // Both stages must have been timed at least once; -1 marks one that has not.
  if (_tl_connect_ms == -1 || _al_connect_ms == -1)
    return kUnknown;
  if (!_resource || _resource->is_barred())
    return kUnknown;
  return static_cast<uint32_t>(_tl_connect_ms + _al_connect_ms);
}

std::string data_pipe_wrapper::get_resource_text() const {
  return _resource ? _resource->get_text() : std::string();
}

// Replaces the peak with the recent one, so it can also go down, whereas update_speed() only
// raises it.
uint32_t data_pipe_wrapper::update_peak_speed() {
  _peak_speed = get_recent_peak_speed();
  return _peak_speed;
}

// Looks at the current period and the one before it, so a peak does not vanish the moment a new
// period begins.
uint32_t data_pipe_wrapper::get_recent_peak_speed() const {
  return max_known(_previous_period_peak, _current_period_peak);
}

// Also forgets the window's highest and lowest speed, so that figures from before the restart do
// not mix with later ones.
void data_pipe_wrapper::restart_speed_window() {
  _window_start_tick = platform::tick_count();
  _window_bytes = 0;
  _window_max_speed = _window_min_speed = kUnknown;
}

// Recomputes the speed figures from the sampler and byte counters. The average and window speeds
// are reset first, so an unconnected or idle pipe shows 0 and kUnknown there, while _speed and the
// peaks keep their last values.
void data_pipe_wrapper::update_speed() {
  _average_speed = 0;
  _window_speed = kUnknown;
  if (_connect_state != CONNECTED)
    return;
  if (_assigned_ranges.empty()) {
    // A pipe without work is not measured, and the pause does not count.
    _is_sampling = false;
    return;
  }
  const uint32_t now = platform::tick_count();
  // After a pause an empty sample restarts the sampler at the present tick, so the idle time does
  // not drag the speed down.
  if (!_is_sampling) {
    _is_sampling = true;
    _sampler.add_sample(0, now, true);
  }
  _sampler.advance_to(now);
  // Until the sampler is full, _speed stays as it was instead of taking a figure from too few
  // samples.
  if (_sampler.is_full()) {
    _speed = _sampler.speed();
    _is_speed_valid = true;
  }
  if (_speed != kUnknown)
    _peak_speed = max_known(_peak_speed, _speed);
  // Periods last at least 15 s and turn over only when this method runs. The new period starts
  // from the present speed, which may still be kUnknown.
  if (now - _period_start_tick >= 15000) {
    _previous_period_peak = _current_period_peak;
    _period_start_tick = now;
    _current_period_peak = _speed;
  } else if (_speed != kUnknown) {
    _current_period_peak = max_known(_current_period_peak, _speed);
  }
  // Avoids dividing by zero in the tick of the connect. 3,000,000 bytes over 2000 ms give
  // 1,500,000 bytes per second.
  if (now != _connected_tick)
    _average_speed = static_cast<uint32_t>(_bytes_since_connect * 1000 /
                                           (now - _connected_tick));
  const uint32_t window = static_cast<uint32_t>(
      dispatch_config::instance()->speed_calc_sample_count * 1000);
  // The window speed appears only once the window is longer than the sample count in seconds: a
  // count of 5 needs more than 5000 ms. It averages everything since the window started, and the
  // two lines below track the extremes of that running average.
  if (now - _window_start_tick > window)
    _window_speed = static_cast<uint32_t>(_window_bytes * 1000 /
                                          (now - _window_start_tick));
  if (_window_speed != kUnknown) {
    _window_max_speed = max_known(_window_max_speed, _window_speed);
    _window_min_speed = min_known(_window_min_speed, _window_speed);
  }
}

uint32_t data_pipe_wrapper::get_connected_ms() const {
  if (_connect_state != CONNECTED)
    return kUnknown;
  return platform::tick_count() - _connected_tick;
}

// Tells whether the pipe has been connected for longer than its sample count in seconds, the span
// a full set of samples is meant to cover.
bool data_pipe_wrapper::is_speed_settled() const {
  const uint32_t connected = get_connected_ms();
  if (connected == kUnknown || !_resource)
    return false;
  const dispatch_config* config = dispatch_config::instance();
  const uint32_t window = static_cast<uint32_t>(
      (_resource->is_server() ? config->speed_calc_sample_count
                              : config->peer_speed_calc_sample_count) *
      1000);
  return connected > window;
}

// ---- scores and rates ----

void data_pipe_wrapper::update_open_score() {
  if (!_resource)
    return;
  const dispatch_config* config = dispatch_config::instance();
  const uint32_t factor =
      static_cast<uint32_t>(config->calc_speed_pipe_score_fator);
  uint32_t score;
  // This strategy ignores measured speed and relies on priority and level alone.
  if (config->use_new_global_dispatcher_strategy) {
    score = _resource->use_priority() * _resource->resource_level();
  } else if (_speed != kUnknown) {
    // The division comes first, so speeds below 1024 score 0. At 204800 bytes per second and a
    // factor of 10 the score is 2000.
    score = (_speed / 1024) * factor;
  } else if (_resource->is_server()) {
    const uint32_t v = _resource->get_resource_speed();
    // A speed known for the resource but not measured on this pipe counts for a tenth: the same
    // 204800 gives 200.
    score = v == kUnknown ? static_cast<uint32_t>(config->server_default_score)
                          : (v / 1024) * factor / 10;
  } else if (_resource->is_cdn()) {
    score = static_cast<uint32_t>(config->cdn_default_score);
  } else if (_resource->is_same_nat()) {
    score = static_cast<uint32_t>(config->same_nat_peer_default_score);
  } else if (_resource->is_emule_peer()) {
    score = static_cast<uint32_t>(config->emule_peer_default_score);
  } else if (_resource->is_bt_peer()) {
    score = static_cast<uint32_t>(config->bt_peer_default_score);
  } else {
    score = static_cast<uint32_t>(config->peer_default_score);
  }
  // Three failures in total turn 2000 into 250. The remainder keeps each shift below the 32-bit
  // width, beyond which a shift is undefined.
  score >>= _tl_failures % 32;
  score >>= _al_failures % 32;
  score >>= _transfer_failures % 32;
  score >>= _stall_failures % 32;
  _open_score = score;
}

// Pipes with peer control report their own two rates; for the others update_speed() runs here and
// its result becomes the primary rate, with an unknown speed counted as 0.
void data_pipe_wrapper::refresh_rates() {
  _rate_sum = 0;
  if (_peer_control) {
    _peer_control->GetPrimaryRate(&_primary_rate);
    _peer_control->GetSecondaryRate(&_secondary_rate);
  } else {
    update_speed();
    _primary_rate = _speed == kUnknown ? 0 : _speed;
    _secondary_rate = 0;
  }
  // Widened first because two 32-bit rates can add up to more than 32 bits.
  _rate_sum = uint64_t{_primary_rate} + _secondary_rate;
}

// ---- actions ----

void data_pipe_wrapper::connect() {
  if (!_resource || !_owner || _resource->is_barred())
    return;
  if (_is_opened)
    disconnect();
  // Stopping the pipe may have led the owner to detach the wrapper.
  if (!_owner)
    return;
  if (is_origin()) {
    uint32_t count = 0, wait = 0;
    _owner->get_origin_retry(&count, &wait);
    // For the origin the owner sets the limit, and a count of 0 means no limit.
    if (count != 0 && get_fail_count() >= count) {
      _connect_state = IDLE;
      return;
    }
  } else if (get_fail_count() >=
             static_cast<uint32_t>(
                 dispatch_config::instance()->max_retry_times)) {
    _connect_state = IDLE;
    return;
  }
  // Set before Start so that an event raised from inside it finds the new state and is not
  // overwritten afterwards.
  _connect_state = TL_CONNECTING;
  _is_tl_begin_notified = false;
  _is_opened = true;
  platform::com_ptr<data_pipe_wrapper> keep(this);
  _pipe->Start();
}

// Closes the pipe and drops its ranges and per-connection figures. The failure counters and _speed
// survive, so the next delay and open score still reflect this connection.
void data_pipe_wrapper::disconnect() {
  if (!_is_opened)
    return;
  _can_download_ranges.clear();
  _assigned_ranges.clear();
  _finished_ranges.clear();
  // Cleared before Stop so that a nested disconnect() returns at once.
  _is_opened = false;
  _is_data_clock_running = false;
  {
    // The pipe may raise its stop to us from inside Stop.
    platform::com_ptr<data_pipe_wrapper> keep(this);
    _pipe->Stop();
  }
  // Set after Stop, so it overrides any state an event left behind during the call.
  _connect_state = IDLE;
  _is_sampling = false;
  _is_speed_valid = false;
  _bytes_since_connect = 0;
  _window_bytes = 0;
  _disconnect_tick = platform::tick_count();
}

void data_pipe_wrapper::close() {
  if (_is_reserved)
    return;
  // A server pipe that answers S_FALSE here is kept open.
  if (_resource && _resource->is_server() && _pipe->GetOptionFlag() == S_FALSE)
    return;
  disconnect();
  set_idle_cause(DISPATCHER_CLOSED);
}

// Works out when the pipe may be opened again and stores that tick. With a base of 3000 ms and 5
// failures the delay is (5 / 4 + 1) * 3000 = 6000; a resource's own interval of 10000 raises it to
// 10000, and a cap of 8000 brings it down to 8000.
uint32_t data_pipe_wrapper::schedule_retry() {
  const dispatch_config* config = dispatch_config::instance();
  uint32_t delay;
  if (is_origin() && _owner) {
    uint32_t count = 0, wait = 0;
    _owner->get_origin_retry(&count, &wait);
    // The owner gives the wait in seconds.
    delay = wait * 1000;
  } else if (_resource && _resource->is_same_nat()) {
    delay = static_cast<uint32_t>(config->same_nat_peer_retry_time);
  } else {
    // Integer division makes the delay grow in steps: failures 0 to 3 wait one base delay, 4 to 7
    // wait two.
    delay = (get_fail_count() / 4 + 1) *
            static_cast<uint32_t>(config->retry_delay_base_factor);
  }
  int32_t own = -1;
  if (_resource && SUCCEEDED(_resource->inner()->GetAttributeB(&own)) &&
      own != -1) {
    // The resource's own interval, held between the configured bounds, can lengthen the delay but
    // not shorten it; -1 means it has none.
    const uint32_t clamped = std::clamp<uint32_t>(
        static_cast<uint32_t>(own),
        static_cast<uint32_t>(config->min_exp_retry_internal),
        static_cast<uint32_t>(config->max_exp_retry_internal));
    if (delay <= clamped)
      delay = clamped;
  }
  const uint32_t cap = static_cast<uint32_t>(config->max_retry_internal);
  // The cap comes last and so beats the resource's own interval, except for eMule peers, which may
  // wait longer.
  if (!(_resource && _resource->is_emule_peer()) && delay >= cap)
    delay = cap;
  _next_connect_tick = platform::tick_count() + delay;
  return _next_connect_tick;
}

// Counts the stall first so that the new delay includes it. The pipe itself is not closed here.
uint32_t data_pipe_wrapper::record_stall() {
  ++_stall_failures;
  return schedule_retry();
}

// Copies the pipe's range sets and request abilities into the wrapper, so later decisions work
// from one consistent picture.
void data_pipe_wrapper::refresh_ranges(uint64_t file_size,
                                       bool clip,
                                       bool single_range_mode) {
  _single_range_mode = single_range_mode;
  {
    CRangesSetter can(&_can_download_ranges);
    _pipe->GetRequestingRanges(&can);
  }
  {
    CRangesSetter assigned(&_assigned_ranges);
    _pipe->GetAssignedRanges(&assigned);
  }
  // In this mode a server pipe keeps only the first of its assigned ranges.
  if (_single_range_mode && _resource && _resource->is_server() &&
      _assigned_ranges.size() >= 2)
    _assigned_ranges.assign(_assigned_ranges.ranges().front());
  // Taken before clipping, so the snapshot may still hold an open-ended range that
  // _assigned_ranges no longer has.
  _assigned_snapshot = _assigned_ranges;
  {
    CRangesSetter finished(&_finished_ranges);
    _pipe->GetFinishedRanges(&finished);
  }
  // With a size of 0 there is no end to clip to.
  if (clip && file_size != 0) {
    clip_open_end(&_can_download_ranges, file_size);
    clip_open_end(&_assigned_ranges, file_size);
    clip_open_end(&_finished_ranges, file_size);
  }
  _keeps_request = _pipe->IsReusable() == S_OK;
  uint64_t position = UINT64_MAX;
  // On failure the previous position is kept.
  if (SUCCEEDED(_pipe->GetOpenPosition(&position)))
    _cur_pos = position;
  _not_support_range = _pipe->GetDispatchFlag() == S_OK;
  _use_range_request = _pipe->IsRangeSupported() == S_OK;
}

void data_pipe_wrapper::report_statistics(ct_data* record) {
  // Stays -1 when the pipe has never finished opening.
  record->set_int("connect_cost", _total_connect_ms);
  record->set_int("connect_count", _connect_count);
  record->set_int("connect_fail_count", _connect_fail_count);
  // A tick count, not a calendar time.
  record->set_int("create_time", _created_tick);
  record->set_int("download_bytes", static_cast<int64_t>(_bytes_received));
  record->set_int("idle_count", _idle_count);
  record->set_int("time_before_transfer", _total_before_transfer_ms);
  record->set_int("transfer_time", _total_transfer_ms);
  int64_t ip = 0;
  platform::com_ptr<IStatObject> stat;
  if (_pipe->QueryInterface(IStatObject::iid, stat.put_void()) == S_OK &&
      stat) {
    platform::com_ptr<ICtData> data;
    if (SUCCEEDED(stat->GetStatData(data.put())) && data) {
      int64_t value = 0;
      // Read through a separate variable, so ip stays 0 unless every step succeeds.
      if (SUCCEEDED(data->GetInt64(2, "ip", &value)))
        ip = value;
    }
  }
  record->set_int("ip", ip);
}

void data_pipe_wrapper::request_global_cycle() {
  if (!is_tcp())
    return;
  // Uses a dispatcher that already exists and does nothing if there is none, so a pipe event does
  // not create one.
  if (global_dispatcher* global = global_dispatcher::existing())
    global->request_cycle(false);
}

}  // namespace dispatcher
