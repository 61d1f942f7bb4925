/*
 * Fetches cloud directory trees one request at a time from a queue that several threads may fill.
 * A caller's request is queued under the lock, claimed by setting the busy flag, and posted to the
 * sync thread, which sends it. The reply carries neither the tag nor the display path, so the
 * request that is out is remembered and its values are handed to the dispatcher with the result.
 * Once an outcome has been reported, the busy flag is cleared and the next request is taken.
 */
#include "engine/protocol/cmd_plexa_get_tree.h"

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/core/worker_threads.h"
#include "engine/protocol/sync_command_links.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kCmdPlexaGetTreeHandler[] = "cmd_plexa_get_tree_handler";
constexpr int32_t kCmdPlexaGetTreeRefused = 56;

// These modes also decide the entry layout: decode_fields reads full entries for them and light
// ones for the rest.
bool lists_names(uint8_t mode) {
  return mode == 0 || mode == 2;
}

// Mode 5 brings directories without names; for a mode outside this list, such as 3, decoding ends
// after the mode byte.
bool lists_directories(uint8_t mode) {
  return mode == 0 || mode == 1 || mode == 2 || mode == 5;
}

}  // namespace

void cmd_plexa_get_tree_resp::set_defaults() {
  set_identity("cmd_plexa_get_tree_resp", 113);
}

void cmd_plexa_get_tree_resp::decode_fields(cmd_stream& stream) {
  if (status() != 0)
    return;
  wire_in in(stream);
  mode = in.u8();
  names.clear();
  directories.clear();
  if (lists_names(mode)) {
    for (uint32_t n = in.u32(); n > 0; --n)
      names.push_back(utf8_to_system_text(in.str()));
  }
  if (!lists_directories(mode))
    return;
  const bool full = lists_names(mode);
  for (uint32_t n = in.u32(); n > 0; --n) {
    tree_directory dir;
    dir.id = in.u64();
    const std::string path = in.str();
    const bool dir_ok = path.empty() || valid_server_path(path);
    dir.path = platform::utf8_to_utf16(path);
    // Entries are read even when the record's path is bad, because the next record starts only
    // after the last of them.
    for (uint32_t e = in.u32(); e > 0; --e) {
      tree_item item;
      const std::string name = in.str();
      item.time = wire_seconds_to_filetime(in.u64());
      if (full) {
        item.first_flag = in.u8();
        item.hash = in.str();
        item.size = in.u64();
        item.second_flag = in.u8();
        // An extra text that begins with a NUL byte counts as no text.
        item.extra = in.str();
        if (!item.extra.empty() && item.extra[0] == '\0')
          item.extra.clear();
      } else {
        item.first_flag = 1;
        item.hash.assign(20, '\xFF');
      }
      // Tested only after the entry's fields are read, so the stream stays in step, and before the
      // name check, so the root is never counted as rejected.
      if (name == "/" && path.empty())
        continue;  // the listed root itself
      if (!valid_server_path(name)) {
        // Bad entries count even inside a bad record: a record with an invalid path and three
        // entries, one of them badly named, adds 2.
        ++rejected;
        continue;
      }
      item.name = platform::utf8_to_utf16(name);
      if (dir_ok)
        dir.items.push_back(std::move(item));
    }
    if (dir_ok)
      directories.push_back(std::move(dir));
    else
      ++rejected;
  }
}

void cmd_plexa_get_tree::set_defaults() {
  set_identity("cmd_plexa_get_tree", 13);
}

ssr_command* cmd_plexa_get_tree::create_reply() {
  return new cmd_plexa_get_tree_resp;
}

void cmd_plexa_get_tree::write_fields(wire_out& out) {
  out.str(first_text);
  out.str(path);
  out.u8(mode);
}

cmd_plexa_get_tree_handler* cmd_plexa_get_tree_handler::GetInstance() {
  return engine_singleton<cmd_plexa_get_tree_handler>::get();
}

void cmd_plexa_get_tree_handler::enqueue(const std::string& first_text,
                                         const std::u16string& path,
                                         uint8_t mode,
                                         int32_t tag,
                                         const std::u16string& display_path,
                                         uint8_t first_flag,
                                         uint8_t second_flag) {
  queued_tree_request r;
  r.first_text = first_text;
  r.path = platform::utf16_to_utf8(path);
  r.mode = mode;
  r.tag = tag;
  r.display_path = display_path;
  r.first_flag = first_flag;
  r.second_flag = second_flag;
  {
    // The lock must be released before get_manager, which takes the same non-recursive mutex. With
    // a request out, queuing A with tag 2, then B with tag 0, then C with tag 1 leaves the order
    // C, B, A.
    std::lock_guard hold(lock_);
    if (tag == 2)
      queue_.push_back(std::move(r));
    else
      queue_.push_front(std::move(r));
  }
  get_manager();
}

void cmd_plexa_get_tree_handler::get_manager() {
  std::lock_guard hold(lock_);
  int32_t idle = 0;
  // Moving 0 to 1 claims the only sending slot; when it is taken, the finish() of the request out
  // looks at the queue again.
  if (!busy_.compare_exchange_strong(idle, 1))
    return;
  if (queue_.empty()) {
    busy_ = 0;
    return;
  }
  in_flight_ = std::move(queue_.front());
  queue_.pop_front();
  // The task runs later without the lock, so it gets its own copy and does not read in_flight_.
  // PostTask must not run it inline: send_next can come back here and lock again.
  queued_tree_request copy = in_flight_;
  if (!sync_thread::PostTask(
          FROM_HERE_NAMED("cmd_plexa_get_tree_handler::get_manager"),
          [this, copy] { send_next(copy); })) {
    // No sync thread to send from: the queue stays for a later call.
    queue_.push_front(std::move(in_flight_));
    busy_ = 0;
  }
}

void cmd_plexa_get_tree_handler::send_next(const queued_tree_request& r) {
  auto request = std::make_unique<cmd_plexa_get_tree>();
  request->first_text = r.first_text;
  request->path = r.path;
  request->mode = r.mode;
  request->tag = r.tag;
  const sync_handler_spec& spec = spec_of(kCmdPlexaGetTreeHandler);
  if (start_request(std::move(request), spec.kind, spec.timeout_ms,
                    spec.message))
    return;
  // Nothing was sent, so no outcome will come: report it as a transport
  // failure and go on with the queue rather than stall it.
  handle_network_error(cmd_result_transport, nullptr);
  // Comes after the report, which reads in_flight_; finish() may replace that with the next
  // request.
  finish();
}

void cmd_plexa_get_tree_handler::cancel() {
  sync_thread_cmd_handler::cancel();
  busy_ = 0;
}

void cmd_plexa_get_tree_handler::finish() {
  // Must be cleared first, or the exchange in get_manager would fail and the queue would stand
  // still.
  busy_ = 0;
  get_manager();
}

void cmd_plexa_get_tree_handler::handle_response(cmd_param* block) {
  // Only the request out ends here: a cancel has already freed the queue, and
  // a block given back after a cancel must not free it under a newer request.
  const bool current = is_outstanding(block) && !cancelled();
  if (check_response(block)) {
    auto* r = static_cast<cmd_plexa_get_tree_resp*>(reply());
    queued_tree_request sent;
    {
      std::lock_guard hold(lock_);
      sent = in_flight_;
    }
    if (sync_dispatcher_results* to = get_sync_command_links().dispatcher) {
      if (r->status() != 0) {
        // A refused reply decodes no mode and would show 0, so the mode asked for is filled in.
        r->mode = sent.mode;
        to->notify_get_tree_failed(kCmdPlexaGetTreeRefused, *r, sent.tag);
      } else {
        to->notify_get_tree_success(*r, sent.tag, sent.display_path,
                                    sent.first_flag, sent.second_flag);
      }
    }
  }
  if (current)
    finish();
}

// Reports only and leaves the queue claimed; send_next calls finish() itself afterwards. The reply
// passed on is empty except for the mode.
void cmd_plexa_get_tree_handler::handle_network_error(int32_t code,
                                                      ssr_command*) {
  queued_tree_request sent;
  {
    std::lock_guard hold(lock_);
    sent = in_flight_;
  }
  cmd_plexa_get_tree_resp empty;
  empty.mode = sent.mode;
  if (sync_dispatcher_results* to = get_sync_command_links().dispatcher)
    to->notify_get_tree_failed(
        map_transport_error(spec_of(kCmdPlexaGetTreeHandler), code), empty,
        sent.tag);
}

size_t cmd_plexa_get_tree_handler::queued() const {
  std::lock_guard hold(lock_);
  // The request out has left the queue already and is not included.
  return queue_.size();
}

}  // namespace engine
