/*
 * Carries out the commands of the web API, one request at a time per handler. A send_request calls
 * begin(), fills cmd_ and calls send(), which encodes the command, arms the timer and posts it.
 * The request then ends through handle_response, handle_network_error or on_timer, which all pass
 * through end() before on_success or on_failure is called. These two translate the outcome for the
 * receivers in links_, and an outcome whose receiver is null is dropped.
 */
#include "engine/web/web_command_handlers.h"

#include "engine/web/web_timer.h"
#include "engine/web/web_transport.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

// Fixed times of the family, in milliseconds.
constexpr uint32_t kSharedListTimeout = 20000;
constexpr uint32_t kAcceptTimeout = 10000;
constexpr uint32_t kInviteTimeout = 300000;
constexpr uint32_t kAccountTimeout = 10000;
// Used as it is for rename and delete, and as the unit that move_copy_timeout_ms multiplies.
constexpr uint32_t kNodeTimeout = 20000;
constexpr uint32_t kAddDirTimeout = 10000;
constexpr uint32_t kSearchTimeout = 60000;

}  // namespace

// The factor grows with the number of digits: 0 to 99 items give 20 s, 100 give 40 s and 1000 give
// 60 s.
uint32_t move_copy_timeout_ms(size_t items) {
  // f = 1 up to ten items, else the integer part of log10(items).
  uint32_t f = 0;
  // Counting divisions by ten gives the integer part of log10 exactly, with no floating-point
  // rounding at powers of ten.
  for (size_t n = items; n >= 10; n /= 10)
    ++f;
  // Below ten items the loop never runs; without this the timeout would be 0.
  if (items <= 10 || f == 0)
    f = 1;
  return kNodeTimeout * f;
}

// ---- vcmd_handler

vcmd_handler::vcmd_handler(const web_links& links,
                           std::string host,
                           uint16_t port,
                           const char* path,
                           uintptr_t timer_id)
    : links_(links),
      target_host_(std::move(host)),
      target_port_(port),
      path_(path),
      timer_id_(timer_id) {}

vcmd_handler::~vcmd_handler() = default;

// A caller that gets false must not touch cmd_, because the reply under way will be decoded into
// it. The reset also removes what the previous reply left there.
bool vcmd_handler::begin() {
  if (in_flight_)
    return false;
  in_flight_ = true;
  request().reset();
  return true;
}

// Call only after begin() has returned true and the command is filled in.
void vcmd_handler::send(uint32_t timeout_ms) {
  std::string body;
  const int built = request().encode(body);
  if (built != 0 || body.empty()) {
    // Nothing has been armed or opened yet, so clearing the mark is enough and end() isn't needed.
    // An encoder error is passed on as it is; an empty body without an error becomes
    // kRequestUnbuildable.
    in_flight_ = false;
    on_failure(built != 0 ? built : vcmd::kRequestUnbuildable);
    return;
  }
  // Armed before sending, so that a failure reported from within send_request finds the timer and
  // end() can kill it. Armed afterwards, it would outlive such a request.
  arm_timer(this, timer_id_, timeout_ms);
  const request_target target{target_host_, target_port_,
                              credentials_use_tls()};
  set_target(target_host_, target_port_);
  // The two flags are set as opposites on each send, so a change of the TLS setting takes effect
  // with the next request.
  set_force_https(target.tls);
  set_no_https(!target.tls);
  send_request(compose_upload_text(target, path_, body));
}

// The reset() here is the connection's, not the command's: cmd_ keeps its contents, which decoding
// and the success notifications still need.
void vcmd_handler::end() {
  kill_timer(this, timer_id_);
  reset();
  in_flight_ = false;
}

HRESULT vcmd_handler::on_timer(uintptr_t timer_id) {
  // The mark is tested too, so a tick that arrives after the request has ended does nothing.
  if (timer_id == timer_id_ && in_flight_) {
    release_send_operation();
    handle_network_error(13, 0);
  }
  return S_OK;
}

void vcmd_handler::handle_network_error(int32_t code, int32_t) {
  end();
  // 13 is the code on_timer passes in and is kept; any other code becomes 14.
  on_failure(code == 13 ? 13 : 14);
}

void vcmd_handler::handle_response(const uint8_t* data, uint32_t length) {
  // Copied before end(), which resets the connection that delivered the data.
  const std::string body(reinterpret_cast<const char*>(data), length);
  end();
  int32_t server_errno = 0;
  const int result = request().decode(body, server_errno);
  if (result == 0)
    on_success();
  else
    on_failure(result == vcmd::kReplyUnreadable ? result : server_errno);
}

// ---- shared-folder list

void vcmd_get_shared_list_handler::send_request(uint64_t uid,
                                                const std::string& sid) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  send(kSharedListTimeout);
}

// cmd_ now holds the decoded reply next to the request. The next begin() on this handler clears
// it.
void vcmd_get_shared_list_handler::on_success() {
  if (links_.io)
    links_.io->notify_get_shared_list_success(cmd_);
}

void vcmd_get_shared_list_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_get_shared_list_failed(code);
}

// ---- accept

void vcmd_shared_accept_handler::send_request(uint64_t uid,
                                              const std::string& sid,
                                              uint64_t nsid,
                                              int32_t actiontype) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.nsid = nsid;
  cmd_.actiontype = actiontype;
  send(kAcceptTimeout);
}

void vcmd_shared_accept_handler::on_success() {
  if (links_.io)
    links_.io->notify_share_accept_success();
}

void vcmd_shared_accept_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_share_accept_failed(code);
}

// ---- invite

void vcmd_shared_invite_handler::send_request(
    uint64_t uid,
    const std::string& sid,
    const std::u16string& folder,
    const std::u16string& note,
    const std::vector<std::string>& users) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.spath = folder;
  cmd_.snote = note;
  cmd_.userlist = users;
  send(kInviteTimeout);
}

void vcmd_shared_invite_handler::on_success() {
  if (links_.io)
    links_.io->notify_share_invite_success(cmd_);
}

void vcmd_shared_invite_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_share_invite_failed(code);
}

// ---- add folder

void vcmd_add_cloud_dir_handler::send_request(uint64_t uid,
                                              const std::string& sid,
                                              const std::string& folder) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.path = folder;
  send(kAddDirTimeout);
}

void vcmd_add_cloud_dir_handler::on_success() {
  // The 1 is a fixed value and isn't taken from the reply; rename, move, delete and copy do the
  // same.
  if (links_.io)
    links_.io->notify_add_cloud_dir_success(1);
}

void vcmd_add_cloud_dir_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_add_cloud_dir_failed(code);
}

// ---- search

void vcmd_search_node_handler::send_request(
    uint64_t uid,
    const std::string& sid,
    const std::vector<std::string>& keywords,
    const std::string& base_path) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.keywords = keywords;
  cmd_.basePath = base_path;
  send(kSearchTimeout);
}

void vcmd_search_node_handler::on_success() {
  // Here fList is the result, filled in by decoding; in the delete command the field of that name
  // is the input.
  if (links_.io)
    links_.io->notify_search_node_success(cmd_.fList);
}

void vcmd_search_node_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_search_node_failed(code);
}

// ---- XP VIP

void vcmd_deruv_handler::send_request(uint64_t uid, const std::string& sid) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  send(kAccountTimeout);
}

// Success and failure share one tip and differ in its text alone: empty for success, "error" for
// failure. The error code isn't passed on.
void vcmd_deruv_handler::on_success() {
  if (links_.dispatcher)
    links_.dispatcher->PostATipAsync(kTipKind, kTipName, std::string());
}

void vcmd_deruv_handler::on_failure(int32_t) {
  if (links_.dispatcher)
    links_.dispatcher->PostATipAsync(kTipKind, kTipName, "error");
}

// ---- account details

void vcmd_account_details_handler::send_request(uint64_t uid) {
  if (!begin())
    return;
  cmd_.uid = uid;
  send(kAccountTimeout);
}

void vcmd_account_details_handler::on_success() {
  // Only a reply understood as a whole changes the account id that every
  // sync frame carries.
  if (links_.set_account_id)
    links_.set_account_id(cmd_.uid);
  if (links_.io)
    links_.io->notify_account_details_success(cmd_);
}

void vcmd_account_details_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_account_details_failed(code);
}

// ---- rename

void vcmd_rename_node_handler::send_request(uint64_t uid,
                                            const std::string& sid,
                                            const std::string& path,
                                            int32_t is_folder,
                                            const std::string& new_name,
                                            bool excluded) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.path = path;
  cmd_.ifDir = is_folder;
  cmd_.newName = new_name;
  // Must follow the assignments above, since renamed_path() is worked out from the command: "/new
  // dir" with the new name "renamed" gives "/renamed".
  if (excluded && links_.renames) {
    links_.renames->set_rename_pending(
        platform::utf8_to_utf16(cmd_.renamed_path()), false);
  }
  send(kNodeTimeout);
}

void vcmd_rename_node_handler::on_success() {
  // Done for each successful rename, whether or not `excluded` was given, as the handler doesn't
  // keep that argument. It comes before the notification, because a new request started from there
  // would reset cmd_ and with it the path.
  if (links_.renames) {
    links_.renames->set_rename_pending(
        platform::utf8_to_utf16(cmd_.renamed_path()), true);
  }
  if (links_.io)
    links_.io->notify_rename_node_success(1);
}

void vcmd_rename_node_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_rename_node_failed(code);
}

// ---- move, delete, copy

void vcmd_move_node_handler::on_success() {
  if (links_.io)
    links_.io->notify_move_node_success(1);
}

void vcmd_move_node_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_move_node_failed(code);
}

void vcmd_delete_node_handler::send_request(
    uint64_t uid,
    const std::string& sid,
    const std::vector<node_ref>& sources) {
  if (!begin())
    return;
  cmd_.uid = uid;
  cmd_.sid = sid;
  cmd_.fList = sources;
  // The time is the same for any number of items, unlike move and copy.
  send(kNodeTimeout);
}

void vcmd_delete_node_handler::on_success() {
  if (links_.io)
    links_.io->notify_delete_node_success(1);
}

void vcmd_delete_node_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_delete_node_failed(code);
}

void vcmd_copy_node_handler::on_success() {
  if (links_.io)
    links_.io->notify_copy_node_success(1);
}

void vcmd_copy_node_handler::on_failure(int32_t code) {
  if (links_.io)
    links_.io->notify_copy_node_failed(code);
}

}  // namespace engine
