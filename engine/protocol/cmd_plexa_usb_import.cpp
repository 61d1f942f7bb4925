/*
 * Carries two independent commands from their start calls to one shared receiver, the usb_import
 * link. Each handler builds its request, starts it with the settings found under its own name, and
 * later reports success with the whole reply or failure with two numbers. In those failures the
 * second number is the server's status after a refusal and 0 after a transport error. Without a
 * linked receiver the result is dropped.
 */
#include "engine/protocol/cmd_plexa_usb_import.h"

#include "common/cmd/cmd_stream.h"
#include "engine/core/engine_singleton.h"
#include "engine/protocol/sync_command_links.h"
#include "platform/text/utf.h"

namespace engine {

namespace {
constexpr char kImportHandler[] = "cmd_plexa_usb_import_handler";
constexpr char kConfigHandler[] = "cmd_plexa_set_cfg_info_handler";
constexpr int32_t kImportRefused = 172;
constexpr int32_t kConfigRefused = 162;
}  // namespace

void cmd_plexa_usb_import_resp::set_defaults() {
  set_identity("cmd_plexa_usb_import_resp", 114);
}

// A refused reply leaves number, text and files untouched.
void cmd_plexa_usb_import_resp::decode_fields(cmd_stream& stream) {
  if (status() != 0)
    return;
  wire_in in(stream);
  number = in.u32();
  text = platform::utf8_to_utf16(in.str());
  // Emptied first, so decoding into the same object again replaces the list and does not append to
  // it.
  files.clear();
  for (uint32_t n = in.u32(); n > 0; --n) {
    svr_file_item item;
    // The wire carries names only; the type is the same fixed 1 for each item.
    item.type = 1;
    item.name = in.str();
    files.push_back(std::move(item));
  }
}

void cmd_plexa_usb_import::set_defaults() {
  set_identity("cmd_plexa_usb_import", 14);
  // Set along with the identity, so that each request built through the constructor has it without
  // the handler's help.
  set_compress(true);
}

ssr_command* cmd_plexa_usb_import::create_reply() {
  return new cmd_plexa_usb_import_resp;
}

void cmd_plexa_usb_import::write_fields(wire_out& out) {
  out.str(text);
  out.u32(number);
}

// Declares no decode_fields of its own, since the reply has nothing after the status.
void cmd_plexa_set_cfg_info_resp::set_defaults() {
  set_identity("cmd_plexa_set_cfg_info_resp", 115);
}

void cmd_plexa_set_cfg_info::set_defaults() {
  set_identity("cmd_plexa_set_cfg_info", 15);
}

ssr_command* cmd_plexa_set_cfg_info::create_reply() {
  return new cmd_plexa_set_cfg_info_resp;
}

// Key first, then value, the reverse of the handler's start arguments. Only the value needs
// converting; the key goes out as its bytes stand.
void cmd_plexa_set_cfg_info::write_fields(wire_out& out) {
  out.str(key);
  out.str(platform::utf16_to_utf8(value));
}

cmd_plexa_usb_import_handler* cmd_plexa_usb_import_handler::GetInstance() {
  return engine_singleton<cmd_plexa_usb_import_handler>::get();
}

bool cmd_plexa_usb_import_handler::start(const std::string& text,
                                         uint32_t number) {
  auto request = std::make_unique<cmd_plexa_usb_import>();
  request->text = text;
  request->number = number;
  const sync_handler_spec& spec = spec_of(kImportHandler);
  return start_request(std::move(request), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_usb_import_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  auto* r = static_cast<cmd_plexa_usb_import_resp*>(reply());
  usb_import_results* to = get_sync_command_links().usb_import;
  if (!to)
    return;
  // Success passes the reply by reference, and the receiver must copy what it wants to keep beyond
  // the handler's hold on it. A refusal passes 172 with the status, which is non-zero here.
  if (r->status() == 0)
    to->on_usb_import_success(*r);
  else
    to->NotifyUpdateUsbInfoFailed(kImportRefused, r->status());
}

// No reply was decoded, so there is no status to report and 0 takes its place.
void cmd_plexa_usb_import_handler::handle_network_error(int32_t code,
                                                        ssr_command*) {
  if (usb_import_results* to = get_sync_command_links().usb_import)
    to->NotifyUpdateUsbInfoFailed(
        map_transport_error(spec_of(kImportHandler), code), 0);
}

cmd_plexa_set_cfg_info_handler* cmd_plexa_set_cfg_info_handler::GetInstance() {
  return engine_singleton<cmd_plexa_set_cfg_info_handler>::get();
}

// Mind the order: value comes before key here. The differing string types let the compiler catch
// swapped variables.
bool cmd_plexa_set_cfg_info_handler::start(const std::u16string& value,
                                           const std::string& key) {
  auto request = std::make_unique<cmd_plexa_set_cfg_info>();
  request->key = key;
  request->value = value;
  const sync_handler_spec& spec = spec_of(kConfigHandler);
  return start_request(std::move(request), spec.kind, spec.timeout_ms,
                       spec.message);
}

void cmd_plexa_set_cfg_info_handler::handle_response(cmd_param* block) {
  if (!check_response(block))
    return;
  auto* r = static_cast<cmd_plexa_set_cfg_info_resp*>(reply());
  usb_import_results* to = get_sync_command_links().usb_import;
  if (!to)
    return;
  // Any status but 0 counts as refused and is reported as 162 together with that status.
  if (r->status() == 0)
    to->on_set_cfg_info_success(*r);
  else
    to->NotifySetSvrCfgInfoFailed(kConfigRefused, r->status());
}

void cmd_plexa_set_cfg_info_handler::handle_network_error(int32_t code,
                                                          ssr_command*) {
  if (usb_import_results* to = get_sync_command_links().usb_import)
    to->NotifySetSvrCfgInfoFailed(
        map_transport_error(spec_of(kConfigHandler), code), 0);
}

}  // namespace engine
