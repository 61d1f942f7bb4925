// The life of one sync-server request, from the handler's side: the
// parameter block that travels to the protocol agent and back (cmd_param),
// the base of every command handler (sync_thread_cmd_handler), and the table
// of what each handler sends and how it names its failures.
//
// A handler builds its request, wraps it in a cmd_param and posts it to the
// network command object (message 100, or 102 for the keep-alive ping); the
// agent of the block's kind carries it and gives it back with a result (0, 13
// or 14) to the handler's handle_response: on the frame thread for kinds 7
// and 8, as a task on the sync thread for the others. The handler then checks
// the block (check_response) and reports to its receiver.
//
// Ownership: from the post until it comes back, the block is the agent's; the
// handler keeps only its address, to know it again. It comes back exactly once
// (with its outcome, or with result 14 after a cancel), and the handler owns it
// from then on until its next start or its destruction, so a receiver may read
// the block and the reply object during handle_response. A block that comes
// back after the handler has moved on to another request is freed unread.
//
//   class cmd_plexa_ping_handler : public sync_thread_cmd_handler {
//     void send(...) { start_request(std::move(ping), 2, 15000); }
//     void handle_response(cmd_param* p) override {
//       if (!check_response(p)) return;
//       ... reply() ...
//     }
//   };
//
// Thread-safety: a handler belongs to the thread its outcomes arrive on (the
// sync thread, or the frame thread for kinds 7 and 8); its requests are
// started and cancelled from that thread too. It must outlive the loop its
// outcomes are posted to, or the agents that call it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/protocol/ssr_command.h"

namespace engine {

class sync_thread_cmd_handler;
struct sync_handler_spec;

// Results of a carried block.
enum cmd_result : int32_t {
  cmd_result_reply = 0,       // a reply frame came back
  cmd_result_timeout = 13,    // no reply within the block's time-out
  cmd_result_transport = 14,  // any other failure, a cancel included
};

// Handler errors beyond the block's results.
enum cmd_decode_error : int32_t {
  cmd_error_undecodable = 104,  // the reply frame did not decode
  cmd_error_crc = 105,          // its enciphered body failed the CRC check
};

// What the agent saw of an exchange of kind 0.
struct cmd_transfer_record {
  int32_t stage = 0;  // 0 idle, 1 connecting, 2 sending, 3 receiving, 4 done
  uint64_t bytes_sent = 0;
  uint32_t reserved = 0;
};

// Frees a reply buffer of the transport (heap_alloc).
struct reply_buffer_free {
  void operator()(uint8_t* data) const;
};

// One outstanding request and, once back, its outcome.
struct cmd_param {
  sync_thread_cmd_handler* handler = nullptr;  // none: the outcome is freed
  int32_t kind = 0;                      // 0-12: the agent that carries it
  std::unique_ptr<ssr_command> command;  // the request
  uint32_t timeout = 0;                  // the agent's timer period, ms
  std::unique_ptr<uint8_t[], reply_buffer_free> reply;  // the reply frame
  uint32_t reply_length = 0;
  int32_t result = cmd_result_reply;
  std::unique_ptr<cmd_transfer_record> record;  // kind 0 only
};

class sync_thread_cmd_handler {
 public:
  sync_thread_cmd_handler();
  sync_thread_cmd_handler(const sync_thread_cmd_handler&) = delete;
  sync_thread_cmd_handler& operator=(const sync_thread_cmd_handler&) = delete;
  // Frees the last block and reply object. A block still out is the agent's.
  virtual ~sync_thread_cmd_handler();

  // Asks the agent carrying the current request to stop (message 101) and
  // marks the handler cancelled: no outcome of that request reaches a
  // receiver. The block still comes back, and is freed then.
  virtual void cancel();
  // Receives a block back; the handler owns it from here on.
  virtual void handle_response(cmd_param* block) = 0;
  // A failure of the request: a block result (13, 14) or a decode error (104,
  // 105); `reply` is none for these.
  virtual void handle_network_error(int32_t code, ssr_command* reply) = 0;

  // A request is out and not cancelled.
  bool busy() const { return outstanding_ != nullptr && !cancelled_; }
  bool cancelled() const { return cancelled_; }

 protected:
  // Frees the previous block and reply object, clears the cancelled mark and
  // posts a new block with `request` (its set_defaults done and its fields
  // filled by the caller) to the network command object as `message` (100,
  // or 102 for the keep-alive ping). False, with nothing sent and no outcome
  // to come, while a request is out and not cancelled (a handler carries one
  // request at a time) or when the network command object cannot be reached.
  bool start_request(std::unique_ptr<ssr_command> request,
                     int32_t kind,
                     uint32_t timeout_ms,
                     uint32_t message = 100);

  // The check every handle_response begins with: takes `block`, drops it when
  // it is not the request out or the handler was cancelled, reports a failed
  // exchange (its result) or an undecodable reply (105 when the CRC check
  // failed, else 104) to handle_network_error, and answers true once the
  // reply decoded into the object reply() returns.
  bool check_response(cmd_param* block);

  // Takes `block` back: true when it is the request out and the handler was
  // not cancelled; otherwise it is freed (a block given back after a cancel
  // and a newer start) or kept unread. For a handler that reads no reply.
  bool take_back(cmd_param* block);

  // Whether `block` is the request out (cancelled or not), as opposed to one
  // given back after a cancel and a newer start.
  bool is_outstanding(const cmd_param* block) const {
    return block && block == outstanding_;
  }
  // The spec row of the handler class `handler`; it must be in the table.
  static const sync_handler_spec& spec_of(std::string_view handler);

  // The block last taken back and the reply decoded from it.
  cmd_param* block() const { return block_.get(); }
  ssr_command* reply() const { return reply_.get(); }
  // The reply, taken from the handler: a start of the next request inside
  // handle_response (which frees the reply the handler keeps) leaves it.
  std::unique_ptr<ssr_command> take_reply() { return std::move(reply_); }

 private:
  bool cancelled_ = false;
  const cmd_param* outstanding_ = nullptr;  // the agent's; compared, never read
  std::unique_ptr<cmd_param> block_;
  std::unique_ptr<ssr_command> reply_;
};

// One row of the handlers' table: the request each sends, the agent that
// carries it, its time-out and how it names its failures.
struct sync_handler_spec {
  const char* handler;
  const char* request;
  int32_t kind;      // 0-12
  uint32_t message;  // 100, or 102 for the extra agent
  uint32_t timeout_ms;
  int32_t status_code;     // a reply with a non-zero status; 0: not reported
  bool keeps_timeout;      // a time-out (13) is reported as 13
  int32_t transport_code;  // every other failure; 0: not reported
};

extern const sync_handler_spec kSyncHandlerSpecs[12];

// The row of a handler class, or null.
const sync_handler_spec* find_sync_handler_spec(std::string_view handler);

// The code a handler reports for a failed exchange or reply (13, 14, 104,
// 105): 13 as 13 where the row keeps it, every other code as the row's
// transport code. 0 for a row that reports none.
int32_t map_transport_error(const sync_handler_spec& spec, int32_t code);

}  // namespace engine
