/*
 * Asks for one page of changes per position and turns the reply into maps in two passes. The
 * decode walks every change to check it but keeps only the raw bytes of each namespace;
 * read_update_changes later parses those bytes into entries keyed by folded path. The handler
 * hands the reply to the update link between the two passes, then makes sure the second has run
 * before counting items. Both passes go through read_change, so they agree on the layout. Sends,
 * receipts, failures and elapsed time go to the shared statistic_update object.
 */
#include "engine/protocol/cmd_plexa_update.h"

#include <cwctype>

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/protocol/sync_command_links.h"
#include "engine/statistics/statistic_records.h"
#include "platform/base/clock.h"
#include "platform/text/utf.h"

namespace engine {

namespace {
constexpr char kCmdPlexaUpdateHandler[] = "cmd_plexa_update_handler";
constexpr int32_t kCmdPlexaUpdateRefused = 23;
constexpr uint32_t kWindow = 10000;

// One change as the reply lays it out, its texts pointing into the reply.
struct change_fields {
  uint8_t first_flag = 0;
  uint8_t second_flag = 0;
  std::string_view name;
  std::string_view first_text;
  uint64_t value = 0;
  uint8_t third_flag = 0;
  uint64_t seconds = 0;
  std::string_view second_text;
};

// The one place that knows the field order of a change. The views stay usable only as long as the
// buffer behind the reader, so whoever keeps a change must copy its texts.
change_fields read_change(wire_in& in) {
  change_fields f;
  f.first_flag = in.u8();
  f.second_flag = in.u8();
  f.name = in.str_view();
  f.first_text = in.str_view();
  f.value = in.u64();
  f.third_flag = in.u8();
  f.seconds = in.u64();
  f.second_text = in.str_view();
  return f;
}
}  // namespace

// Each unit is mapped alone, so the result has as many units as the name.
std::u16string fold_change_name(const std::u16string& name) {
  std::u16string out = name;
  for (char16_t& c : out)
    c = static_cast<char16_t>(std::towlower(c));
  return out;
}

// "Docs/A" gains a slash and becomes "/docs/a", the same key as "/docs/A". An empty name gives
// "/".
std::u16string update_change_key(const std::u16string& name) {
  return fold_change_name(!name.empty() && name.front() == u'/' ? name
                                                                : u"/" + name);
}

void cmd_plexa_update_resp::set_defaults() {
  set_identity("cmd_plexa_update_resp", 106);
}

void cmd_plexa_update_resp::decode_fields(cmd_stream& stream) {
  if (status() != 0)
    return;
  wire_in in(stream);
  first_value = in.u64();
  second_value = in.u64();
  for (uint32_t n = in.u32(); n > 0; --n) {
    const std::string text = in.str();
    if (!text.empty())
      texts.push_back(utf8_to_system_text(text));
  }
  for (uint32_t n = in.u32(); n > 0; --n) {
    const uint64_t key = in.u64();
    update_namespace ns;
    ns.first_number = in.u32();
    ns.second_number = in.u32();
    ns.flag = in.u8();
    // Every change is tallied here, even in a namespace that a later one with the same key
    // replaces, so total_changes can exceed rejected plus kept_changes.
    const uint32_t count = in.u32();
    // Each change passed over field by field, as it will be read: a change
    // that does not fit the body fails the decode here, not later.
    const uint8_t* begin = stream.cursor();
    for (uint32_t c = count; c > 0; --c) {
      ++total_changes;
      if (!valid_server_path(read_change(in).name))
        ++rejected;
    }
    // The copy spans everything the loop consumed, rejected changes included, which is why
    // unread_count is the count from the wire and not the number of valid names.
    ns.unread.assign(reinterpret_cast<const char*>(begin),
                     static_cast<size_t>(stream.cursor() - begin));
    ns.unread_count = count;
    namespaces[key] = std::move(ns);
  }
}

void cmd_plexa_update_resp::read_changes() {
  if (changes_read_)
    return;
  changes_read_ = true;
  kept_changes = read_update_changes(&namespaces);
}

// Only namespaces with unread bytes are parsed, while the total also covers maps filled by an
// earlier call.
uint64_t read_update_changes(
    std::map<uint64_t, update_namespace>* namespaces) {
  uint64_t kept = 0;
  for (auto& [key, ns] : *namespaces) {
    if (!ns.unread.empty()) {
      cmd_stream stream(static_cast<const void*>(ns.unread.data()),
                        static_cast<uint32_t>(ns.unread.size()));
      wire_in in(stream);
      for (uint32_t c = ns.unread_count; c > 0; --c) {
        const change_fields f = read_change(in);
        // The name is tested again because the stored bytes still contain the rejected changes.
        if (!valid_server_path(f.name))
          continue;  // counted in `rejected` by the decode
        update_change change;
        change.first_flag = f.first_flag;
        change.second_flag = f.second_flag;
        change.name = platform::utf8_to_utf16(f.name);
        change.first_text = f.first_text;
        change.value = f.value;
        change.third_flag = f.third_flag;
        change.time = wire_seconds_to_filetime(f.seconds);
        change.second_text = f.second_text;
        // The key is built before the move below, which would otherwise leave change.name empty.
        const std::u16string folded = update_change_key(change.name);
        ns.changes[folded] = std::move(change);
      }
      // Swapping with a temporary releases the memory, where clear() could keep the capacity. The
      // emptied string also marks the namespace as read, and the views into it end here, after
      // their texts were copied.
      std::string().swap(ns.unread);
      ns.unread_count = 0;
    }
    kept += ns.changes.size();
  }
  return kept;
}

void cmd_plexa_update::set_defaults() {
  set_identity("cmd_plexa_update", 6);
}

ssr_command* cmd_plexa_update::create_reply() {
  return new cmd_plexa_update_resp;
}

void cmd_plexa_update::write_fields(wire_out& out) {
  out.str(text);
  out.u32(version);
  out.u32(static_cast<uint32_t>(positions.size()));
  for (const update_position& p : positions) {
    out.u64(p.position);
    out.u32(p.first_number);
    // The upper bound is worked out from first_number, not taken from second_number: 500 is sent
    // as 500 and 10500.
    out.u32(p.first_number + kWindow);
    out.str("");
    out.u8(p.second_byte);
  }
}

cmd_plexa_update_handler* cmd_plexa_update_handler::GetInstance() {
  return engine_singleton<cmd_plexa_update_handler>::get();
}

bool cmd_plexa_update_handler::start(
    const std::string& text,
    const std::vector<update_position>& positions) {
  auto request = std::make_unique<cmd_plexa_update>();
  request->text = text;
  request->positions = positions;
  // Normalises the request's own copies to match what write_fields sends; the caller's positions
  // stay as they were.
  for (update_position& p : request->positions) {
    p.second_number = p.first_number + kWindow;
    p.text.clear();
  }
  const sync_handler_spec& spec = spec_of(kCmdPlexaUpdateHandler);
  if (!start_request(std::move(request), spec.kind, spec.timeout_ms,
                     spec.message))
    return false;
  // Counted only once the request has started, so a failed start leaves both the send count and
  // the start time alone.
  statistic_update::GetInstance()->count_send();
  started_ms_ = platform::current_clock().tick_count();
  return true;
}

void cmd_plexa_update_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  auto* r = static_cast<cmd_plexa_update_resp*>(reply());
  update_agent_results* to = get_sync_command_links().updates;
  if (r->status() != 0) {
    statistic_update::GetInstance()->count_failure();
    if (to)
      to->on_update_failed(kCmdPlexaUpdateRefused, r);
    return;
  }
  statistic_update* stats = statistic_update::GetInstance();
  stats->count_recv();
  // The time must be taken before the receiver is called: it may start the next page inside that
  // call, which overwrites started_ms_.
  stats->add_cost_ms(platform::current_clock().tick_count() - started_ms_);
  // The reply stays this call's while the receiver takes it: the agent asks
  // for the next page inside, which frees the reply a handler keeps, and
  // reads the changes after. The changes are counted once read.
  std::unique_ptr<ssr_command> held;
  if (to) {
    held = take_reply();
    to->on_update_success(*r);
  }
  // Does nothing if the receiver has read them already. The pointer still holds, because `held`
  // lives to the end of the method, or the handler kept the reply when there was no receiver.
  r->read_changes();
  stats->count_items(static_cast<int64_t>(r->kept_changes));
}

void cmd_plexa_update_handler::handle_network_error(int32_t code,
                                                    ssr_command*) {
  // The failure counts even when no receiver is linked.
  statistic_update::GetInstance()->count_failure();
  if (update_agent_results* to = get_sync_command_links().updates)
    to->on_update_failed(
        map_transport_error(spec_of(kCmdPlexaUpdateHandler), code), nullptr);
}

}  // namespace engine
