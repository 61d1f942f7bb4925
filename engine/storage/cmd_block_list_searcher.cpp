/*
 * Sends one block-list query at a time through storage_handler and turns its ending into one
 * report. An answer, a transport error and the last time-out all pass through end and then report,
 * which clears the retry state, tells the listener and hands the searcher back to its pool. From
 * then on the pool may give it to another content, so the release has to stay the last step.
 */
#include "engine/storage/cmd_block_list_searcher.h"

#include <arpa/inet.h>

#include "common/cmd/cmd_stream.h"
#include "engine/storage/blocklist_pool_manager.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

constexpr int32_t kListed = 0;
constexpr int32_t kFailed = 6;
constexpr int32_t kRefused = 8;
constexpr int32_t kThirdTimeout = 5;
// 28 bytes an entry: with 84 bytes left after the count, 3 entries fit and a count of 4 is
// refused.
constexpr uint32_t kEntryBytes = 4 + 4 + cmd_block_list_searcher::kHashSize;

}  // namespace

bool cmd_block_list_searcher_resp::decode_parameters(const uint8_t* data,
                                                     size_t length) {
  hashes.clear();
  if (!data || length > UINT32_MAX)
    return false;
  try {
    cmd_stream in(static_cast<const void*>(data),
                  static_cast<uint32_t>(length));
    result = ntohs(in.read_u16());
    // A refusal carries no list, so the reply counts as well formed and handle_response passes its
    // code on as kRefused.
    if (result != 0)
      return true;
    const uint32_t count = ntohl(in.read_u32());
    // Bounded by what arrived, so a forged count cannot claim memory.
    if (count > in.bytes_remaining() / kEntryBytes)
      return false;
    hashes.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      in.read_u32();
      std::string hash;
      in.read_string_net(hash);
      if (hash.size() != cmd_block_list_searcher::kHashSize) {
        hashes.clear();
        return false;
      }
      hashes.push_back(std::move(hash));
    }
    if (in.bytes_remaining() != 0) {
      hashes.clear();
      return false;
    }
    return true;
  } catch (const std::exception&) {
    hashes.clear();
    return false;
  }
}

cmd_block_list_searcher::cmd_block_list_searcher(blocklist_pool_manager* pool,
                                                 block_list_events* events,
                                                 std::string host,
                                                 uint16_t port)
    : storage_handler(std::move(host), port), pool_(pool), events_(events) {
  start_time = platform::tick_count();
}

bool cmd_block_list_searcher::send_query(const std::string& query) {
  // Query and time are stored before the busy check, so a call that returns false still replaces
  // what the next time-out will send.
  pending_ = query;
  start_time = platform::tick_count();
  if (busy())
    return false;
  const size_t q = query.find('?');
  const std::string tail = q == std::string::npos ? query : query.substr(q + 1);
  const request_target t = target();
  start(t, compose_get_text(t, "/blocklist?" + tail), kTimerId, kTimeoutMs);
  return true;
}

void cmd_block_list_searcher::on_other_timer(uintptr_t id) {
  if (id != kTimerId || !busy())
    return;
  // attempts is 0, 1 and 2 at successive time-outs: the first two send again, the third gives up
  // after about 15 s.
  if (attempts > 1) {
    release_send_operation();
    handle_network_error(kStorageTimedOut, kThirdTimeout);
    return;
  }
  // The request must be ended first, since send_query sends nothing while busy() holds.
  end();
  ++attempts;
  send_query(pending_);
}

void cmd_block_list_searcher::handle_network_error(int32_t, int32_t detail) {
  end();
  report(kFailed, detail, {});
}

void cmd_block_list_searcher::handle_response(const uint8_t* data,
                                              uint32_t length) {
  end();
  cmd_block_list_searcher_resp resp;
  if (!resp.decode_parameters(data, length))
    report(kFailed, -1, {});
  else if (resp.result != 0)
    report(kRefused, resp.result, {});
  else
    report(kListed, 0, resp.hashes);
}

void cmd_block_list_searcher::report(int32_t kind,
                                     int32_t code,
                                     const std::vector<std::string>& list) {
  // A copy, because the listener gets it by reference and a release during the call would clear
  // the member.
  const std::string for_gcid = gcid;
  pending_.clear();
  attempts = 0;
  end();
  if (events_)
    events_->on_block_list(for_gcid, kind, code, list);
  if (pool_)
    pool_->release(this);
}

}  // namespace engine
