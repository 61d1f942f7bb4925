/*
 * Carries a handler's single request out to a protocol agent and back, and turns what comes back
 * into either a decoded reply or an error code. start_request gives the block away and keeps its
 * address in outstanding_; take_back matches a returning block against that address and moves it
 * into block_, and check_response builds on that to decode. The table and its two lookups supply
 * each handler's kind, time-outs and reported codes.
 */
#include "engine/protocol/sync_thread_cmd_handler.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/base/heap.h"
#include "engine/network/io_thread.h"

namespace engine {

namespace {
constexpr uint32_t kSyncThreadCmdHandlerCancelMessage = 101;
}  // namespace

void reply_buffer_free::operator()(uint8_t* data) const {
  heap_free(data);
}

sync_thread_cmd_handler::sync_thread_cmd_handler() = default;

sync_thread_cmd_handler::~sync_thread_cmd_handler() = default;

// outstanding_ stays set, so the returning block is still recognised, while the mark makes busy()
// false and a new start possible at once.
void sync_thread_cmd_handler::cancel() {
  cancelled_ = true;
  if (outstanding_) {
    // The address only names the block to the agent, which owns it.
    io_thread::PostMessage(kSyncThreadCmdHandlerCancelMessage, 0,
                           const_cast<cmd_param*>(outstanding_));
  }
}

bool sync_thread_cmd_handler::start_request(
    std::unique_ptr<ssr_command> request,
    int32_t kind,
    uint32_t timeout_ms,
    uint32_t message) {
  if (busy() || !request)
    return false;
  // Reached only past the busy check, so a start refused there leaves the last block and reply
  // readable.
  block_.reset();
  reply_.reset();
  cancelled_ = false;
  auto block = std::make_unique<cmd_param>();
  block->handler = this;
  block->kind = kind;
  block->command = std::move(request);
  block->timeout = timeout_ms;
  if (FAILED(io_thread::PostMessage(message, 0, block.get())))
    return false;
  // The agent owns it now.
  outstanding_ = block.release();
  return true;
}

bool sync_thread_cmd_handler::take_back(cmd_param* p) {
  // Owning the block from the first line frees it on the early return. The comparison below uses
  // the address alone.
  std::unique_ptr<cmd_param> taken(p);
  if (!p || p != outstanding_)
    return false;  // given back after a cancel and a newer start
  // Cleared before any outcome is reported, so a receiver can start its next request from inside
  // the report.
  outstanding_ = nullptr;
  block_ = std::move(taken);
  reply_.reset();
  return !cancelled_;
}

bool sync_thread_cmd_handler::check_response(cmd_param* p) {
  if (!take_back(p))
    return false;
  // p is still valid here because block_ now owns it. Once handle_network_error has run it may not
  // be, as a new start frees block_, so each failure path returns straight away.
  if (p->result != cmd_result_reply) {
    handle_network_error(p->result, nullptr);
    return false;
  }
  reply_.reset(p->command ? p->command->create_reply() : nullptr);
  if (!reply_) {
    handle_network_error(cmd_error_undecodable, nullptr);
    return false;
  }
  try {
    reply_->decode(reinterpret_cast<const char*>(p->reply.get()),
                   p->reply_length);
  } catch (const std::exception& e) {
    // The exception's text is all that separates 105 from 104, so it must match the decoder's
    // wording exactly.
    handle_network_error(std::strcmp(e.what(), "crc check err!") == 0
                             ? cmd_error_crc
                             : cmd_error_undecodable,
                         nullptr);
    return false;
  }
  return true;
}

const sync_handler_spec& sync_thread_cmd_handler::spec_of(
    std::string_view handler) {
  const sync_handler_spec* spec = find_sync_handler_spec(handler);
  if (!spec)
    std::abort();  // a handler class missing from the table
  return *spec;
}

// ---- the handlers' table

const sync_handler_spec kSyncHandlerSpecs[12] = {
    {"cmd_plexa_login_by_token_hadler", "cmd_plexa_login_by_token", 1, 100,
     10000, 6, true, 2},
    {"cmd_plexa_active_site_handler", "cmd_plexa_active_site", 1, 100, 10000,
     230, false, 21},
    {"cmd_plexa_ping_handler", "cmd_plexa_ping", 2, 100, 15000, 122, true, 121},
    {"cmd_noreply_ping_handler", "cmd_plexa_ping", 3, 102, 15000, 0, false, 0},
    {"cmd_plexa_update_handler", "cmd_plexa_update", 4, 100, 5000, 23, true,
     21},
    {"cmd_plexa_commit_handler", "cmd_plexa_commit", 5, 100, 300000, 51, false,
     53},
    {"cmd_plexa_get_tree_handler", "cmd_plexa_get_tree", 6, 100, 120000, 56,
     true, 14},
    {"cmd_plexa_authcode_handler", "cmd_plexa_authcode", 7, 100, 15000, 143,
     true, 141},
    {"cmd_plexa_usb_import_handler", "cmd_plexa_usb_import", 9, 100, 15000, 172,
     true, 171},
    {"cmd_plexa_set_cfg_info_handler", "cmd_plexa_set_cfg_info", 10, 100, 15000,
     162, true, 161},
    {"cmd_plexa_merge_account_handler", "cmd_plexa_merge_account", 11, 100,
     10000, 220, false, 13},
    {"cmd_plexa_adjust_merge_account_handler", "cmd_plexa_adjust_merge_account",
     11, 100, 10000, 231, false, 2},
};

const sync_handler_spec* find_sync_handler_spec(std::string_view handler) {
  for (const sync_handler_spec& s : kSyncHandlerSpecs) {
    if (handler == s.handler)
      return &s;
  }
  return nullptr;
}

// For the cmd_plexa_ping_handler row, 13 stays 13 and 14, 104 or 105 become 121; for
// cmd_plexa_commit_handler, which does not keep time-outs, 13 becomes 53 too.
int32_t map_transport_error(const sync_handler_spec& spec, int32_t code) {
  if (code == cmd_result_timeout && spec.keeps_timeout)
    return cmd_result_timeout;
  return spec.transport_code;
}

}  // namespace engine
