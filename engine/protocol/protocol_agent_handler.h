// The carriers of sync-server commands: one protocol_agent_handler per
// command kind (and one extra for the keep-alive ping), each taking one
// cmd_param at a time to the sync connection server inside an HTTP POST and
// giving it back to its handler with the outcome.
//
// An agent arms a repeating timer with the block's time-out when it sends.
// The first timer event ends the command with result 13, except for the
// update kind (4), which is ended only once kUpdateSilenceMs have passed
// without the exchange sending or receiving anything; each event before that
// is ignored. A reply ends it with result 0 and the frame, any transport
// failure with 14.
//
// The block is the agent's from send_param until it is handed back, which
// happens exactly once: with the outcome, at once with 14 when the agent is
// already carrying another block (the running exchange is never touched), at
// once with 14 after a cancel naming it, and with 14 when the agent is
// destroyed while carrying it. Hand-over calls the handler's handle_response
// directly for kinds 7 and 8, and posts it to the sync thread for the others
// (a block whose task is dropped because the thread has stopped is freed).
// A block without a handler is freed.
//
// Each agent keeps its connection between commands while the server's
// replies allow it (HTTP keep-alive): the pages of an update, the commits of
// a first sync go one after another without a new connection (and TLS
// handshake) each; a command that meets a connection the server closed
// meanwhile goes once more on a new one.
//
// Frames carry tokens and session ids, so the agents speak TLS (to the
// "plexa"/"https_port" setting) unless the setting "plexa"/"allow_plain_http"
// is 1.
//
// protocol_agents holds the fourteen agents of the network command object
// and routes its messages 100 (send), 101 (cancel) and 102 (send on the
// extra agent) to them.
//
// Thread-safety: frame thread only. The blocks reach them through frame
// messages from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/asyn_io_frame/cmd_tcp_handler.h"
#include "engine/protocol/sync_thread_cmd_handler.h"

namespace engine {

// How long an update exchange may stay silent before it ends with 13.
constexpr uint32_t kUpdateSilenceMs = 180000;
// The kind whose exchange is kept alive while it shows progress.
constexpr int32_t kUpdateKind = 4;
// The kinds whose outcome is handled on the frame thread.
constexpr int32_t kFrameThreadKinds[] = {7, 8};

// Gives `block` back: frees it when it names no handler; otherwise hands it
// to the handler's handle_response, at once for kinds 7 and 8, else through
// the sync thread.
void dispose_result(std::unique_ptr<cmd_param> block);

class protocol_agent_handler : public frame_client::cmd_tcp_handler {
 public:
  protocol_agent_handler(const std::string& host, uint16_t port);
  // A block still carried is handed back with 14.
  ~protocol_agent_handler() override;

  // Carries `block` (see above); the agent owns it until it hands it back.
  void send_param(std::unique_ptr<cmd_param> block);
  // Stops the exchange of `block` and hands the block back with 14 when it is
  // the one carried; any other block is left alone (its outcome is on its
  // way already).
  void cancel(const cmd_param* block);
  bool carrying() const { return static_cast<bool>(param_); }

  HRESULT on_timer(uintptr_t timer_id) override;
  void handle_network_error(int32_t code, int32_t detail) override;
  void handle_response(uint8_t* data, uint32_t length) override;
  void on_progress() override;

 private:
  // Stops the timers and the exchange and hands the block back; the
  // connection stays for the agent's next command after a reply that
  // allows it (cmd_tcp_handler::end_exchange), else it closes.
  void finish(int32_t result, uint8_t* reply, uint32_t length);

  std::unique_ptr<cmd_param> param_;
  uint32_t last_activity_;  // tick count of the last send or progress
};

class protocol_agents {
 public:
  static constexpr int32_t kKinds = 13;

  // The agents of kinds 0-12 and the extra one, all for the host of
  // "plexa"/"plexa_conn_server" (127.0.0.1 when unset) and the port of
  // "plexa"/"port" (80 when unset).
  protocol_agents();
  protocol_agents(const std::string& host, uint16_t port);
  ~protocol_agents();

  // Messages 100, 101 and 102 with a block as the second parameter: true when
  // the message was one of them (the block then taken, or, for 101, only
  // named). A block whose kind has no agent is handed back with 14.
  bool on_message(uint32_t code, uintptr_t first, uintptr_t second);
  // The same messages left undelivered: the blocks of 100 and 102 are handed
  // back with 14 (101 names a block it does not own). True when it was one.
  static bool discard_message(uint32_t code, uintptr_t first, uintptr_t second);

  protocol_agent_handler* agent(int32_t kind);
  protocol_agent_handler* extra() { return extra_.get(); }

 private:
  std::array<std::unique_ptr<protocol_agent_handler>, kKinds> agents_;
  std::unique_ptr<protocol_agent_handler> extra_;
};

}  // namespace engine
