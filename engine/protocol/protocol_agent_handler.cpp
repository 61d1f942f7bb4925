/*
 * Runs commands on a set of agents, one per kind plus an extra one, and returns each finished
 * block to its handler. A message brings in a block, which on_message gives to an agent; the agent
 * holds it in param_ until a reply, error, timer, cancel or its destructor ends the exchange
 * through finish. From there dispose_result calls the handler, directly or by a task on the sync
 * thread. An agent carries one block at a time, and a block it cannot take is answered as a
 * transport failure. Ownership of the block travels along this path and ends with the handler.
 */
#include "engine/protocol/protocol_agent_handler.h"

#include <algorithm>

#include "common/asyn_io_frame/asyn_io_frame.h"
#include "common/com_utility/setting_view.h"
#include "common/dll_factory/setting.h"
#include "engine/core/worker_threads.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr uint32_t kSendMessage = 100;
constexpr uint32_t kCancelMessage = 101;
constexpr uint32_t kExtraSendMessage = 102;
constexpr uintptr_t kTimerBase = 10;

const char kDefaultHost[] = "127.0.0.1";
constexpr uint16_t kDefaultPort = 80;
const char kAllowPlainHttp[] = "allow_plain_http";

bool frame_thread_kind(int32_t kind) {
  return std::find(std::begin(kFrameThreadKinds), std::end(kFrameThreadKinds),
                   kind) != std::end(kFrameThreadKinds);
}

// Whatever happens to the task, the block is freed unless the handler took it.
struct hand_over_task {
  explicit hand_over_task(std::unique_ptr<cmd_param> b) : block(std::move(b)) {}
  void run() {
    // The handler is copied out first, because after release() the block can no longer be reached
    // from here.
    sync_thread_cmd_handler* handler = block->handler;
    handler->handle_response(block.release());
  }
  std::unique_ptr<cmd_param> block;
};

// Only the exact value 1 allows it; a missing settings object or any other number means no.
bool plain_http_allowed() {
  dll_factory::setting* s = dll_factory::setting::GetInstance();
  return s && s->GetNumber(setting_name::kPlexa, kAllowPlainHttp, 0) == 1;
}

}  // namespace

// The only way a block gets back to its handler. Kinds listed in kFrameThreadKinds are handled
// within this call, so callers must be ready for the handler to run before it returns. A block
// without a handler is simply freed.
void dispose_result(std::unique_ptr<cmd_param> block) {
  if (!block || !block->handler)
    return;
  if (frame_thread_kind(block->kind)) {
    sync_thread_cmd_handler* handler = block->handler;
    handler->handle_response(block.release());
    return;
  }
  // Shared ownership makes the lambda copyable, which it would not be if it held the unique_ptr
  // itself.
  auto task = std::make_shared<hand_over_task>(std::move(block));
  sync_thread::PostTask(
      FROM_HERE_NAMED("protocol_agent_handler::dispose_result"),
      [task] { task->run(); });
}

// ---- protocol_agent_handler

protocol_agent_handler::protocol_agent_handler(const std::string& host,
                                               uint16_t port)
    : last_activity_(platform::tick_count()) {
  set_target(host, port);
}

// A command still running is handed back as a transport failure, so its handler is not left
// waiting.
protocol_agent_handler::~protocol_agent_handler() {
  if (param_)
    finish(cmd_result_transport, nullptr, 0);
}

void protocol_agent_handler::send_param(std::unique_ptr<cmd_param> block) {
  if (!block)
    return;
  // A busy agent turns the new block away and keeps the running one. A block without a command
  // ends the same way, as there is nothing to send.
  if (param_ || !block->command) {
    // Never swapped under the running exchange.
    block->result = cmd_result_transport;
    dispose_result(std::move(block));
    return;
  }
  param_ = std::move(block);
  // A timeout of 0 becomes 1 and one above the frame's limit is cut to it. The timer id is 10 plus
  // the kind, so kind 4 uses 14.
  const uint32_t period = std::clamp<uint32_t>(
      param_->timeout, 1, frame_client::MAX_TIMER_MILLISECOND);
  frame_client::asyn_io_frame::GetInstance()->SetTimer(
      this, period, kTimerBase + static_cast<uintptr_t>(param_->kind), true);
  // Restarted for each command; otherwise idle time before this send would count as silence in
  // on_timer.
  last_activity_ = platform::tick_count();
  set_force_https(!plain_http_allowed());
  // A failure to start comes back through handle_network_error at once.
  send_command(*param_->command);
}

// The pointer is compared and not followed, so it may name a block that has already ended; it then
// matches nothing here.
void protocol_agent_handler::cancel(const cmd_param* block) {
  if (!param_ || param_.get() != block)
    return;
  finish(cmd_result_transport, nullptr, 0);
}

HRESULT protocol_agent_handler::on_timer(uintptr_t) {
  if (!param_)
    return S_OK;
  // For other kinds the first tick ends the exchange. For this kind a tick only checks the
  // silence, and reaching the limit exactly already counts as a timeout.
  if (param_->kind == kUpdateKind &&
      platform::tick_count() - last_activity_ < kUpdateSilenceMs)
    return S_OK;
  finish(cmd_result_timeout, nullptr, 0);
  return S_OK;
}

void protocol_agent_handler::on_progress() {
  last_activity_ = platform::tick_count();
}

// Handlers see two kinds of failure: a timeout stays one, and every other code becomes a transport
// failure.
void protocol_agent_handler::handle_network_error(int32_t code, int32_t) {
  if (!param_)
    return;
  finish(code == cmd_result_timeout ? cmd_result_timeout : cmd_result_transport,
         nullptr, 0);
}

void protocol_agent_handler::handle_response(uint8_t* data, uint32_t length) {
  if (!param_) {
    // The buffer belongs to this method once passed in, so a reply with no exchange to go to must
    // be released here.
    reply_buffer_free()(data);
    return;
  }
  finish(cmd_result_reply, data, length);
}

// Callers make sure param_ is set. It is moved out first, so a cancel or error arriving during the
// steps below finds no exchange and cannot end it twice.
void protocol_agent_handler::finish(int32_t result,
                                    uint8_t* reply,
                                    uint32_t length) {
  std::unique_ptr<cmd_param> block = std::move(param_);
  block->result = result;
  block->reply.reset(reply);
  // The length is forced to 0 without a buffer, so the two always agree.
  block->reply_length = reply ? length : 0;
  if (block->kind == 0 && block->handler) {
    block->record = std::make_unique<cmd_transfer_record>();
    block->record->stage = phase();
  }
  // A timer left from this exchange could otherwise tick into the next command and end it early.
  frame_client::asyn_io_frame::GetInstance()->KillTimers(this);
  // The exchange ends before the hand-over, so that a handler called at
  // once may send its next command on this agent: on the same connection
  // after a reply that allows it, on a new one otherwise.
  if (result == cmd_result_reply)
    end_exchange();
  else
    reset();
  // Must stay last: the handler may already have put a new command on this agent by the time this
  // returns.
  dispose_result(std::move(block));
}

// ---- protocol_agents

protocol_agents::protocol_agents()
    : protocol_agents(
          [] {
            dll_factory::setting* s = dll_factory::setting::GetInstance();
            return s ? s->GetString(setting_name::kPlexa, "plexa_conn_server",
                                    kDefaultHost)
                     : std::string(kDefaultHost);
          }(),
          [] {
            dll_factory::setting* s = dll_factory::setting::GetInstance();
            return static_cast<uint16_t>(
                s ? s->GetNumber(setting_name::kPlexa, "port", kDefaultPort)
                  : kDefaultPort);
          }()) {}

// Every agent gets the same target, the extra one included; they differ only in the commands they
// are given.
protocol_agents::protocol_agents(const std::string& host, uint16_t port) {
  for (auto& a : agents_)
    a = std::make_unique<protocol_agent_handler>(host, port);
  extra_ = std::make_unique<protocol_agent_handler>(host, port);
}

protocol_agents::~protocol_agents() = default;

protocol_agent_handler* protocol_agents::agent(int32_t kind) {
  if (kind < 0 || kind >= kKinds)
    return nullptr;
  return agents_[static_cast<size_t>(kind)].get();
}

// A send message transfers ownership of the block through its second argument. True means the
// message was consumed, whether or not the command could start.
bool protocol_agents::on_message(uint32_t code, uintptr_t, uintptr_t second) {
  auto* block = reinterpret_cast<cmd_param*>(second);
  switch (code) {
    case kSendMessage:
    case kExtraSendMessage: {
      std::unique_ptr<cmd_param> owned(block);
      // A null block looks up kind -1, which yields no agent, and dispose_result then ignores it.
      // On the extra agent send_param does the same.
      protocol_agent_handler* a =
          code == kExtraSendMessage ? extra() : agent(owned ? owned->kind : -1);
      if (!a) {
        if (owned)
          owned->result = cmd_result_transport;
        dispose_result(std::move(owned));
        return true;
      }
      a->send_param(std::move(owned));
      return true;
    }
    case kCancelMessage:
      // Only a name: whichever agent carries it stops.
      for (auto& a : agents_)
        a->cancel(block);
      extra_->cancel(block);
      return true;
    default:
      return false;
  }
}

// Answers a send message without sending it: the handler hears of a transport failure, and the
// block is not lost. A cancel owns nothing, so it is consumed without touching its pointer.
bool protocol_agents::discard_message(uint32_t code,
                                      uintptr_t,
                                      uintptr_t second) {
  if (code == kCancelMessage)
    return true;
  if (code != kSendMessage && code != kExtraSendMessage)
    return false;
  std::unique_ptr<cmd_param> block(reinterpret_cast<cmd_param*>(second));
  if (block)
    block->result = cmd_result_transport;
  dispose_result(std::move(block));
  return true;
}

}  // namespace engine
