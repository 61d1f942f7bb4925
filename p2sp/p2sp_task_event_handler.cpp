/*
 * Runs one download task from its start to its end code and ties together the sources, pipes, data
 * file, block dispatcher and error corrector. Their reports arrive as messages: on_message hands
 * them to handle_message, while a timer looks for stalls. ctrl_state_ holds the phase of the run,
 * and end_code_ stays -1 until end_task sets it; on_message or on_timer then calls finish_task,
 * which reports the end. The parts hold plain pointers to the dispatcher, so prepare_download
 * links them to it and drop_dispatcher unlinks them before deleting it.
 */
#include "p2sp/p2sp_task_event_handler.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/base/vexal_assert.h"
#include "common/com_utility/setter.h"
#include "common/dll_factory/setting.h"
#include "p2sp/CP2sSubTask.h"
#include "p2sp/CP2spTask.h"
#include "p2sp/correct_error_manager.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/data_file_manager.h"
#include "p2sp/data_input_for_p2p.h"
#include "p2sp/dispatcher_bridge.h"
#include "p2sp/frame_call.h"
#include "p2sp/http_data_pipe.h"
#include "p2sp/p2sp_data_pipe.h"
#include "p2sp/plugin_services.h"
#include "p2sp/priority_ranges.h"
#include "p2sp/read_buffer.h"
#include "p2sp/server_data_pipe.h"
#include "p2sp/server_pipe_link.h"
#include "p2sp/server_pipe_manager.h"
#include "p2sp/server_res_store.h"
#include "p2sp/server_resource.h"
#include "p2sp/speed_limit_adapter.h"
#include "p2sp/task_parameters.h"
#include "p2sp/task_status.h"
#include "platform/text/utf.h"

namespace p2sp {

namespace {

// This message carries no work. Its handler just clears wind_down_posted_; as the id is not in
// is_sync_message, on_message then goes on to finish_task.
constexpr uint32_t kWindDownMessage = 120;
constexpr int32_t kContentIdFailed = 10002;
constexpr uint64_t kP2spTaskEventHandlerAll = byte_range::open_length;

// Tells on_message whether an ended task may be wound down in the same call. For the ids listed
// here the sender is still in the middle of its own work, and finish_task would drop the
// dispatcher and release the file objects beneath it.
bool is_sync_message(uint32_t id) {
  switch (id) {
    case 0:
    case 1:
    case 10:
    case 17:
    case 18:
    case 19:
    case 24:
    case 26:
      return true;
    default:
      return false;
  }
}

// The error_code overload doesn't throw, so a path that can't be examined counts as no file, and
// so does a folder of that name.
bool file_exists(const std::u16string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(platform::utf16_to_utf8(path), ec);
}

// A folder under this name is left alone, and a removal that fails is ignored without a sign to
// the caller.
void remove_file_if_there(const std::u16string& path) {
  std::error_code ec;
  const std::string p = platform::utf16_to_utf8(path);
  if (std::filesystem::is_regular_file(p, ec))
    std::filesystem::remove(p, ec);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The 20 bytes of a "gcid=" value of exactly 40 hexadecimal digits.
bool gcid_from_url(const std::string& text, uint8_t* out) {
  // The text is searched as a whole, not split into parameters; the value runs to the next '&' or
  // to the end of the text.
  const size_t at = text.find("gcid=");
  if (at == std::string::npos)
    return false;
  const size_t begin = at + 5;
  const size_t end = text.find('&', begin);
  const std::string value =
      text.substr(begin, end == std::string::npos ? std::string::npos
                                                  : end - begin);
  // The exact length is checked before the loop, whose last round reads the digits at 38 and 39.
  if (value.size() != 40)
    return false;
  for (size_t i = 0; i < 20; ++i) {
    const int hi = hex_value(value[2 * i]), lo = hex_value(value[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    // The digits "4F" give 4 * 16 + 15 = 79. A bad digit further on returns false with the earlier
    // bytes already in `out`, so the caller must go by the result and not by the buffer.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// The conversion goes by way of IResource2, and discard_sources takes the same way back. Both must
// name the same base, or the pointer would not lead back to the source.
IResource* as_resource(server_resource* source) {
  return static_cast<IResource2*>(source);
}

}  // namespace

std::atomic<long> p2sp_task_event_handler::s_live{0};

long p2sp_task_event_handler::live_count() {
  return s_live;
}

task_controller* p2sp_task_event_handler::create(CP2spTask* task,
                                                 task_status* status,
                                                 task_parameters* params) {
  return new p2sp_task_event_handler(task, status, params);
}

// make_parts needs the two URLs read just before it. An id held by the status takes precedence
// over one in the URL; with neither, has_expected_id_ stays false and compute_content_id accepts
// the id that the data gives.
p2sp_task_event_handler::p2sp_task_event_handler(CP2spTask* task,
                                                 task_status* status,
                                                 task_parameters* params)
    : CUnknownMultiThread("p2sp_task_event_handler"),
      task_(task),
      status_(status),
      params_(params) {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  peer_enabled = s && s->GetBool("p2sp_task", "enable_p2p", false) ? 1 : 0;
  params_->get_url(&origin_url_);
  params_->get_referrer(&referrer_url_);
  make_parts();
  if (status_->has_content_id) {
    std::memcpy(expected_id_, status_->content_id, 20);
    has_expected_id_ = true;
  } else if (gcid_from_url(origin_url_.to_string(), expected_id_)) {
    has_expected_id_ = true;
  }
  // Message 0 runs continued_task_check. Its answer in go_on is not read here: if the saved files
  // are missing, the check also posts message 11, which ends the task with code 12.
  bool go_on = true;
  IAsynFrame* frame = plugin_services::frame();
  if (frame && sink())
    frame->SendMessage(sink(), 0, reinterpret_cast<uintptr_t>(&go_on), 0);
  ++s_live;
}

p2sp_task_event_handler::~p2sp_task_event_handler() {
  --s_live;
}

// Builds the parts that a restart replaces. They are handed plain pointers to one another, so the
// origin and the pipe manager come before the store that takes both. A file size that is not known
// is given to the origin as 0.
void p2sp_task_event_handler::make_parts() {
  const uint64_t size =
      status_->file.size_known ? status_->file.get_file_size() : 0;
  origin_ = new server_resource(origin_url_, referrer_url_, true, -1, 0, 0,
                                -1, size);
  std::u16string cookie;
  params_->get_cookie_text(&cookie);
  origin_->task_cookie = platform::utf16_to_utf8(cookie);
  // release_parts leaves priority_ in place, so a restart finds it here and clears it later.
  if (!priority_)
    priority_ = new priority_ranges;
  pipe_manager_ = new server_pipe_manager(0, 0, 0, 0);
  pipe_manager_->set_task(task_);
  store_ = new server_res_store(&status_->sources, pipe_manager_, nullptr,
                                origin_, params_->source_value, this);
  file_manager_ = new data_file_manager(status_, params_, this);
  // The callback holds a plain pointer and no reference. release_parts therefore lets go of the
  // file manager before it releases origin_.
  server_resource* origin = origin_;
  file_manager_->set_origin_name_source(
      [origin] { return origin->effective_file_name(); });
}

// Serves both teardown and restart, and copes with parts that are already gone. The corrector goes
// before the file manager and store it was built on, and the pipes go while their sources still
// exist. Retired sub-tasks are released last.
void p2sp_task_event_handler::release_parts() {
  speed_.reset();
  delete main_speed_limit;
  main_speed_limit = nullptr;
  delete server_speed_limit;
  server_speed_limit = nullptr;
  if (corrector_) {
    corrector_->Release();
    corrector_ = nullptr;
  }
  // The sub-task leaves the frame first, so its pipes' last messages reach
  // nobody; it goes once they are gone.
  stop_sub_task(true);
  waiting_pipe = nullptr;
  // Pipes the dispatcher did not hand back go through their sources.
  while (pipe_manager_ && pipe_manager_->size() != 0) {
    // The first pipe is fetched anew in each round because a release changes the manager's list.
    // The loop relies on release_pipe making the manager drop the pipe; otherwise it would not
    // end.
    server_pipe_link* pipe = pipe_manager_->first();
    server_resource* source = pipe->server_resource_ptr();
    if (source)
      source->release_pipe(pipe);
    else
      pipe_manager_->remove_pipe(pipe, 0);
  }
  delete pipe_manager_;
  pipe_manager_ = nullptr;
  if (file_manager_) {
    file_manager_->release_file_objects();
    file_manager_->Release();
    file_manager_ = nullptr;
  }
  delete store_;
  store_ = nullptr;
  if (origin_) {
    origin_->Release();
    origin_ = nullptr;
  }
  for (CP2sSubTask* retired : retired_sub_tasks_)
    retired->Release();
  retired_sub_tasks_.clear();
}

// Takes effect once. The flag is raised before the work so that messages and ticks arriving
// meanwhile are turned away and stop_sub_task raises no events. The pointers to the task, status
// and parameters are cleared last, after the steps that may still use them.
void p2sp_task_event_handler::teardown() {
  if (torn_down_)
    return;
  torn_down_ = true;
  running_ = false;
  kill_timers();
  drop_dispatcher();
  release_parts();
  if (data_input) {
    data_input->Release();
    data_input = nullptr;
  }
  if (priority_) {
    priority_->Release();
    priority_ = nullptr;
  }
  // Queued messages are discarded (their parameters freed) from here on.
  unregister();
  task_ = nullptr;
  status_ = nullptr;
  params_ = nullptr;
}

// Tears down at once but may free later. When called from inside on_message or on_timer, depth_ is
// above 0 and the outermost of them drops the reference on its way out; dropping it here could
// leave that function running on a freed object. If frame_call::run returns false, the work is
// done on the calling thread.
void p2sp_task_event_handler::release() {
  const bool ran = frame_call::run([this] {
    teardown();
    if (depth_ > 0)
      free_pending_ = true;
    else
      Release();
  });
  if (!ran) {
    teardown();
    Release();
  }
}

bool p2sp_task_event_handler::is_idle() {
  return !running_;
}

// Without a frame or a sink the message is dropped, and the caller is not told.
void p2sp_task_event_handler::post_self(uint32_t id, uintptr_t first) {
  IAsynFrame* frame = plugin_services::frame();
  if (frame && sink())
    frame->PostMessage(sink(), id, first, 0);
}

void p2sp_task_event_handler::kill_run_timer() {
  if (IAsynFrame* frame = plugin_services::frame()) {
    if (timer_sink() && !idle())
      frame->KillTimer(timer_sink(), kTimerId);
  }
}

// --- messages -----------------------------------------------------------------

int p2sp_task_event_handler::check_ctrl_state() {
  // The result is 0 while no end is set, 1 while a stop waits for the data file, and 2 once
  // end_task has set a code. FAILING and FINALIZING count as 0. end_task sets the idle state
  // together with the code, which is what the assertion checks.
  if (end_code_ == -1)
    return ctrl_state_ == INTERNAL_STATE_STOPPING ? 1 : 0;
  VEXAL_ASSERT(INTERNAL_STATE_IDLE == ctrl_state_);
  return 2;
}

// Handles one message, frees its record, then winds the task down if it has ended. For example,
// kFlushedMessage during a stop makes on_file_closed set code 10, and finish_task runs in the same
// call. Message 17 after the end posts kWindDownMessage instead, and wind_down_posted_ keeps a
// burst of them from posting it again and again.
void p2sp_task_event_handler::on_message(uint32_t id,
                                         uintptr_t first,
                                         uintptr_t second) {
  if (torn_down_) {
    release_message_parameter(id, first);
    return;
  }
  ++depth_;
  handle_message(id, first, second);
  release_message_parameter(id, first);
  if (!torn_down_ && check_ctrl_state() == 2) {
    if (is_sync_message(id)) {
      // Sent from inside a pipe's or the data file's call: the wind-down
      // comes with a message of its own.
      if (!wind_down_posted_) {
        wind_down_posted_ = true;
        post_self(kWindDownMessage);
      }
    } else {
      finish_task();
    }
  }
  --depth_;
  // Messages can nest, so the reference that release() left for later is dropped at depth 0. No
  // member may be touched after this Release, which can free the object.
  if (depth_ == 0 && free_pending_) {
    free_pending_ = false;
    Release();
  }
}

void p2sp_task_event_handler::on_discard(uint32_t id,
                                         uintptr_t first,
                                         uintptr_t) {
  release_message_parameter(id, first);
}

// The records of these four messages belong to the message and are deleted here, whether it was
// handled, discarded or came after teardown. A handler must therefore copy what it wants to keep.
// Other ids carry plain values or pointers to the sender's own memory, which must not be freed.
void p2sp_task_event_handler::release_message_parameter(uint32_t id,
                                                        uintptr_t first) {
  switch (id) {
    case kPipeSizeMessage:
      delete reinterpret_cast<pipe_size_record*>(first);
      break;
    case kPipeRedirectMessage:
      delete reinterpret_cast<pipe_redirect_record*>(first);
      break;
    case kCheckResultsMessage:
      delete reinterpret_cast<block_check_results*>(first);
      break;
    case task_msg_add_source:
      delete reinterpret_cast<add_source_request*>(first);
      break;
    default:
      break;
  }
}

// A message names its pipe by address, and the pipe may be gone by the time the message is
// handled. Looking the value up in the manager, without following it, turns a stale address into
// null, which the pipe handlers check for.
server_pipe_link* p2sp_task_event_handler::held_pipe(uintptr_t value) {
  return pipe_manager_ ? pipe_manager_->find_by_identity(value) : nullptr;
}

void p2sp_task_event_handler::handle_message(uint32_t id,
                                             uintptr_t first,
                                             uintptr_t second) {
  // Events of the data file are skipped at gate 2, since they would act on a run that has ended;
  // start and stop need gate 0. The restart has no gate, because a task that has ended can be
  // restarted.
  const int gate = check_ctrl_state();
  switch (id) {
    case 0:
      continued_task_check(reinterpret_cast<bool*>(first));
      return;
    case task_msg_refresh_sources:
      if (gate != 2)
        list_sources(reinterpret_cast<std::vector<p2sp_source_record*>*>(first));
      return;
    case kPipeSizeMessage: {
      auto* r = reinterpret_cast<pipe_size_record*>(first);
      on_pipe_file_size(held_pipe(reinterpret_cast<uintptr_t>(r->pipe)),
                        r->file_size);
      return;
    }
    case kPipeEndedMessage:
      on_pipe_stream_end();
      return;
    case kPipeRedirectMessage: {
      auto* r = reinterpret_cast<pipe_redirect_record*>(first);
      on_pipe_redirect(held_pipe(reinterpret_cast<uintptr_t>(r->pipe)), r->url,
                       r->items);
      return;
    }
    case kPipeOutOfFileMessage:
      on_pipe_finished(held_pipe(first));
      return;
    case kPipeFailedMessage:
      on_pipe_failed(held_pipe(first));
      return;
    case kPipeNoRangeMessage:
      on_pipe_size_recheck(held_pipe(first));
      return;
    case 10:
      share_file_size();
      if (task_)
        task_->raise_file_size(status_->file.get_file_size());
      return;
    case 11:
      end_task(12);
      return;
    case 17:
      on_bytes_received(held_pipe(first), static_cast<uint32_t>(second));
      return;
    // The receiver gets a reference of its own and must release it. Without a server limit *out is
    // left untouched, so the sender has to set it beforehand.
    case 18: {
      auto** out = reinterpret_cast<ISpeedLimit**>(first);
      if (out && server_speed_limit && server_speed_limit->limit()) {
        *out = server_speed_limit->limit();
        (*out)->AddRef();
      }
      return;
    }
    case 19: {
      auto** out = reinterpret_cast<IDataOutput**>(first);
      if (out && file_manager_)
        file_manager_->QueryInterface(IDataOutput::iid,
                                      reinterpret_cast<void**>(out));
      return;
    }
    case task_msg_dispatch_mode:
      set_dispatch_mode(static_cast<uint32_t>(first));
      return;
    case 26:
      kill_timers();
      return;
    case task_msg_start:
      if (gate == 0)
        start_task();
      return;
    case task_msg_stop:
      if (gate == 0)
        stop_task();
      return;
    case kFileMessage:
      if (gate != 2)
        on_create_file_complete(static_cast<int32_t>(first),
                                static_cast<int32_t>(second));
      return;
    case kCheckResultsMessage:
      if (gate != 2)
        on_data_written(reinterpret_cast<block_check_results*>(first));
      return;
    case kFlushedMessage:
      if (gate != 2)
        on_file_closed();
      return;
    case kCompleteMessage:
      if (gate != 2)
        on_file_full();
      return;
    case task_msg_restart:
      restart_task();
      return;
    case 111:
      discard_listed_sources();
      return;
    case kOriginStabilityMessage:
      on_correction_value(static_cast<int32_t>(first));
      return;
    case task_msg_add_source: {
      auto* r = reinterpret_cast<add_source_request*>(first);
      if (r)
        add_server_source(r->url, r->tag);
      return;
    }
    case task_msg_remove_added_sources:
      remove_added_sources();
      return;
    case kWindDownMessage:
      wind_down_posted_ = false;
      return;
    default:
      return;
  }
}

// --- the run ------------------------------------------------------------------

void p2sp_task_event_handler::end_task(int32_t code) {
  // Marks the end but does not report it: status_->state and the task's notification follow in
  // finish_task. The codes used here are 10 for a stop, 11 for a finished file and 12 for a
  // failure.
  ctrl_state_ = INTERNAL_STATE_IDLE;
  end_code_ = code;
  running_ = false;
  kill_timers();
}

// Checks that a continued download still has its files. With the temporary postfix, "a.zip" needs
// "a.zip.cfg" and either "a.zip.qd" or "a.zip". If they are missing, go_on becomes false and
// message 11 is posted, so the task ends with code 12 in a later message.
void p2sp_task_event_handler::continued_task_check(bool* go_on) {
  if (!params_->is_continued_task)
    return;
  const std::u16string path = status_->file.get_full_path();
  const std::u16string data =
      params_->use_temp_postfix ? path + u".qd" : path;
  // A finished file kept with its ".cfg" stands for the data file: the
  // reopening takes it back.
  if (file_exists(path + u".cfg") &&
      (file_exists(data) ||
       (params_->use_temp_postfix && file_exists(path)))) {
    // A failure to reopen is kept in error.code, where start_task finds it and ends the run.
    status_->error.code = file_manager_->continue_task();
    params_->saved_files_present = 1;
    return;
  }
  params_->saved_files_present = 0;
  if (go_on)
    *go_on = false;
  post_self(11);
}

// Starts the run from the idle state. Code 12 follows if an error is already recorded or the
// dispatcher can't be created; a file that is already complete goes straight to try_complete;
// otherwise the timer starts and the sources do their work.
void p2sp_task_event_handler::start_task() {
  if (ctrl_state_ != INTERNAL_STATE_IDLE)
    return;
  if (!params_->user_agent.empty())
    origin_->AddHeader(10, "User-Agent",
                       static_cast<uint32_t>(params_->user_agent.size()),
                       params_->user_agent.c_str());
  stall_count_ = 0;
  last_received = 0;
  prepare_timers();
  file_manager_->prepare_file_for_start();
  task_->notify_started();
  if (status_->error.code != 0) {
    ctrl_state_ = INTERNAL_STATE_RUNNING;
    end_task(12);
    status_->state = 12;
    return;
  }
  ctrl_state_ = INTERNAL_STATE_RUNNING;
  running_ = true;
  if (!prepare_download())
    return;
  // A complete file needs no pipe and no timer. Its loaded blocks are checked and its content id
  // is computed before it counts as finished.
  if (status_->file.file_exists && status_->file.is_complete()) {
    file_manager_->check_loaded_blocks();
    try_complete();
    return;
  }
  status_->state = 0;
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  // A setting of 0 is raised to 1, so the period is at least 1000; a setting of 5 gives 5000.
  const uint32_t slice =
      std::max<uint32_t>(1, s ? s->GetNumber("task_control", "timer_slice", 1)
                              : 1);
  if (IAsynFrame* frame = plugin_services::frame())
    frame->SetTimer(timer_sink(), kTimerId, slice * 1000, TRUE);
  origin_->started = true;
}

// Creates the dispatcher and introduces the other parts to it. The corrector must exist first, as
// the dispatcher is built on it; the store, the corrector and a sub-task made before the run get
// their link afterwards. A false result means that the task has already been ended with code 12.
bool p2sp_task_event_handler::prepare_download() {
  VEXAL_ASSERT(NULL != store_);
  VEXAL_ASSERT(NULL != file_manager_);
  if (corrector_)
    corrector_->Release();
  corrector_ = new correct_error_manager(this, file_manager_, store_);
  speed_limit_adapter* global = speed_limit_adapter::instance();
  if (!main_speed_limit)
    main_speed_limit = new speed_limit_adapter(global ? global->limit()
                                                       : nullptr);
  if (!server_speed_limit)
    server_speed_limit =
        new speed_limit_adapter(global ? global->limit() : nullptr);
  if (!speed_)
    speed_ = std::make_unique<speed_calculator>(200, 25);
  dispatcher_ = dispatcher_bridge_factory::create(
      static_cast<IErrorCorrect*>(corrector_),
      static_cast<IPriorityRangesGetter*>(priority_),
      static_cast<IUndownloadRangesGetter*>(file_manager_),
      static_cast<ITaskInfoForDispatcher*>(this));
  if (!dispatcher_) {
    // Nothing can fetch the file without the block dispatcher.
    fill_error_info();
    end_task(12);
    return false;
  }
  IDispatcherBridge* channel = dispatcher_->channel();
  if (params_->requested_dispatch_mode == params_->dispatch_mode)
    channel->SetTaskMode(params_->dispatch_mode == 1 ? 1 : 0, 1);
  if (params_->is_continued_task)
    channel->SetBlockSize(kBlockSize);
  else
    channel->SetOptionFlag(0);
  // Sources added before the run have not met a dispatcher yet.
  {
    std::vector<server_resource*> all;
    std::vector<IResource*> added;
    store_->list_all(&all);
    // The origin is left out of this list, and so are sources in state 4.
    for (server_resource* source : all)
      if (source != origin_ && source->get_dispatch_state() != 4)
        added.push_back(as_resource(source));
    if (!added.empty()) {
      const resource_array a = resources_to_array(added);
      channel->AddResources(a.count, a.resources);
    }
  }
  if (params_->task_type == 10)
    start_pinned_server(channel);
  origin_->set_settings(&params_->settings);
  channel->SetOriginRetry(
      static_cast<uint32_t>(params_->settings.retry_counts[0]),
      static_cast<uint32_t>(params_->settings.wait_times[0]));
  store_->set_bridge(channel);
  corrector_->set_bridge(dispatcher_);
  if (sub_task_)
    sub_task_->set_bridge(dispatcher_);
  channel->SetOriginThreadCount(static_cast<uint32_t>(params_->source_value));
  const uint64_t size = status_->file.get_file_size();
  // A file of at most kBlockSize bytes has a single block, so the expected id of the whole file
  // also serves as the hash of block 0. For a larger file it can't be split up, and it is compared
  // at the end, in compute_content_id.
  if (has_expected_id_ && status_->file.size_known && size <= kBlockSize) {
    bcid_entry entry;
    entry.block = 0;
    std::memcpy(entry.bcid, expected_id_, 20);
    file_manager_->set_block_hashes(100, {entry});
  } else if (!status_->has_content_id && !has_expected_id_) {
    file_manager_->set_block_hashes(0, {});
  }
  return true;
}

bool p2sp_task_event_handler::start_pinned_server(IDispatcherBridge* channel) {
  // The server the download was pinned to, as its state file names it. A
  // text that names no server leaves the download with the origin.
  const cfgdata_info& record = file_manager_->record();
  url_parts url, referrer;
  if (record.origin_url2.empty() || !parse_url(record.origin_url2, &url) ||
      url.port == 0)
    return false;
  // A referrer that can't be parsed is replaced by an empty one, as parse_url may have left it
  // half filled; the server is used all the same.
  if (!record.referrer_url2.empty() &&
      !parse_url(record.referrer_url2, &referrer))
    referrer = url_parts();
  auto* source = new server_resource(url, referrer, false, -1, 0, 0, -1, 0);
  source->set_settings(&params_->settings);
  origin_->set_state(4);
  if (!sub_task_)
    make_sub_task(status_->file.size_known ? status_->file.get_file_size()
                                           : 0);
  // The dispatcher hears of the source only if the store admits it. The Release below gives up the
  // reference held since `new`, in either case.
  if (store_->add(source))
    channel->AddResource(as_resource(source));
  source->Release();
  return true;
}

// Creates and starts the sub-task that works for the sources added beside the origin. It can be
// made before the run, when dispatcher_ is still null; prepare_download then hands it the
// dispatcher. The pipe manager, the task and the store learn of it before Start.
void p2sp_task_event_handler::make_sub_task(uint64_t file_size) {
  platform::com_ptr<IDataOutput> output;
  file_manager_->QueryInterface(IDataOutput::iid, output.put_void());
  sub_task_ = new CP2sSubTask(file_size, 0, &status_->sources,
                              &params_->settings, dispatcher_, output.get(),
                              pipe_manager_, store_, this);
  pipe_manager_->set_sub_task(sub_task_);
  sub_task_attached_ = true;
  if (task_)
    task_->raise_sub_task_created(static_cast<ISubTask*>(sub_task_));
  store_->set_sub_task(sub_task_);
  if (server_speed_limit && server_speed_limit->limit())
    sub_task_->SetSpeedLimit(1, server_speed_limit->limit());
  sub_task_->Start();
}

// Works in two steps. Detaching reports its pipes and the sub-task itself as removed, and
// sub_task_attached_ makes that happen once. With `destroy` false the object stays, so its
// dispatcher link can still be cleared; with true it is stopped and kept among the retired ones
// until release_parts.
void p2sp_task_event_handler::stop_sub_task(bool destroy) {
  if (!sub_task_)
    return;
  if (sub_task_attached_) {
    sub_task_attached_ = false;
    if (pipe_manager_) {
      // The list is copied because an event may change the manager's own list during the walk.
      // Pipes of the origin are not reported, as they don't belong to the sub-task.
      const std::vector<server_pipe_link*> pipes(
          pipe_manager_->pipes().begin(), pipe_manager_->pipes().end());
      for (server_pipe_link* pipe : pipes) {
        server_resource* source = pipe->server_resource_ptr();
        if (!source || !source->is_origin())
          sub_task_->raise_pipe_removed(pipe);
      }
      pipe_manager_->set_sub_task(nullptr);
    }
    // No events while the task itself goes.
    if (task_ && !torn_down_)
      task_->raise_sub_task_removed(static_cast<ISubTask*>(sub_task_));
  }
  if (!destroy)
    return;
  sub_task_->Stop();
  if (store_)
    store_->set_sub_task(nullptr);
  // Its pipes name it as their owner until they go.
  retired_sub_tasks_.push_back(sub_task_);
  sub_task_ = nullptr;
}

void p2sp_task_event_handler::share_file_size() {
  if (sub_task_ && status_ && status_->file.size_known)
    sub_task_->set_file_size(status_->file.get_file_size());
}

// Asks for a stop without ending the task. The state must be STOPPING before the completion
// request, because on_file_closed reads it to choose code 10. Any state but RUNNING ignores the
// call, so a second stop does nothing.
void p2sp_task_event_handler::stop_task() {
  if (ctrl_state_ != INTERNAL_STATE_RUNNING)
    return;
  kill_run_timer();
  stop_sub_task(false);
  drop_dispatcher();
  ctrl_state_ = INTERNAL_STATE_STOPPING;
  file_manager_->request_completion();
}

// The counterpart of stop_task for a failure: on_file_closed later ends the task with code 12.
bool p2sp_task_event_handler::fail_stop() {
  kill_run_timer();
  // This must come before drop_dispatcher, since the list of sources that decides source_kind
  // comes from the dispatcher.
  fill_error_info();
  stop_sub_task(false);
  drop_dispatcher();
  ctrl_state_ = INTERNAL_STATE_FAILING;
  file_manager_->request_completion();
  return false;
}

// Checks the content id, then has the file manager put the file in place. True means that the task
// has ended, with code 11 or, for wrong data, 12; it does not mean success. False leaves the state
// at FINALIZING, in which stop_task has no effect.
bool p2sp_task_event_handler::try_complete() {
  kill_run_timer();
  if (!compute_content_id()) {
    stop_sub_task(false);
    drop_dispatcher();
    end_task(12);
    // The data is not the file that was asked for: nothing is placed.
    file_manager_->release_file_objects();
    delete_own_files();
    return true;
  }
  if (file_manager_->finish_file()) {
    end_task(11);
    return true;
  }
  ctrl_state_ = INTERNAL_STATE_FINALIZING;
  return false;
}

bool p2sp_task_event_handler::compute_content_id() {
  status_->origin_bytes = origin_ ? origin_->received_bytes : 0;
  data_file_handler* handler = file_manager_->handler();
  uint8_t id[20] = {};
  try {
    // A missing handler is thrown into the same catch as a failed computation, so both end as
    // kContentIdFailed.
    if (!handler)
      throw std::runtime_error("no block handler");
    handler->compute_gcid(id);
  } catch (const std::exception&) {
    status_->error.code = kContentIdFailed;
    return false;
  }
  // The id is built in a local buffer and reaches the status only after this comparison, so a
  // wrong id is not recorded as the file's own.
  if (has_expected_id_ && std::memcmp(id, expected_id_, 20) != 0) {
    status_->error.code = kContentIdFailed;
    return false;
  }
  std::memcpy(status_->content_id, id, 20);
  status_->has_content_id = 1;
  return true;
}

// With the temporary postfix the data is in the ".qd" file, and a file under the plain name is
// left alone. Without it the plain name is the data file and goes too.
void p2sp_task_event_handler::delete_own_files() {
  const std::u16string path = status_->file.get_full_path();
  remove_file_if_there(path + u".cfg");
  remove_file_if_there(path + u".qd");
  if (!params_->use_temp_postfix)
    remove_file_if_there(path);
  status_->file.file_exists = 0;
}

// Publishes the end. It can run again, because later messages to an ended task also lead here;
// finish_notified keeps notify_ended to a single call per run. The state is written before the
// event is set, so whoever waits on the event finds the final code.
void p2sp_task_event_handler::finish_task() {
  drop_dispatcher();
  if (file_manager_)
    file_manager_->release_file_objects();
  status_->state = end_code_;
  running_ = false;
  if (data_input) {
    data_input->Release();
    data_input = nullptr;
  }
  // notify_ended may lead to release(), which clears task_ and status_. The local pointer and its
  // reference keep the task alive to the end of this function, and torn_down_ is tested before
  // status_ is read again.
  CP2spTask* task = task_;
  task->AddRef();
  status_->finished_event.set();
  if (!finish_notified) {
    finish_notified = true;
    task->notify_ended(end_code_);
  }
  if (!torn_down_ && (status_->error.kind == 6 || status_->error.kind == 7))
    delete_own_files();
  task->Release();
}

// Drops the parts of the last run, builds new ones and starts again. end_code_ must return to -1,
// or the gate would still report an ended task. If the saved files of a continued download are
// missing, start_task is skipped and the posted message 11 ends the task.
void p2sp_task_event_handler::restart_task() {
  drop_dispatcher();
  release_parts();
  task_->prepare_restart();
  if (data_input) {
    data_input->Release();
    data_input = nullptr;
  }
  end_code_ = -1;
  ctrl_state_ = INTERNAL_STATE_IDLE;
  make_parts();
  finish_notified = false;
  bool go_on = true;
  continued_task_check(&go_on);
  if (go_on) {
    discard_urls.clear();
    priority_->clear();
    start_task();
  }
}

// The users of the dispatcher lose their link before it is deleted. dispatcher_ itself is cleared
// first, so a call that comes back during the deletion finds none.
void p2sp_task_event_handler::drop_dispatcher() {
  if (!dispatcher_)
    return;
  if (store_)
    store_->set_bridge(nullptr);
  if (corrector_)
    corrector_->set_bridge(nullptr);
  if (sub_task_)
    sub_task_->set_bridge(nullptr);
  dispatcher_bridge* bridge = dispatcher_;
  dispatcher_ = nullptr;
  delete bridge;
}

// One tick of a running download. It fails a run that has no pipe and no usable source left,
// counts ticks without new bytes, and saves the resume record. depth_ is raised as in on_message,
// so that a release() during the tick doesn't free the object.
void p2sp_task_event_handler::on_timer(uintptr_t timer_id) {
  if (timer_id != kTimerId || torn_down_ ||
      ctrl_state_ != INTERNAL_STATE_RUNNING)
    return;
  ++depth_;
  if (origin_->get_dispatch_state() == 4 && correction_value_ == 1 &&
      corrector_)
    corrector_->end_origin_wait();
  if (pipe_manager_->size() == 0 && store_->all_discarded()) {
    fail_stop();
  } else {
    uint64_t total = 0, other = 0;
    status_->sources.totals(&total, &other);
    // Totals of 0, 5000 and 5000 on three ticks take stall_count_ to 1, 0 and 1. At kStallTicks
    // the run fails, and the extra message 11 ends the task with code 12 without waiting for the
    // data file to report that it is closed.
    if (total == last_received) {
      if (++stall_count_ >= kStallTicks) {
        fail_stop();
        post_self(11);
      }
    } else {
      stall_count_ = 0;
      last_received = total;
    }
  }
  // The resume record of a running download, once a tick at most.
  if (!torn_down_ && end_code_ == -1 &&
      ctrl_state_ == INTERNAL_STATE_RUNNING && file_manager_)
    if (data_file_handler* handler = file_manager_->handler())
      handler->save_cfg_if_changed(false);
  // A tick does not pass through on_message, so an end reached during it has to be finished here.
  if (!torn_down_ && end_code_ != -1)
    finish_task();
  --depth_;
  if (depth_ == 0 && free_pending_) {
    free_pending_ = false;
    Release();
  }
}

// --- pipe events ----------------------------------------------------------------

void p2sp_task_event_handler::on_pipe_file_size(server_pipe_link* pipe,
                                                uint64_t size) {
  // Takes the file size that a pipe's server reported. An accepted size puts the pipe to work, a
  // conflicting one closes it, and any other outcome makes it the waiting pipe. The null check
  // covers a pipe that went while its message was queued.
  if (!pipe || !pipe_manager_->contains(pipe))
    return;
  server_resource* source = pipe->server_resource_ptr();
  p2sp_data_pipe* part = pipe->pipe_part();
  const bool html = part && part->is_html();
  // Read before set_file_size, which may alter both values; the comparison below needs the old
  // ones.
  const bool known_before = status_->file.size_known != 0;
  const uint64_t before = status_->file.get_file_size();
  const int32_t outcome = file_manager_->set_file_size(size, html);
  switch (outcome) {
    case kSizeAccepted:
      assign_pipe_ranges(pipe);
      break;
    case kSizeChanged:
      // A size that differs from the one the task knew is not this file:
      // the answer fails, the download is not resized.
      if (known_before && before != size) {
        on_pipe_size_error(pipe, size);
        return;
      }
      reset_download();
      assign_pipe_ranges(pipe);
      break;
    case kSizeConflict:
      on_pipe_size_error(pipe, size);
      return;
    default:
      waiting_pipe = pipe;
      return;
  }
  share_file_size();
  if (source && source->response_count == 1)
    status_->origin_accepts_ranges = source->range_supported ? 1 : 0;
}

void p2sp_task_event_handler::on_pipe_size_error(server_pipe_link* pipe,
                                                 uint64_t size) {
  server_resource* source = pipe->server_resource_ptr();
  p2sp_data_pipe* part = pipe->pipe_part();
  if (source && source->is_origin() && status_->error.kind == 0) {
    const bool html = part && part->is_html();
    // Kind 6 marks an empty answer or a small HTML page, kind 7 another size. With reasonable_size
    // at 1000, an HTML page of 300 bytes gives 6 and an archive of 300 bytes gives 7. max(0, ...)
    // stops a negative setting from turning into a huge unsigned limit. Either kind makes
    // finish_task delete the files.
    status_->error.kind =
        size == 0 || (size < static_cast<uint64_t>(
                                 std::max(0, params_->reasonable_size)) &&
                      html)
            ? 6
            : 7;
  }
  close_pipe(pipe, true);
}

// Puts a pipe to work once the size is settled. If the server supports ranges, the pipe reads on
// with the ranges it has. If not, the server can send the file only from the start, so one
// connection takes it whole and further ones are closed.
void p2sp_task_event_handler::assign_pipe_ranges(server_pipe_link* pipe) {
  server_resource* source = pipe->server_resource_ptr();
  status_->data_started = 1;
  if (source)
    source->set_state(2);
  set_downloading();
  p2sp_data_pipe* part = pipe->pipe_part();
  if (source && source->range_supported) {
    if (dispatcher_)
      dispatcher_->channel()->SetBlockSize(kBlockSize);
    if (part)
      part->resume_read();
    return;
  }
  if (!part || part->get_assigned_ranges().empty())
    return;
  if (source && source->get_cur_connections() == 1) {
    // An unknown size becomes an open range, so the pipe reads until the server ends the stream.
    const uint64_t size = status_->file.size_known
                              ? status_->file.get_file_size()
                              : kP2spTaskEventHandlerAll;
    part->change_ranges({byte_range(0, size)});
    return;
  }
  close_pipe(pipe, true);
}

// Gives the pipe back to the manager and returns the source's dispatch state, or 0 when there is
// no source or the source is in state 4. In that last case the corrector is asked for the next
// server.
int p2sp_task_event_handler::close_pipe(server_pipe_link* pipe, bool failed) {
  if (waiting_pipe == pipe)
    waiting_pipe = nullptr;
  // Fetched before the withdrawal, after which the pipe must not be used.
  server_resource* source = pipe->server_resource_ptr();
  pipe_manager_->withdraw_pipe(pipe,
                               dispatcher_ ? dispatcher_->channel() : nullptr,
                               failed);
  if (source && source->get_dispatch_state() == 4) {
    if (corrector_)
      corrector_->try_next_server();
    return 0;
  }
  return source ? source->get_dispatch_state() : 0;
}

void p2sp_task_event_handler::on_pipe_finished(server_pipe_link* pipe) {
  if (!pipe || !pipe_manager_->contains(pipe))
    return;
  server_resource* source = pipe->server_resource_ptr();
  // The pipe's end is judged by the size that its source knows, with 0 standing for no source, so
  // it can settle the file's size or close the pipe.
  on_pipe_file_size(pipe, source ? source->file_size() : 0);
}

void p2sp_task_event_handler::on_pipe_failed(server_pipe_link* pipe) {
  if (!pipe || !pipe_manager_->contains(pipe))
    return;
  server_resource* source = pipe->server_resource_ptr();
  if (source) {
    status_->origin_accepts_ranges = source->range_supported ? 1 : 0;
    if (source->response_count == 0 && status_->error.kind == 0)
      status_->error.kind = source->error_code;
  }
  close_pipe(pipe, true);
}

void p2sp_task_event_handler::on_pipe_size_recheck(server_pipe_link* pipe) {
  if (!pipe || !pipe_manager_->contains(pipe))
    return;
  server_resource* source = pipe->server_resource_ptr();
  // The size is judged anew only when this is the source's sole connection; with others open, the
  // pipe is closed.
  if (source && source->get_cur_connections() == 1) {
    on_pipe_file_size(pipe, source->file_size());
    return;
  }
  close_pipe(pipe, true);
}

void p2sp_task_event_handler::on_pipe_redirect(
    server_pipe_link* pipe,
    const url_parts& target,
    const std::vector<std::string>& items) {
  if (!pipe || !pipe_manager_->contains(pipe))
    return;
  server_resource* source = pipe->server_resource_ptr();
  // The address is changed only when no other connection of the source is open, since that one
  // would still be reading from the old address.
  if (!source || source->get_cur_connections() != 1) {
    close_pipe(pipe, true);
    return;
  }
  close_pipe(pipe, false);
  source->set_redirect(target, items);
  if (status_->file.file_exists || file_manager_->creating()) {
    // The download began at the old address: another file may lie behind
    // the new one.
    kill_run_timer();
    stop_sub_task(false);
    drop_dispatcher();
    end_task(12);
    return;
  }
  status_->set_url_text(target.to_display_string_without_user());
  pipe_manager_->reopen_pipe(source,
                             dispatcher_ ? dispatcher_->channel() : nullptr);
}

// The end of the stream settles the file's size in two cases: when the size was unknown, or when
// the origin's host matches the "lenient_close_host" setting. Otherwise the known size stands and
// nothing happens here.
void p2sp_task_event_handler::on_pipe_stream_end() {
  if (ctrl_state_ != INTERNAL_STATE_RUNNING)
    return;
  const std::string lenient = [] {
    dll_factory::setting* s = dll_factory::setting::GetInstance();
    return s ? s->GetString("http", "lenient_close_host", "") : std::string();
  }();
  if (!status_->file.size_known ||
      host_matches(origin_url_.host, lenient))
    file_manager_->end_at_received_size();
}

// --- data file events ------------------------------------------------------------

void p2sp_task_event_handler::on_create_file_complete(int32_t type,
                                                      int32_t value) {
  // The error details are filled in while the dispatcher still exists, and only in a running task;
  // for a failing one fail_stop has already done it.
  if (value != 0) {
    status_->error.code = value;
    kill_run_timer();
    if (ctrl_state_ == INTERNAL_STATE_RUNNING)
      fill_error_info();
    stop_sub_task(false);
    drop_dispatcher();
    end_task(12);
    return;
  }
  if (type != data_file_handler::create_file)
    return;
  task_->raise_file_created(status_->file.get_full_path(),
                            status_->file.get_file_size());
  status_->state = 2;
  // The stop or failure came while the file was still being created. The completion request is
  // made again now that the file is there, so that on_file_closed can follow.
  if (ctrl_state_ == INTERNAL_STATE_STOPPING ||
      ctrl_state_ == INTERNAL_STATE_FAILING)
    file_manager_->request_completion();
}

void p2sp_task_event_handler::on_data_written(
    std::vector<block_check_result>* results) {
  if (results)
    check_written_blocks(results);
  if (data_input && status_) {
    range_queue now;
    status_->file.get_ranges(&now);
    data_input->update_available(now);
  }
}

// Acts on the corrector's verdict about the blocks just written. Zero or more goes on. -1 sets
// task_type to 1 and fails the run; -2 sets it to 10, which makes a later prepare_download start
// the pinned server. A task already of type 1 or 10 ignores both. Any other negative value
// discards the sources and fails.
void p2sp_task_event_handler::check_written_blocks(
    std::vector<block_check_result>* results) {
  if (ctrl_state_ != INTERNAL_STATE_RUNNING || !corrector_)
    return;
  const int verdict =
      corrector_->process_check_results(*results, file_manager_->hash_mode());
  status_->error.correction_count =
      static_cast<int32_t>(corrector_->failure_count());
  status_->error.correction_flag = corrector_->tolerated() ? 1 : 0;
  if (data_file_handler* handler = file_manager_->handler())
    handler->note_cfg_changed();
  if (verdict == -1 || verdict == -2) {
    if (params_->task_type == 10 || params_->task_type == 1)
      return;
    params_->task_type = verdict == -2 ? 10 : 1;
    stop_sub_task(false);
    if (verdict == -1)
      fail_stop();
    return;
  }
  if (verdict >= 0)
    return;
  // Set ahead of fail_stop, because fill_error_info leaves a source_kind that is not 0 as it is.
  status_->error.source_kind = 3;
  store_->discard_all();
  fail_stop();
}

// The state tells who asked for the file to be closed; in other states the event changes nothing.
void p2sp_task_event_handler::on_file_closed() {
  if (ctrl_state_ == INTERNAL_STATE_STOPPING)
    end_task(10);
  else if (ctrl_state_ == INTERNAL_STATE_FAILING)
    end_task(12);
}

void p2sp_task_event_handler::on_file_full() {
  if (ctrl_state_ != INTERNAL_STATE_RUNNING)
    return;
  // The sockets are taken from the pipes before the file is checked and put in place, so no more
  // data comes in meanwhile.
  std::vector<server_resource*> all;
  store_->list_all(&all);
  for (server_resource* source : all)
    source->detach_pipe_sockets();
  try_complete();
}

void p2sp_task_event_handler::on_correction_value(int32_t value) {
  // Kept in a member as well, because on_timer tests it on later ticks.
  correction_value_ = value;
  if (corrector_)
    corrector_->set_origin_state(value);
  if (file_manager_ && file_manager_->handler())
    file_manager_->handler()->set_origin_status(0, "", "");
}

// Returns the download to the point before any data, after the file turned out to have another
// size. The reader made by get_data_input goes too, as it was built on the old ranges; the next
// request makes a new one.
void p2sp_task_event_handler::reset_download() {
  std::memset(status_->content_id, 0, sizeof status_->content_id);
  status_->has_content_id = 0;
  if (corrector_)
    corrector_->reset();
  priority_->clear();
  stop_sub_task(true);
  if (data_input) {
    data_input->Release();
    data_input = nullptr;
  }
  file_manager_->reset_file_state();
  task_->raise_reset();
  status_->data_started = 0;
}

// --- sources ----------------------------------------------------------------------

int32_t p2sp_task_event_handler::add_server_source(const std::string& url,
                                                   int32_t tag) {
  // Returns 1 for a URL that can't be used and 0 otherwise. 0 does not prove that the source was
  // taken: it is also the answer after code 11 or 12, and when the store refuses the source.
  if (!status_ || status_->state == 11 || status_->state == 12)
    return 0;
  url_parts parsed;
  if (url.empty() || !parse_url(url, &parsed) || parsed.port == 0)
    return 1;
  if (!sub_task_)
    make_sub_task(status_->file.size_known ? status_->file.get_file_size()
                                           : 0);
  auto* source = new server_resource(parsed, url_parts(), false, -1, 0, 0, -1,
                                     0);
  source->set_tag(tag);
  std::vector<server_resource*> list{source};
  add_server_resources(list);
  return 0;
}

// Takes over one reference on each source in the list, so the caller must not use a refused one
// afterwards. Before the run there is no dispatcher, and prepare_download announces the stored
// sources later. The result is the number admitted.
int p2sp_task_event_handler::add_server_resources(
    std::vector<server_resource*>& list) {
  std::vector<IResource*> batch;
  for (server_resource* source : list) {
    source->set_settings(&params_->settings);
    if (store_->add(source))
      batch.push_back(as_resource(source));
    // The store holds its own reference on an admitted source.
    source->Release();
  }
  if (dispatcher_ && !batch.empty()) {
    const resource_array a = resources_to_array(batch);
    dispatcher_->channel()->AddResources(a.count, a.resources);
  }
  return static_cast<int>(batch.size());
}

void p2sp_task_event_handler::remove_added_sources() {
  if (store_)
    store_->remove_tagged();
}

// Refills the caller's list: old records are deleted first, so they must come from `new`, and the
// caller owns the new ones. After an end, with state 10 or more, the list stays empty.
void p2sp_task_event_handler::list_sources(
    std::vector<p2sp_source_record*>* list) {
  if (!list)
    return;
  for (p2sp_source_record* record : *list)
    delete record;
  list->clear();
  if (status_->state > 9 || !store_)
    return;
  std::vector<server_resource*> all;
  store_->list_all(&all);
  std::sort(all.begin(), all.end(),
            [](server_resource* a, server_resource* b) {
              return a->info_index < b->info_index;
            });
  for (server_resource* source : all) {
    const resource_info_ex entry = status_->sources.get_entry(source->info_index);
    auto* record = new p2sp_source_record;
    fill_source_record(record, entry.state, entry.text, entry.bytes_a,
                       static_cast<int32_t>(entry.max_pipes_seen));
    list->push_back(record);
  }
}

// The request is stored in any case but reaches the dispatcher at once only if the task is idle or
// the value equals the current mode. 1 is passed on as 1, other values as 0.
void p2sp_task_event_handler::set_dispatch_mode(uint32_t value) {
  params_->requested_dispatch_mode = value;
  if (dispatcher_ && (ctrl_state_ == INTERNAL_STATE_IDLE ||
                      value == params_->dispatch_mode))
    dispatcher_->channel()->SetTaskMode(value == 1 ? 1 : 0, 1);
}

void p2sp_task_event_handler::discard_listed_sources() {
  if (discard_urls.empty() || !store_)
    return;
  std::vector<server_resource*> found;
  store_->take_listed(&discard_urls, &found);
  std::vector<IResource*> list;
  for (server_resource* source : found)
    list.push_back(as_resource(source));
  // With a corrector the sources go through it, so that it can drop its own record of them.
  if (corrector_)
    corrector_->drop_sources(list);
  else
    discard_sources(list);
  discard_urls.clear();
}

int p2sp_task_event_handler::discard_sources(
    const std::vector<IResource*>& sources) {
  for (IResource* resource : sources) {
    uint32_t type = 0;
    resource->GetType(&type);
    // Types above 99 are not server sources, and the cast below would be wrong for them.
    if (type > 99 || !store_)
      continue;
    auto* source = static_cast<server_resource*>(
        static_cast<IResource2*>(resource));
    // The store has the dispatcher discard it; without a run the source
    // is given up here.
    if (dispatcher_)
      store_->discard(source);
    else
      source->invalidate();
  }
  return 0;
}

// Counts bytes for the speed and for the source. A source on the discard list is not dropped here,
// since the call comes from inside its pipe; message 111 does that afterwards. Repeated posts do
// no harm, because the first one empties the list.
int p2sp_task_event_handler::on_bytes_received(server_pipe_link* pipe,
                                               uint32_t bytes) {
  if (bytes != 0 && speed_)
    speed_->add_bytes(bytes);
  server_resource* source = pipe ? pipe->server_resource_ptr() : nullptr;
  if (!source)
    return 0;
  source->add_received_bytes(bytes);
  if (!discard_urls.empty() &&
      std::find(discard_urls.begin(), discard_urls.end(),
                source->url_text()) != discard_urls.end())
    post_self(111);
  return 0;
}

void p2sp_task_event_handler::get_server_sources(
    std::vector<server_resource*>* list) {
  if (store_ && list)
    store_->list_all(list);
}

int p2sp_task_event_handler::get_peer_info(int32_t* count, uint8_t* flag) {
  if (count)
    *count = 0;
  if (flag)
    *flag = 0;
  return 0;
}

void p2sp_task_event_handler::set_downloading() {
  status_->state = 2;
}

int p2sp_task_event_handler::get_query_flags() {
  return 0;
}

// The code of the data file or content check comes first, then the kind of network error. Kinds 0
// and 99 give no detail and become 9999.
int32_t p2sp_task_event_handler::get_error_code() {
  if (!status_)
    return 0;
  if (status_->error.code != 0)
    return status_->error.code;
  const int32_t kind = status_->error.kind;
  return kind == 0 || kind == 99 ? 9999 : kind;
}

bool p2sp_task_event_handler::is_valid_mode(int32_t value) {
  return value == 0 || value == 1;
}

void p2sp_task_event_handler::add_progress(uint32_t bytes) {
  mutex_scoped_lock guard(status_->lock);
  // The sum is made in 64 bits so that it can't wrap: 4294967290 plus 10 gives 4294967300 and is
  // then cut to query_limit, where 32 bits would give 4.
  const uint64_t grown = uint64_t(status_->progress) + bytes;
  status_->progress =
      static_cast<uint32_t>(std::min<uint64_t>(grown, params_->query_limit));
}

void p2sp_task_event_handler::get_received_ranges(range_queue* out) {
  status_->file.get_ranges(out);
}

// Fills in only what is still 0, so the first cause found is kept. The kind comes from the origin,
// or is 5 if the origin delivered data and 3 if not.
void p2sp_task_event_handler::fill_error_info() {
  error_info& e = status_->error;
  if (e.kind == 0 && origin_)
    e.kind = origin_->error_code;
  if (e.kind == 0)
    e.kind = origin_ && origin_->received_bytes != 0 ? 5 : 3;
  if (e.source_kind != 0)
    return;
  std::vector<IResource*> sources;
  if (dispatcher_) {
    CResourcesSetter setter(sources);
    dispatcher_->channel()->GetResources(&setter);
  }
  // One source gives 1, or 5 for task type 1. With none or several, 4 means that some bytes came
  // and 2 that none did; without a dispatcher the list is empty and the result is 2.
  if (sources.size() == 1) {
    e.source_kind = params_->task_type == 1 ? 5 : 1;
    return;
  }
  uint64_t sum = 0;
  for (IResource* r : sources) {
    uint64_t received = 0, other = 0;
    r->GetByteTotals(&received, &other);
    sum += received;
  }
  e.source_kind = sum != 0 ? 4 : 2;
}

// --- the task's direct operations ----------------------------------------------

int32_t p2sp_task_event_handler::get_speed() {
  // The sub-task's speed is added to the task's own. The dispatcher is asked only when there is no
  // speed calculator.
  int32_t sub_speed = 0;
  if (sub_task_)
    sub_task_->GetSpeed(&sub_speed, nullptr);
  if (speed_)
    return sub_speed + static_cast<int32_t>(speed_->get_speed());
  uint32_t speed = 0;
  if (dispatcher_)
    dispatcher_->channel()->GetDownloadSpeed(&speed);
  return sub_speed + static_cast<int32_t>(speed);
}

void p2sp_task_event_handler::set_speed_limit(int32_t server,
                                              ISpeedLimit* limit) {
  // `slot` refers to the member itself, so the new adapter replaces the old one there. A null
  // limit falls back to the global one, if that exists.
  speed_limit_adapter*& slot = server ? server_speed_limit : main_speed_limit;
  delete slot;
  speed_limit_adapter* global = speed_limit_adapter::instance();
  slot = new speed_limit_adapter(limit ? limit
                                       : (global ? global->limit() : nullptr));
}

void p2sp_task_event_handler::set_peer_enabled(int32_t which, int32_t value) {
  if (which == 1)
    peer_enabled = value;
}

void p2sp_task_event_handler::set_sources_send_referer(int32_t which,
                                                       int32_t value) {
  if (!store_)
    return;
  // 0 addresses the origin, 1 the other sources; other numbers do nothing. Any value but 1 turns
  // the referrer off.
  if (which == 0) {
    origin_->set_send_referer(value == 1);
  } else if (which == 1) {
    std::vector<server_resource*> all;
    store_->list_all(&all);
    for (server_resource* source : all)
      if (source != origin_)
        source->set_send_referer(value == 1);
  }
}

int32_t p2sp_task_event_handler::get_origin_state() {
  if (!store_ || !origin_)
    return 0;
  switch (origin_->get_dispatch_state()) {
    case 1:
      return 1;
    case 2:
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      return 0;
  }
}

void p2sp_task_event_handler::add_discard_url(const std::string& url) {
  discard_urls.push_back(url);
}

HRESULT p2sp_task_event_handler::get_data_input(IDataInput** input) {
  if (!input)
    return E_POINTER;
  *input = nullptr;
  if (!file_manager_)
    return E_FAIL;
  // Made on the first request and then shared. It starts with the ranges the file has now, and
  // on_data_written keeps it up to date.
  if (!data_input) {
    read_buffer* buffer = file_manager_->get_read_buffer(false);
    VEXAL_ASSERT(buffer != NULL);
    range_queue now;
    status_->file.get_ranges(&now);
    data_input = new data_input_for_p2p(buffer, now);
  }
  return data_input->QueryInterface(IDataInput::iid,
                                     reinterpret_cast<void**>(input));
}

HRESULT p2sp_task_event_handler::get_data_output(IDataOutput** output) {
  if (!output)
    return E_POINTER;
  *output = nullptr;
  if (!file_manager_)
    return E_FAIL;
  return file_manager_->QueryInterface(IDataOutput::iid,
                                       reinterpret_cast<void**>(output));
}

HRESULT p2sp_task_event_handler::get_sub_task(IP2sSubTask** sub_task) {
  if (!sub_task)
    return E_POINTER;
  *sub_task = nullptr;
  // Having no sub-task is not an error: the result is S_OK with a null pointer, so the caller must
  // check the pointer.
  if (sub_task_)
    sub_task_->QueryInterface(IP2sSubTask::iid,
                              reinterpret_cast<void**>(sub_task));
  return S_OK;
}

HRESULT p2sp_task_event_handler::get_origin_resource(IResource** resource) {
  if (!resource)
    return E_POINTER;
  *resource = nullptr;
  if (!origin_)
    return E_FAIL;
  *resource = as_resource(origin_);
  (*resource)->AddRef();
  return S_OK;
}

bool p2sp_task_event_handler::set_origin_cookie(const std::string& text) {
  if (!store_ || !origin_)
    return false;
  origin_->caller_cookie = text;
  return true;
}

bool p2sp_task_event_handler::set_origin_if_modified_since(
    const std::string& text) {
  if (!store_ || !origin_)
    return false;
  origin_->if_modified_since = text;
  return true;
}

bool p2sp_task_event_handler::get_last_modified(std::string* text) {
  if (!store_ || !origin_ || !text)
    return false;
  *text = origin_->last_modified;
  return true;
}

void p2sp_task_event_handler::get_origin_totals(
    p2sp_origin_totals_record* totals) {
  if (!totals)
    return;
  // Cleared before the store is checked, so a torn-down task reports zeros and not the caller's
  // old contents.
  std::memset(totals, 0, sizeof *totals);
  if (!store_)
    return;
  std::vector<server_resource*> all;
  store_->list_all(&all);
  for (server_resource* source : all) {
    if (source->is_origin())
      totals->origin_received += source->received_bytes;
    else
      totals->servers_received += source->received_bytes;
  }
}

void p2sp_task_event_handler::set_block_hashes(
    int32_t status,
    const std::vector<std::pair<uint32_t, std::string>>& hashes) {
  if (!file_manager_)
    return;
  std::vector<bcid_entry> entries;
  for (const auto& [index, hash] : hashes) {
    // A hash that is not exactly 20 bytes long is skipped, as the copy below reads 20. The status
    // is passed on even if no entry remains.
    if (hash.size() != 20)
      continue;
    bcid_entry e;
    e.block = index;
    std::memcpy(e.bcid, hash.data(), 20);
    entries.push_back(e);
  }
  file_manager_->set_block_hashes(status, entries);
}

void p2sp_task_event_handler::set_target_name(const std::u16string& name) {
  if (file_manager_)
    file_manager_->record().target_name = name;
}

std::u16string p2sp_task_event_handler::get_target_name() {
  return file_manager_ ? file_manager_->record().target_name
                       : std::u16string();
}

void p2sp_task_event_handler::set_suggested_name(const std::u16string& name) {
  if (file_manager_)
    file_manager_->record().suggested_name = name;
}

std::u16string p2sp_task_event_handler::get_suggested_name() {
  return file_manager_ ? file_manager_->record().suggested_name
                       : std::u16string();
}

int32_t p2sp_task_event_handler::store_count() {
  return store_ ? store_->count() : 0;
}

// --- the dispatcher's view ------------------------------------------------------

HRESULT p2sp_task_event_handler::QueryInterface(REFIID riid, void** object) {
  // Only the dispatcher's interface and IUnknown are offered, and both give the same pointer. The
  // caller receives a reference.
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (riid != ITaskInfoForDispatcher::iid && riid != IID_IUnknown)
    return E_NOINTERFACE;
  *object = static_cast<ITaskInfoForDispatcher*>(this);
  AddRef();
  return S_OK;
}

HRESULT p2sp_task_event_handler::GetTaskKind(int32_t* kind) {
  if (kind)
    *kind = 0;
  return S_OK;
}

HRESULT p2sp_task_event_handler::GetUrlText(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  if (!status_)
    return E_FAIL;
  const std::string text = status_->get_url_text();
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

HRESULT p2sp_task_event_handler::GetContentId(IStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  // S_FALSE says that no id is known yet; the setter is then not called.
  if (!status_ || !status_->has_content_id)
    return S_FALSE;
  setter->Set(20, reinterpret_cast<const char*>(status_->content_id));
  return S_OK;
}

HRESULT p2sp_task_event_handler::GetFilePath(IWStringSetter* setter) {
  if (!setter)
    return E_POINTER;
  if (!status_)
    return E_FAIL;
  const std::u16string path = status_->file.get_full_path();
  setter->Set(static_cast<uint32_t>(path.size()), path.data());
  return S_OK;
}

// The record must have room for kTaskDispatchInfoSize bytes. Without a sub-task it stays all zero.
void p2sp_task_event_handler::fill_dispatch_info(uint8_t* record) {
  std::memset(record, 0, kTaskDispatchInfoSize);
  // The sub-task's sources (offsets 0, 1, 102; the sub-task works on the
  // task's store) and the peer part (2 to 101, zero: no peer engine runs
  // here); the total at 110 is the sum of the two parts.
  uint8_t sub_count = 0, delivering = 0;
  uint64_t delivered = 0;
  if (sub_task_ && store_) {
    // The count has one byte in the record, so 300 sources are reported as 255 and not as 44.
    sub_count = static_cast<uint8_t>(std::min(store_->count(), 255));
    store_->delivered_totals(&delivering, &delivered);
  }
  record[0] = sub_count;
  record[1] = delivering;
  for (int i = 0; i < 8; ++i) {
    // The lowest byte comes first: 258 delivered bytes put 2 at offset 102 and 1 at 103.
    record[102 + i] = static_cast<uint8_t>(delivered >> (8 * i));
    record[110 + i] = static_cast<uint8_t>(delivered >> (8 * i));
  }
}

HRESULT p2sp_task_event_handler::GetDispatchInfo(uint8_t* record) {
  if (!record)
    return E_POINTER;
  IAsynFrame* frame = plugin_services::frame();
  // The store and the sub-task are read without a lock, so a call from outside the frame thread is
  // refused.
  if (!frame || frame->IsInAsynFrameThread() != S_OK)
    return E_FAIL;
  fill_dispatch_info(record);
  return S_OK;
}

HRESULT p2sp_task_event_handler::GetReservedValue(int32_t* value) {
  if (value)
    *value = 0;
  return S_OK;
}

}  // namespace p2sp
