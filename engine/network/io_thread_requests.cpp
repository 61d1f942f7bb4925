// io_thread's account, login, share, cloud-file and thumbnail requests and
// their results.
#include <algorithm>
#include <cstring>

#include "common/utils/hex_convert.h"
#include "engine/core/worker_threads.h"
#include "engine/database/file_journal_entry.h"
#include "engine/dispatcher/sync_dispatcher.h"
#include "engine/facade/CPlexa.h"
#include "engine/network/io_replies.h"
#include "engine/network/io_thread.h"
#include "engine/network/io_thread_links.h"
#include "engine/protocol/cmd_plexa_authcode.h"
#include "engine/statistics/rate_login_statistics.h"
#include "engine/web/access_token_handlers.h"
#include "engine/web/phone_handlers.h"
#include "engine/web/public_link_handlers.h"
#include "engine/web/share_link_handlers.h"
#include "engine/web/thumbnail_handler.h"
#include "engine/web/web_command_handlers.h"
#include "platform/log/log.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace engine {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

namespace {

// Sends the client's account, login, share and cloud-file requests through web handlers and turns
// the results into client events and dispatcher work. A do_ method typically checks that its
// handler exists, claims a busy mark, reloads the account copy and sends; the matching notify_
// method raises the event through raiser_ and frees the mark. Cloud-file operations use pending
// flags instead: the server's acceptance is only an early stage, and the success event waits for
// stage 3. A folder link chains two requests, an authcode and then the link itself, under one
// mark. Token and verification log-ins have busy flags of their own and handlers that are made on
// demand.
constexpr int32_t kAuthcodeServerError = 143;
constexpr int32_t kSessionLost = 10223;
// Server statuses in an authcode refusal that call for a new look at the cloud tree; 10305, for
// example, is not among them and posts nothing.
constexpr int32_t kTreeRefreshCodes[] = {10301, 10302, 10303, 10304, 10401};
// A time-out leaves open whether the server carried the operation out, so pending_failed treats
// this code apart from the others.
constexpr int32_t kNodeTimeout = 13;
// Raised locally, before anything is sent, when the journal has no entry for the path to rename.
constexpr int32_t kRenameWithoutEntry = 10723;
// Phone registration results the client tells apart: 150 registered, 152
// no answer (the request could not be made counts as one).
constexpr int32_t kRegistered = 150;
constexpr int32_t kRegistrationNotStarted = 152;
// Reported when the phone-code handler refuses to start, so the client still gets an answer.
constexpr int32_t kPhoneCodeNotStarted = 999;
// Success is 140 in this event, whereas most result events here use 0.
constexpr int32_t kWebLoginUrlSuccess = 140;
// Must equal the sum of the widths written by fill_membership_block, which does not check bounds:
// the last field starts at 92 and takes 8 bytes.
constexpr size_t kMembershipBlock = 100;
constexpr char kTokenPath[] = "/oauth2/token";
constexpr char kPlatform[] = "pc";

// The reply's membership block as the client reads it: the package's
// fields packed on 4-byte boundaries (64-bit growth at 12 and end time at
// 44), the two expiry values at 76 and 80, then the total and used space
// at 84 and 92.
void fill_membership_block(const vcmd_account_details& reply,
                           uint8_t (&block)[kMembershipBlock]) {
  const account_package& p = reply.package;
  size_t at = 0;
  // Copies each value straight after the previous one, without alignment padding. Three 4-byte
  // fields put growth at 12, where a plain struct with 8-byte alignment would put it at 16. The
  // order of the calls and the width of each member are therefore the layout: widening one shifts
  // all that follow.
  auto put = [&](const auto& value) {
    std::memcpy(block + at, &value, sizeof value);
    at += sizeof value;
  };
  put(p.vipType);
  put(p.bVip);
  put(p.bPreVip);
  put(p.growth);
  put(p.daygrow);
  put(p.vipLevel);
  put(p.hisday);
  put(p.delday);
  put(p.monthSpace);
  put(p.monthVip);
  put(p.endTime);
  put(p.bYear);
  put(p.bFile);
  put(p.bFound);
  put(p.bOpenFound);
  put(p.reserved);
  put(p.spaceType);
  put(reply.expireInfo[0]);
  put(reply.expireInfo[1]);
  put(reply.total);
  put(reply.used);
}

// Converts text in the system's ANSI code page, the form in which the public-link result message
// is handled, to the UTF-16 the event takes.
std::u16string from_ansi(const std::string& text) {
  std::u16string out;
  platform::code_page_to_utf16(platform::ansi_code_page(), text, &out);
  return out;
}

// Only 1 counts as a folder; another value, such as the 255 tested for elsewhere, does not.
bool updated_says_folder(const file_journal_entry& e) {
  return e.updated.dir == 1;
}

}  // namespace

// ---- account and login

void io_thread::start_token_request(const verify_account_request& c,
                                    const device_record* device,
                                    bool refresh) {
  // The exchange tests and claims the flag in one step, so of two callers only one goes on; the
  // other's request is dropped without an event. Password log-in and refresh share this flag and
  // the handler, so they exclude each other too.
  if (token_busy_.exchange(true))
    return;
  // Made on first use and again after release_apply_access_token_handler. Since a handler carries
  // one request only, a further log-in needs that release as well as a cleared flag.
  if (!token_)
    token_ = std::make_unique<apply_access_token_handler>(
        handler_links(), endpoints_.oauth_server, endpoints_.https_port,
        kTokenPath);
  // A refresh may come without device facts; the empty record then supplies the fields, so the
  // calls below need no null checks.
  const device_record none;
  const device_record& d = device ? *device : none;
  // Both grants use the same argument positions: a refresh leaves user name, password and captcha
  // empty and fills the third place, a password log-in does the reverse.
  const bool sent =
      refresh
          ? token_->send_request(std::string(), std::string(), c.refresh_token,
                                 std::string(), d.os_version, d.resolution,
                                 d.client_version, d.mac)
          : token_->send_request(c.user_name, c.password, std::string(),
                                 c.captcha, d.os_version, d.resolution,
                                 d.client_version, d.mac);
  // A handler that carried its request already sends nothing and would
  // never report: the flag must not stay set for good.
  if (!sent)
    token_busy_.store(false);
}

void io_thread::do_apply_access_token(const verify_account_request& c,
                                      const device_record& device) {
  start_token_request(c, &device, false);
}

void io_thread::do_refresh_access_token(const verify_account_request& c,
                                        const device_record* device) {
  start_token_request(c, device, true);
}

// Works like start_token_request, but with its own flag and handler, so a verification can run
// beside a token request. A send that does not start clears the flag again.
void io_thread::do_verify_account(const verify_account_request& c,
                                  const device_record& d) {
  if (verify_busy_.exchange(true))
    return;
  if (!verifier_)
    verifier_ = std::make_unique<verify_account_handler>(
        handler_links(), endpoints_.oauth_server, endpoints_.https_port,
        kTokenPath);
  // The 64-bit value travels as two halves, the low one first: 0x100000002 is passed as 2 and then
  // 1.
  if (!verifier_->send_request(
          static_cast<uint32_t>(c.value), static_cast<uint32_t>(c.value >> 32),
          c.flag, c.user_name, c.password, std::string(), c.captcha,
          d.os_version, d.resolution, d.client_version, d.mac))
    verify_busy_.store(false);
}

// Destroys the handler so that the next token request builds a fresh one. The busy flag is
// separate and is not touched here.
void io_thread::release_apply_access_token_handler() {
  token_.reset();
}

void io_thread::release_verify_account_handler() {
  verifier_.reset();
}

void io_thread::do_get_login_captcha(const std::string& address,
                                     int32_t number) {
  if (!captcha_ || !take(kCaptcha))
    return;
  // An empty address means the handler's own current path.
  const std::string path = address.empty() ? captcha_->path() : address;
  captcha_->send_request(path, number);
}

// Takes the images by value: the entries hold pointers into their bytes, so the vector has to live
// until the event call has returned. No images gives a reply with count 0.
void io_thread::notify_get_captcha_result(std::vector<captcha_image> images) {
  release(kCaptcha);
  std::vector<captcha_entry> entries;
  entries.reserve(images.size());
  for (const captcha_image& image : images) {
    entries.push_back(captcha_entry{
        image.context, static_cast<uint32_t>(image.bytes.size()),
        reinterpret_cast<const uint8_t*>(image.bytes.data())});
  }
  captcha_reply reply{static_cast<uint32_t>(entries.size()), entries.data()};
  if (raiser_)
    raiser_->Fire_OnGetCaptchaResult(&reply);
}

void io_thread::do_send_phone_code(const std::string& phone) {
  if (!phone_code_ || !take(kPhoneCode))
    return;
  // A refused start goes through the normal result path, which raises 999 and frees the mark. The
  // next request is thus not blocked by one that was never sent.
  if (!phone_code_->send_request(phone))
    notify_send_phone_code_result(kPhoneCodeNotStarted);
}

void io_thread::notify_send_phone_code_result(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnSendPhoneCode(code);
  release(kPhoneCode);
}

void io_thread::do_register_phone(const std::string& phone,
                                  const std::string& password_digest,
                                  const std::string& code) {
  if (!register_phone_ || !take(kRegistration))
    return;
  // The digest arrives as raw bytes and is sent as lower-case hex, two characters a byte: 01 ab
  // becomes "01ab".
  const std::string hex =
      hex_encode_lower(password_digest.data(), password_digest.size());
  if (!register_phone_->send_request(phone, hex, code))
    notify_register_phone_failed();
}

void io_thread::notify_register_phone_success(const std::string&) {
  notify_register_phone_result(kRegistered);
}

// Common end of the registration, reached with 150 on success, 152 when the request could not
// start and otherwise the code reported. The mark is freed before the event is raised.
void io_thread::notify_register_phone_result(int32_t code) {
  release(kRegistration);
  if (raiser_)
    raiser_->Fire_OnRegisterAccountResult(code, u"");
}

void io_thread::notify_register_phone_failed() {
  notify_register_phone_result(kRegistrationNotStarted);
}

void io_thread::do_send_phone_sms(const std::string& phone,
                                  int32_t business_type,
                                  const std::string& text) {
  if (!sms_ || !take(kSms))
    return;
  // account_ is a copy of the process-wide record. Without this reload the request could carry the
  // user id and session from before the latest sign-in.
  refresh_account();
  sms_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                     phone, std::string(), business_type, text);
}

void io_thread::notify_send_phone_sms_success(
    const vcmd_send_phone_sms& request) {
  if (raiser_)
    raiser_->Fire_OnSendPhoneSMSResult(0, utf8_to_utf16(request.message));
  release(kSms);
}

void io_thread::notify_send_phone_sms_failed(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnSendPhoneSMSResult(code, u"");
  release(kSms);
}

// Asks for the user id the caller names, not the one in account_. The status is rebuilt once the
// request is out, and notify_account_details_failed has it rebuilt again.
void io_thread::do_account_details(uint64_t user_id) {
  if (!account_details_ || !take(kAccountDetails))
    return;
  account_details_->send_request(user_id);
  post_dispatcher(&io_thread_links::build_status_json);
}

// Stores the details in the process-wide record first and raises the event afterwards, so a client
// that reads the record from its event handler already finds the new values.
void io_thread::notify_account_details_success(
    const vcmd_account_details& reply) {
  set_statistics_user_id(static_cast<int64_t>(reply.uid));
  count_login_event(login_counter::S_uid);

  // Only the members the reply gives, in place: the sign-in may store the
  // session between a copy taken here and a copy stored back.
  engine::update_account_info([&](account_info& a) {
    a.user_id = static_cast<int64_t>(reply.uid);
    a.text_e = reply.email;
    a.text_f = reply.phone;
    a.email_activated = static_cast<uint32_t>(reply.emAct);
    a.phone_activated = static_cast<uint32_t>(reply.phAct);
    a.used_space = static_cast<int64_t>(reply.used);
    a.total_space = static_cast<int64_t>(reply.total);
  });
  // Brings account_ up to date with the update just made; the states and space figures below are
  // read from it.
  refresh_account();

  const uint32_t email_state = account_->email_activated;
  const uint32_t phone_state = account_->phone_activated;
  const uint64_t uid = reply.uid;
  const int64_t total = account_->total_space;
  const int64_t used = account_->used_space;
  // The task runs later on the sync thread, when the reply may be gone. It therefore captures
  // plain copies, not the reply or account_.
  sync_thread::PostTask(
      FROM_HERE_NAMED("io_thread::notify_account_details_success"), [=] {
        get_io_thread_links().apply_account_details(email_state, phone_state,
                                                    uid, total, used);
      });

  // A local buffer: the pointer given to the event is valid only during the call.
  uint8_t membership[kMembershipBlock] = {};
  fill_membership_block(reply, membership);
  if (raiser_)
    raiser_->Fire_OnAccountDetails(
        0, utf8_to_utf16(reply.email), utf8_to_utf16(reply.phone),
        static_cast<int64_t>(uid), static_cast<int32_t>(email_state),
        static_cast<int32_t>(phone_state), membership,
        utf8_to_utf16(reply.taobaoNick));
  release(kAccountDetails);
}

void io_thread::notify_account_details_failed(int32_t code) {
  notify_account_details_failed(code, false);
}

// already_counted keeps one failed attempt from raising the F_uid counter twice; the one-argument
// overload passes false and so counts. The event carries a null membership block, and the status
// is rebuilt in either case.
void io_thread::notify_account_details_failed(int32_t code,
                                              bool already_counted) {
  if (!already_counted)
    count_login_event(login_counter::F_uid);
  if (raiser_)
    raiser_->Fire_OnAccountDetails(code, u"", u"", 0, 0, 0, nullptr, u"");
  release(kAccountDetails);
  post_dispatcher(&io_thread_links::build_status_json);
}

void io_thread::do_get_web_login_url() {
  refresh_account();
  // Slot 0 serves the web log-in address and slot 1 the folder link. The same index comes back in
  // the notify_authcode_ methods and selects what happens next.
  if (authcode_[0])
    authcode_[0]->start(account_->session_id);
}

void io_thread::do_set_xp_vip() {
  refresh_account();
  if (account_->session_id.empty())
    ZLOG_WARNING("Check failed: 0. ");
  if (deruv_)
    deruv_->send_request(static_cast<uint64_t>(account_->user_id),
                         session_hex());
}

void io_thread::notify_authcode_success(cmd_plexa_authcode_resp& reply,
                                        int32_t index) {
  const std::string code_hex =
      hex_encode_lower(reply.code.data(), reply.code.size());
  // The authcode was fetched for a folder link, so the chain goes on with the second request and
  // no event is raised yet.
  if (index == 1) {
    do_create_share_link(code_hex);
    return;
  }
  refresh_account();
  const std::string& login_name =
      account_->text_e.empty() ? account_->text_f : account_->text_e;
  if (raiser_)
    raiser_->Fire_OnGetWebLoginUrl(kWebLoginUrlSuccess, session_hex(),
                                   account_->user_id, code_hex, login_name);
}

void io_thread::notify_authcode_failed(int32_t code,
                                       cmd_plexa_authcode_resp* reply,
                                       int32_t index) {
  // The server's status is looked at only for code 143 with a reply at hand. So 143 with 10223
  // reports a lost session and 143 with 10301 refreshes the tree, while 13 with 10223 does
  // neither. The failure event below follows whichever way this goes.
  if (code == kAuthcodeServerError && reply) {
    const int32_t server = reply->status();
    if (server == kSessionLost) {
      post_dispatcher(&io_thread_links::on_session_lost);
    } else if (std::find(std::begin(kTreeRefreshCodes),
                         std::end(kTreeRefreshCodes),
                         server) != std::end(kTreeRefreshCodes)) {
      post_dispatcher(&io_thread_links::refresh_cloud_tree);
    }
  }
  // Ends the folder-link chain: its failure event is raised and its mark, held since
  // do_share_folder_link, is freed.
  if (index == 1) {
    notify_create_share_link_failed(code);
    return;
  }
  if (raiser_)
    raiser_->Fire_OnGetWebLoginUrl(code, "", 0, "", "");
}

// ---- shares

void io_thread::do_get_shared_list() {
  if (!shared_list_ || !take(kSharedList))
    return;
  refresh_account();
  shared_list_->send_request(static_cast<uint64_t>(account_->user_id),
                             session_hex());
}

void io_thread::notify_get_shared_list_success(
    const vcmd_get_shared_list& request) {
  // The interface's records point into the request's decoded list, which
  // outlives the event.
  std::vector<shared_folder_entry> entries;
  entries.reserve(request.sharedlist.size());
  // Iterates by reference on purpose: a copy of the element would leave the path and inviter
  // pointers dangling after each round.
  for (const engine::shared_folder_info& f : request.sharedlist) {
    shared_folder_entry e{};
    e.namespace_id = static_cast<int64_t>(f.nsid);
    e.create_time = f.create_time;
    e.invite_count = f.invite_count;
    e.path_length = static_cast<uint32_t>(f.path.size());
    e.inviter_length = static_cast<uint32_t>(f.inviter.size());
    e.path = f.path.c_str();
    e.inviter = f.inviter.c_str();
    entries.push_back(e);
  }
  shared_folder_list list{};
  list.count = static_cast<uint32_t>(entries.size());
  list.entries = entries.data();
  if (raiser_)
    raiser_->Fire_OnShareList(0, &list);
  // Frees the mark only after the event call, so a shared-list request made in the meantime is
  // dropped.
  release(kSharedList);
}

// A failure passes a null list, whereas an empty result passes a list with count 0.
void io_thread::notify_get_shared_list_failed(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnShareList(code, nullptr);
  release(kSharedList);
}

void io_thread::do_share_accept(uint64_t namespace_id, int32_t action) {
  if (!accept_ || !take(kAccept))
    return;
  refresh_account();
  accept_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                        namespace_id, action);
}

// Besides the event, a success has the cloud tree fetched anew, since the answer to a share can
// change what the tree holds. A failure leaves the tree alone.
void io_thread::notify_share_accept_success() {
  if (raiser_)
    raiser_->Fire_OnShareAccept(0);
  release(kAccept);
  post_dispatcher(&io_thread_links::refresh_cloud_tree);
}

void io_thread::notify_share_accept_failed(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnShareAccept(code);
  release(kAccept);
}

void io_thread::do_share_invite(const std::u16string& folder,
                                const std::u16string& text,
                                const std::vector<std::u16string>& users) {
  if (!invite_ || !take(kInvite))
    return;
  refresh_account();
  std::vector<std::string> names;
  names.reserve(users.size());
  // Only the user names are converted to UTF-8 here; folder and text go to the handler as UTF-16.
  for (const std::u16string& u : users)
    names.push_back(utf16_to_utf8(u));
  invite_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                        folder, text, names);
}

void io_thread::notify_share_invite_success(const vcmd_shared_invite& request) {
  std::vector<share_invite_status> statuses;
  statuses.reserve(request.userstatuslist.size());
  // The binding must stay a reference: e.account points into the request's own strings, which
  // outlive the event call.
  for (const auto& [account, status] : request.userstatuslist) {
    share_invite_status e{};
    e.account_length = static_cast<uint32_t>(account.size());
    e.account = account.data();
    e.status = status;
    statuses.push_back(e);
  }
  share_invite_result result{};
  result.namespace_id = request.nsid;
  result.count = static_cast<uint32_t>(statuses.size());
  result.entries = statuses.data();
  if (raiser_)
    raiser_->Fire_OnShareInvite(0, &result);
  release(kInvite);
  post_dispatcher(&io_thread_links::refresh_cloud_tree);
}

void io_thread::notify_share_invite_failed(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnShareInvite(code, nullptr);
  release(kInvite);
}

void io_thread::do_share_folder_link(const std::u16string& path) {
  if (!authcode_[1] || !take(kFolderLink))
    return;
  // Stored only after the mark was taken, so a second request cannot change the path while the
  // first waits for its authcode: with /a under way, a call for /b is dropped and /a kept.
  link_path_ = path;
  refresh_account();
  // A start that fails frees the mark and raises no event. Otherwise the mark stays taken through
  // both steps, until a notify_create_share_link_ method releases it.
  if (!authcode_[1]->start(account_->session_id))
    release(kFolderLink);
}

// Second step of the folder link, called from notify_authcode_success with the code in hex. The
// path comes from link_path_, as the authcode reply does not carry it.
void io_thread::do_create_share_link(const std::string& authcode_hex) {
  refresh_account();
  // Set directly, not through take(): do_share_folder_link normally holds this mark already, and
  // take() would refuse it.
  busy_[kFolderLink] = true;
  share_link_->send_request(static_cast<uint64_t>(account_->user_id),
                            account_->text_e, session_hex(), kPlatform, 0, 0,
                            authcode_hex, link_path_);
}

void io_thread::notify_create_share_link_success(
    const vcmd_create_share_link& request) {
  release(kFolderLink);
  if (raiser_)
    raiser_->Fire_OnCreateShareFolderInternalResult(
        1, 0, utf8_to_utf16(request.link),
        static_cast<int64_t>(request.SHAREID), request.PATH,
        utf8_to_utf16(request.creator));
}

void io_thread::notify_create_share_link_failed(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnCreateShareFolderInternalResult(1, code, u"", 0, u"", u"");
  release(kFolderLink);
}

void io_thread::do_public_link(const public_link_open_request& request) {
  if (!public_link_ || !take(kPublicLink))
    return;
  // Freed without an event when the handler does not start, unlike the phone code, which reports
  // such a case.
  if (!public_link_->send_request(request))
    release(kPublicLink);
}

void io_thread::notify_public_link_success(const std::string& share_url,
                                           const std::string& share_key,
                                           int32_t status) {
  release(kPublicLink);
  if (raiser_)
    raiser_->Fire_OnCreateShareSingleFileExternalResult(
        1, 0, utf8_to_utf16(share_url), utf8_to_utf16(share_key), status, u"");
}

// The message is in the ANSI code page, unlike the UTF-8 strings of the success case, hence
// from_ansi.
void io_thread::notify_public_link_result(int32_t code,
                                          const std::string& message) {
  release(kPublicLink);
  if (raiser_)
    raiser_->Fire_OnCreateShareSingleFileExternalResult(1, code, u"", u"", 0,
                                                        from_ansi(message));
}

void io_thread::do_close_public_link(const public_link_close_request& request) {
  if (!close_public_link_ || !take(kClosePublicLink))
    return;
  if (!close_public_link_->send_request(request))
    release(kClosePublicLink);
}

void io_thread::notify_close_public_link_success(int32_t context) {
  notify_close_public_link_result(context, 0, std::string());
}

// The event takes the code first and the context second, the reverse of the parameters here. The
// message is not passed on.
void io_thread::notify_close_public_link_result(int32_t context,
                                                int32_t code,
                                                const std::string&) {
  release(kClosePublicLink);
  if (raiser_)
    raiser_->Fire_OnCloseShareSingleFileExternalResult(code, context);
}

// No context is known on this path, so the event carries 0 in its place.
void io_thread::notify_close_public_link_failed(int32_t code) {
  release(kClosePublicLink);
  if (raiser_)
    raiser_->Fire_OnCloseShareSingleFileExternalResult(code, 0);
}

// ---- cloud files

void io_thread::node_list(const std::vector<std::u16string>& paths,
                          bool keep_missing,
                          std::vector<node_ref>* out) {
  io_thread_links& links = get_io_thread_links();
  for (const std::u16string& local : paths) {
    file_journal_entry entry;
    if (!links.journal_entry(local, &entry)) {
      // With keep_missing, a path without a journal entry leaves a default item, so the output
      // matches the input position by position. For two paths of which one is unknown, a move gets
      // two items and a copy gets one.
      if (keep_missing)
        out->push_back(node_ref{});
      continue;
    }
    node_ref item;
    item.path = utf16_to_utf8(entry.path.str());
    // Either side of the journal entry is enough to make the item a folder.
    item.is_folder = entry.is_dir() || updated_says_folder(entry) ? 1 : 0;
    out->push_back(std::move(item));
  }
}

void io_thread::do_rename_node(const std::u16string& local_path,
                               const std::u16string& new_name) {
  if (!rename_)
    return;
  io_thread_links& links = get_io_thread_links();
  file_journal_entry entry;
  if (!links.journal_entry(local_path, &entry)) {
    // Ends in pending_failed, which raises the event whether or not the kind was pending; the flag
    // has not been set for this request.
    notify_rename_node_failed(kRenameWithoutEntry);
    return;
  }
  // For the selective-sync check the local side decides, and 255 there hands the question to the
  // updated side. This differs from is_dir below: with local.dir 0 and updated.dir 1 the check is
  // told "file", while the request says "folder".
  const bool selsync_dir =
      entry.local.dir == 255 ? entry.updated.dir == 1 : entry.local.dir == 1;
  const bool excluded =
      links.is_ignored_by_selective_sync(entry.path, selsync_dir);
  const bool is_dir = entry.is_dir() || updated_says_folder(entry);
  refresh_account();
  rename_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                        utf16_to_utf8(entry.path.str()), is_dir ? 1 : 0,
                        utf16_to_utf8(new_name), excluded);
  // From here on the operation is outstanding: the dispatcher's later stages act on a kind only
  // while its flag is set.
  pending_[kRename].store(true);
}

void io_thread::do_move_node(const std::vector<std::u16string>& paths,
                             const std::u16string& destination) {
  std::vector<node_ref> items;
  // Keeps unknown paths as default items and sends the list even when it is empty, unlike
  // do_copy_node.
  node_list(paths, true, &items);
  if (!move_)
    return;
  refresh_account();
  move_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                      items, utf16_to_utf8(destination));
  pending_[kMove].store(true);
}

void io_thread::do_copy_node(const std::vector<std::u16string>& paths,
                             const std::u16string& destination) {
  std::vector<node_ref> items;
  node_list(paths, false, &items);
  // Unknown paths were left out, so nothing may remain. In that case nothing is sent, the kind
  // does not become pending and no event follows.
  if (!copy_ || items.empty())
    return;
  refresh_account();
  copy_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                      items, utf16_to_utf8(destination));
  pending_[kCopy].store(true);
}

// Takes the server path from the path mapping and not from the journal, so an item without an
// entry is still sent with its path; the entry only decides is_folder. An empty list is sent too.
void io_thread::do_delete_node(const std::vector<std::u16string>& paths) {
  io_thread_links& links = get_io_thread_links();
  std::vector<node_ref> items;
  for (const std::u16string& local : paths) {
    node_ref item;
    item.path = utf16_to_utf8(links.local_to_server_path(local).str());
    file_journal_entry entry;
    if (links.journal_entry(local, &entry)) {
      const bool dir = entry.local.dir == 255 ? entry.updated.dir == 1
                                              : entry.local.dir == 1;
      item.is_folder = dir ? 1 : 0;
    }
    items.push_back(std::move(item));
  }
  if (!delete_)
    return;
  refresh_account();
  delete_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                        items);
  pending_[kDelete].store(true);
}

// The path is already a UTF-8 server path, so neither journal nor path mapping is consulted.
void io_thread::do_add_cloud_dir(const std::string& server_path_utf8) {
  if (!add_dir_)
    return;
  refresh_account();
  add_dir_->send_request(static_cast<uint64_t>(account_->user_id),
                         session_hex(), server_path_utf8);
  pending_[kAddDir].store(true);
}

// A search has neither a busy mark nor a pending flag: a second one is not held back here, and its
// result raises the event directly.
void io_thread::do_search_node(const std::vector<std::string>& keywords,
                               const std::string& base_path) {
  if (!search_)
    return;
  refresh_account();
  search_->send_request(static_cast<uint64_t>(account_->user_id), session_hex(),
                        keywords, base_path);
}

void io_thread::notify_search_node_success(
    const std::vector<search_result_item>& results) {
  post_dispatcher(&io_thread_links::refresh_cloud_tree);
  if (raiser_)
    raiser_->Fire_OnSearchFile(
        [&results] {
          auto* list = new search_result_list;
          list->items = results;
          return list;
        },
        0);
}

void io_thread::notify_search_node_failed(int32_t code) {
  if (raiser_)
    raiser_->Fire_OnSearchFile(nullptr, code);
}

// The stage machine. Each kind's flag is an atomic of its own: the handler's
// stage 1 and failures arrive on the frame thread, the dispatcher's stages 2
// and 3 on the sync thread. Stage 3 clears the flag with an exchange, so a
// kind completed from both threads at once raises its event once.
void io_thread::pending_stage(pending_kind kind,
                              int32_t stage,
                              bool act_when_clear) {
  // act_when_clear tells a handler's own report, which mostly counts even when the flag is clear,
  // from the dispatcher's sweeps, which must skip kinds nobody waits for.
  if (!act_when_clear && !pending_[kind].load())
    return;
  switch (stage) {
    case 1:
      pending_[kind].store(true);
      // The server has accepted, but the local tree does not show it yet; the refresh brings the
      // change list that leads to stage 3.
      post_dispatcher(&io_thread_links::refresh_cloud_tree);
      return;
    case 2:
      // A newer version is already known, so the kind just goes on waiting and no further refresh
      // is asked for.
      pending_[kind].store(true);
      return;
    case 3:
      // The exchange must stay on the left of the ||, or a call with act_when_clear would skip it
      // and leave the flag set. Of two dispatcher-style calls at once, one gets true and raises
      // the event, the other gets false and stays silent.
      if (pending_[kind].exchange(false) || act_when_clear)
        raise_pending(kind, 0);
      return;
    default:
      return;
  }
}

// Maps a kind to its event, for success with code 0 as well as for failures. Without a raiser the
// result is dropped, though the callers have already updated the flag.
void io_thread::raise_pending(pending_kind kind, int32_t code) {
  if (!raiser_)
    return;
  switch (kind) {
    case kCopy:
      raiser_->Fire_OnCopyCloudFiles(code);
      return;
    case kMove:
      raiser_->Fire_OnMoveCloudFiles(code);
      return;
    case kDelete:
      raiser_->Fire_OnDeleteCloudFiles(code);
      return;
    case kRename:
      raiser_->Fire_OnRenameCloudFile(code);
      return;
    case kAddDir:
      // The path is not kept with the pending flag, so the event carries an empty one.
      raiser_->Fire_OnAddCloudDir("", code);
      return;
    default:
      return;
  }
}

void io_thread::pending_failed(pending_kind kind, int32_t code) {
  // After a time-out the server may still have done the work, so the tree is read again: a failed
  // move with 13 posts a refresh and raises the event, one with 14 only raises the event. Adding a
  // folder is left out of this.
  if (code == kNodeTimeout && kind != kAddDir)
    post_dispatcher(&io_thread_links::refresh_cloud_tree);
  // Cleared before the event, so that a later sweep does not report success for an operation
  // already reported as failed.
  pending_[kind].store(false);
  raise_pending(kind, code);
}

void io_thread::notify_rename_node_success(int32_t stage) {
  pending_stage(kRename, stage, true);
}
void io_thread::notify_move_node_success(int32_t stage) {
  pending_stage(kMove, stage, true);
}
// Delete is the one kind that passes false: a stage 3 that arrives after the flag was cleared
// raises nothing, so a finished or failed delete is not reported again.
void io_thread::notify_delete_node_success(int32_t stage) {
  pending_stage(kDelete, stage, false);
}
void io_thread::notify_copy_node_success(int32_t stage) {
  pending_stage(kCopy, stage, true);
}
void io_thread::notify_add_cloud_dir_success(int32_t stage) {
  pending_stage(kAddDir, stage, true);
}
void io_thread::notify_rename_node_failed(int32_t code) {
  pending_failed(kRename, code);
}
void io_thread::notify_move_node_failed(int32_t code) {
  pending_failed(kMove, code);
}
void io_thread::notify_delete_node_failed(int32_t code) {
  pending_failed(kDelete, code);
}
void io_thread::notify_copy_node_failed(int32_t code) {
  pending_failed(kCopy, code);
}
void io_thread::notify_add_cloud_dir_failed(int32_t code) {
  pending_failed(kAddDir, code);
}

// Moves the waiting kinds on after a look at the namespace version. Nonzero means a newer version
// is known and they wait for its fetch (stage 2); zero sends them back to stage 1, which posts
// another refresh for each pending kind. The loop relies on the kinds being numbered from 0
// without gaps.
void io_thread::advance_pending_cloud_operations(int32_t newer) {
  for (int k = 0; k < kKinds; ++k) {
    const auto kind = static_cast<pending_kind>(k);
    if (pending_[kind].load())
      pending_stage(kind, newer ? 2 : 1, false);
  }
}

// Called once the change list is applied. Kinds that are not pending are skipped, so a second call
// in a row raises no further events.
void io_thread::complete_pending_cloud_operations() {
  for (int k = 0; k < kKinds; ++k)
    pending_stage(static_cast<pending_kind>(k), 3, false);
}

// ---- thumbnails

void io_thread::do_get_thumbnail_io(const std::string& key,
                                    int32_t type,
                                    const std::string& second) {
  // No busy mark is taken, because the thumbnail handler runs several fetches side by side and
  // limits them itself.
  if (thumbnails_)
    thumbnails_->do_get_thumbnail_io(key, type, second);
}

}  // namespace engine
