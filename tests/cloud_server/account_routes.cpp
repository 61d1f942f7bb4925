// The test cloud's account service and web API: the token endpoint, the
// captcha pictures, the web commands ("/client1", "/handset_search.php"),
// share links and SMS, phone codes and registration, public links and
// thumbnails, with the control routes that let tests look at and steer them.
//
// Deployment constants (the application keys, the SMS business type and
// modulus, the thumbnail signature words, the captcha link prefix) come from
// service.ini beside the program, the file the client reads too. The client's
// id and secret are checked, but they authorise nothing: a grant needs a
// password or a live refresh token, a web request a live session.
#include <nlohmann/json.hpp>

#include "platform/config/service_ini.h"
#include "platform/fs/whole_file.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/account_store.h"
#include "tests/cloud_server/data_folder.h"
#include "tests/cloud_server/json_text.h"
#include "tests/cloud_server/multipart.h"
#include "tests/cloud_server/router.h"
#include "tests/cloud_server/routes.h"
#include "tests/cloud_server/server_state.h"

namespace cloud {

namespace {

using json = nlohmann::json;

// Lifetimes are in seconds: the refresh token's 30 * 86400 is 2,592,000, thirty days. issue_tokens
// hands the two token lifetimes both to the server state and to the reply, so the client is told
// the same figures the server was given.
constexpr int64_t kAccessTokenLife = 7200;
constexpr int64_t kRefreshTokenLife = 30 * 86400;
constexpr int64_t kSessionLife = 86400;
constexpr int64_t kAuthcodeLife = 300;
constexpr int64_t kStorageTokenLife = 86400;
constexpr int64_t kPhoneCodeLife = 600;
constexpr size_t kSearchLimit = 4;

// OAuth error codes the client tells apart.
constexpr int kErrWrongPassword = 20002;
// Sent when a captcha is due but the request brought no answer, and also when a wrong password
// makes the store start asking for one.
constexpr int kErrCaptcha = 20014;
// Sent when an answer came but did not solve its captcha; the reply carries a fresh captcha to try
// next.
constexpr int kErrCaptchaWrong = 40010;
constexpr int kErrUnknownUser = 40012;
// Covers every refusal of a refresh token, including one that is still live but whose account can
// no longer be found.
constexpr int kErrRefreshExpired = 40024;
constexpr int kErrBadClient = 40001;
constexpr int kErrBadGrant = 40000;
constexpr int kErrServer = 50000;

// Settings read once, when the routes are added, and then copied into env_t, so a later change to
// service.ini has no effect on running handlers. keys[0] and keys[1] are compared with the
// client's id and secret; keys[3] goes into the thumbnail signature.
struct account_config {
  std::string keys[4];
  std::string sms_business_type;
  // Must stay above zero, because phone_sign divides by it.
  uint64_t modulus = 1;
  std::string sign_words;
  std::string captcha_prefix;
};

account_config read_config() {
  account_config c;
  for (int k = 0; k < 4; ++k)
    c.keys[k] =
        platform::service_ini_value("app_keys", "kind" + std::to_string(k), "");
  c.sms_business_type =
      platform::service_ini_value("web", "sms_business_type", "");
  auto m =
      decimal(platform::service_ini_value("web", "phone_sign_modulus", ""));
  // A missing, unreadable, zero or negative setting falls back to 1. Every remainder is then 0, so
  // phone signatures still compute instead of dividing by zero.
  c.modulus = m && *m > 0 ? static_cast<uint64_t>(*m) : 1;
  c.sign_words = platform::service_ini_value("web", "image_sign_word_1", "") +
                 platform::service_ini_value("web", "image_sign_word_2", "");
  c.captcha_prefix = platform::service_ini_value("web", "captcha_url_prefix",
                                                 "http://127.0.0.1:18080");
  return c;
}

// What the handlers share. env and store are references, so the route_env must outlive the routes,
// and the store lives on through the shared pointers held in env.store and the reset hook. config
// is this struct's own copy.
struct env_t {
  route_env& env;
  account_store& store;
  account_config config;
};

// Most protocol errors here travel inside the body with status 200; only a caller that passes a
// status changes that. The replace handler matters because names and paths come from clients: by
// default dump throws on invalid UTF-8, while here the bad bytes become replacement characters.
void reply_json(response& resp, const json& body, int status = 200) {
  resp.status = status;
  resp.set_header("Content-Type", "application/json");
  resp.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A missing parameter and an empty one look the same to the caller, which is what lets grant treat
// an absent captcha answer as no answer.
std::string param(const param_list& params, std::string_view key) {
  const std::string* v = find_param(params, key);
  return v ? *v : std::string();
}

// The user of a live session given as hex.
std::optional<uint64_t> session_user(server_state& state,
                                     std::string_view sid_hex) {
  // The state knows sessions by their raw bytes, while requests carry them as hex. Empty text is
  // valid hex for zero bytes, so it has to be turned away separately.
  auto raw = from_hex(sid_hex);
  if (!raw || raw->empty())
    return std::nullopt;
  return state.check_credential("session", *raw);
}

// The phone signature: upper-case hex MD5 of phone, business type and the
// phone's tail (from the fourth character) modulo the shared modulus.
std::optional<std::string> phone_sign(const std::string& phone,
                                      const std::string& business_type,
                                      uint64_t modulus) {
  if (phone.size() != 11)
    return std::nullopt;
  // The tail is exactly eight characters, and once they are known to be digits, stoull can neither
  // throw nor overflow.
  const std::string tail = phone.substr(3);
  if (tail.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  // For "10000000123" the tail is "00000123"; with a modulus of 100 the remainder is 23, and the
  // hashed text is the phone, the business type and "23". The remainder is written without leading
  // zeros.
  const uint64_t r = std::stoull(tail) % modulus;
  return to_hex_upper(md5_raw(phone + business_type + std::to_string(r)));
}

// ---- /oauth2/token

json token_error(const std::string& error, int code) {
  // The two captcha fields are present, though empty, in every error, so the reply keeps one
  // shape; captcha_demand fills them in.
  return json{{"error", error},
              {"error_description", error},
              {"error_code", code},
              {"cc_id", ""},
              {"check_code_url", ""}};
}

// Each call makes a new captcha, so every demand comes with its own id. The id doubles as the
// picture's file name, which the "/captcha/" route takes apart again to find the user.
json captcha_demand(env_t& e, const std::string& user, int code) {
  const std::string cc_id = e.store.new_captcha(user);
  json j = token_error("captcha required", code);
  j["cc_id"] = cc_id;
  j["check_code_url"] = e.config.captcha_prefix + "/captcha/" + cc_id + ".png";
  return j;
}

// Both tokens are issued before either is checked, and the grant is given only if neither is
// empty. member_id keeps the low 31 bits of the user id so that it fits a non-negative int32: an
// id of 2147483653 (2^31 + 5) is reported as 5.
json issue_tokens(env_t& e, const account_info& account) {
  server_state& s = e.env.state;
  const std::string access =
      s.issue_credential("access_token", account.user_id, kAccessTokenLife);
  const std::string refresh =
      s.issue_credential("refresh_token", account.user_id, kRefreshTokenLife);
  // Tokens the server could not keep are no grant.
  if (access.empty() || refresh.empty())
    return token_error("server_error", kErrServer);
  return json{{"access_token", access},
              {"expire_in", kAccessTokenLife},
              {"member_id", static_cast<int32_t>(account.user_id & 0x7FFFFFFF)},
              {"re_expire_in", kRefreshTokenLife},
              {"refresh_token", refresh},
              {"username", account.name}};
}

// Scans the account list and returns a copy, so the result does not depend on that list staying in
// place.
std::optional<account_info> account_by_id(server_state& s, uint64_t id) {
  for (const auto& a : s.accounts()) {
    if (a.user_id == id)
      return a;
  }
  return std::nullopt;
}

// Checks the client first, then the kind of grant, then the user. The refresh branch needs no
// password or captcha. The password branch looks for the account, settles any captcha and only
// then tests the password, so a right password alone is not enough while a captcha is due. Every
// outcome is a JSON body; the route sends it with status 200.
json grant(env_t& e, const param_list& form) {
  server_state& s = e.env.state;
  if (param(form, "client_id") != e.config.keys[0] ||
      param(form, "client_secret") != e.config.keys[1])
    return token_error("invalid_client", kErrBadClient);
  const std::string type = param(form, "grant_type");
  if (type == "refresh_token") {
    const std::string refresh = param(form, "refresh_token");
    auto user = s.check_credential("refresh_token", refresh);
    // A live token is not sufficient: the account behind it must still exist, and without it
    // nothing is revoked.
    auto account = user ? account_by_id(s, *user) : std::nullopt;
    if (!account)
      return token_error("invalid_grant", kErrRefreshExpired);
    // Revoked before the new pair is issued, so a refresh token is good for one exchange. If
    // issuing then fails, the old token is already gone and the client has to sign in with its
    // password.
    s.revoke_credential("refresh_token", refresh);  // rotated
    return issue_tokens(e, *account);
  }
  if (type != "password")
    return token_error("unsupported_grant_type", kErrBadGrant);
  const std::string name = param(form, "username");
  auto account = s.find_account(name);
  if (!account)
    return token_error("unknown user", kErrUnknownUser);
  // Captcha state is keyed by the name as the client sent it, the same key the wrong-password
  // count uses below.
  if (e.store.captcha_required(name)) {
    // No answer: a captcha is demanded; a wrong one: told so, with a new
    // captcha.
    const std::string cc_id = param(form, "cc_id");
    const std::string answer = param(form, "check_code");
    if (cc_id.empty() || answer.empty())
      return captcha_demand(e, name, kErrCaptcha);
    if (!e.store.solve_captcha(cc_id, name, answer))
      return captcha_demand(e, name, kErrCaptchaWrong);
  }
  const std::string password = param(form, "password");
  // A password can be known in two ways: to the server state, or as an MD5 in the store, which is
  // how phone_registration leaves it. Either match signs the user in.
  if (!s.check_password(account->user_id, password) &&
      !e.store.check_password_md5(account->user_id, md5_hex(password))) {
    // The attempt that makes the store ask for a captcha gets the demand at once, instead of a
    // plain wrong-password error and a surprise on the next try.
    if (e.store.count_wrong_password(name))
      return captcha_demand(e, name, kErrCaptcha);
    return token_error("wrong password", kErrWrongPassword);
  }
  // A success wipes the count, so earlier mistakes do not add up across sign-ins.
  e.store.clear_wrong_passwords(name);
  return issue_tokens(e, *account);
}

// ---- web commands

json web_reply(int err, json data = json::object()) {
  // ERRNO is text, so 0 goes out as "0". DATA is added only on success; a failure drops whatever
  // data the caller passed.
  json j = {{"ERRNO", std::to_string(err)}};
  if (err == 0)
    j["DATA"] = std::move(data);
  return j;
}

// The JSON command of a web request: the "upload" part of a multipart body,
// or the bare body (the client's "nocontent" switch).
json web_command(const request& req) {
  std::string text = req.body;
  std::string boundary;
  const std::string* type = req.header_value("Content-Type");
  if (type && multipart_boundary(*type, boundary)) {
    std::vector<multipart_part> parts;
    // Cleared so that a multipart body that fails to parse, or has no "upload" part, ends as empty
    // text and not as the raw body. If several parts bear that name, the last one wins.
    text.clear();
    if (parse_multipart(req.body, boundary, parts, nullptr)) {
      for (const auto& p : parts) {
        if (p.name == "upload")
          text = p.data;
      }
    }
  }
  return read_json_text(text);
}

// Only JSON strings count: {"uid": 5} gives an empty text just as a missing key does, while
// {"uid": "5"} gives "5".
std::string para_text(const json& para, const char* key) {
  auto it = para.find(key);
  return it != para.end() && it->is_string() ? it->get<std::string>()
                                             : std::string();
}

// A missing key gives empty text, which decodes to an empty path, so valid_path has the last word
// on it. Callers answer kErrNotFound when nothing comes back.
std::optional<std::string> para_path(const json& para, const char* key) {
  auto decoded = base64_decode_text(para_text(para, key));
  if (!decoded || !account_store::valid_path(*decoded))
    return std::nullopt;
  return decoded;
}

// [[base64 path, "1"/"0"], ...]
std::optional<std::vector<std::string>> para_nodes(const json& para,
                                                   const char* key) {
  // All or nothing: one malformed item refuses the whole list, so a move, copy or delete never
  // starts on part of a bad request. An empty array is accepted as an empty list, and the second
  // element of an item is not read.
  auto it = para.find(key);
  if (it == para.end() || !it->is_array())
    return std::nullopt;
  std::vector<std::string> out;
  for (const json& item : *it) {
    if (!item.is_array() || item.empty() || !item[0].is_string())
      return std::nullopt;
    auto path = base64_decode_text(item[0].get<std::string>());
    if (!path || !account_store::valid_path(*path))
      return std::nullopt;
    out.push_back(*path);
  }
  return out;
}

// Answers without a session id in the request. Instead the caller proves itself with a digest of
// the uid text, and the account must have a live session somewhere. A wrong digest and a missing
// session give the same error.
json account_details(env_t& e, const json& para) {
  const std::string uid_text = para_text(para, "uid");
  auto uid = decimal(uid_text);
  if (!uid || *uid <= 0)
    return web_reply(kErrSession);
  const std::string& t = uid_text;
  const size_t n = t.size();
  // The digest covers the uid, its first character, its middle third and its last character. For
  // "123456" n / 3 is 2, so the hashed text is "123456" + "1" + "34" + "6". For a single digit
  // such as "7" the middle is empty and the text is "777".
  const std::string sign =
      md5_hex(t + t.front() + t.substr(n / 3, n / 3) + t.back());
  const uint64_t id = static_cast<uint64_t>(*uid);
  // No session travels with this request: a live one of that account is
  // required all the same.
  if (para_text(para, "sign") != sign ||
      !e.env.state.has_live_credential("session", id))
    return web_reply(kErrSession);
  auto a = account_by_id(e.env.state, id);
  if (!a)
    return web_reply(kErrNotFound);
  // These fields and those of medal are fixed at "0" for every account; only the values in the
  // reply below come from real state.
  json vip = json::object();
  for (const char* k :
       {"vipType", "bVip", "bPreVip", "growth", "daygrow", "vipLevel", "hisday",
        "delday", "monthSpace", "monthVip", "endTime"})
    vip[k] = "0";
  json medal = json::object();
  for (const char* k : {"bYear", "bFile", "bFound", "bOpenFound", "spaceType"})
    medal[k] = "0";
  // emAct and phAct are "1" when the account has an email or phone. The nested json::array calls
  // are needed: a plain brace list holding one pair of strings would become an object, not the
  // array [["0","0"]]. Space comes from two places, the total from the account and the used part
  // from the store.
  return web_reply(0,
                   json{{"email", a->email},
                        {"phone", a->phone},
                        {"uid", std::to_string(id)},
                        {"emAct", a->email.empty() ? "0" : "1"},
                        {"phAct", a->phone.empty() ? "0" : "1"},
                        {"vipInfo", vip},
                        {"medalInfo", medal},
                        {"expireInfo", json::array({json::array({"0", "0"})})},
                        {"total", std::to_string(a->total_space)},
                        {"used", std::to_string(e.store.used_space(id))},
                        {"taobaoNick", ""}});
}

// Three gates in order: the request digest, the phone code, then whether the name is free. Because
// the code comes before the account lookup, a caller without a valid code gets 2 whether or not
// the number is registered.
json phone_registration(env_t& e, const json& para) {
  const std::string user = para_text(para, "user");
  const std::string v = para_text(para, "v"), p = para_text(para, "p");
  // The first two MD5 rounds pass on their raw 16 bytes; only the third is written as hex. Hashing
  // hex text in between would give a different digest.
  const std::string check = to_hex_lower(md5_raw(md5_raw(md5_raw(v + p))));
  if (para_text(para, "s") != check || para_text(para, "busiType") != "5")
    return web_reply(10002);
  if (!e.store.take_phone_code(user, para_text(para, "phoneCode")))
    return web_reply(2);
  if (e.env.state.find_account(user))
    return web_reply(10201);
  // The phone number serves as both name and phone. The account gets a random password that nobody
  // is told, so signing in depends on the MD5 stored further down, which grant compares with the
  // MD5 of the password it receives.
  new_account a;
  a.name = user;
  a.phone = user;
  a.channel = v;
  a.password = to_hex_lower(random_raw(16));  // known only by its MD5
  // An id of 0 means the account was not added, and it is answered like a name already taken. The
  // MD5 can only be stored afterwards, since it is filed under the new id.
  const uint64_t id = e.env.state.add_account(a, nullptr);
  if (!id)
    return web_reply(10201);
  e.store.set_password_md5(id, para_text(para, "pwd"));
  return web_reply(0);
}

// Runs one command and returns its reply; a null result is reserved for a command that is not an
// object. The commands that need no session are dispatched first, and everything after the session
// check acts only on the session's own user.
json web_action(env_t& e, const json& cmd, bool search_path) {
  if (!cmd.is_object())
    return json();  // not understood: the caller answers 400
  const std::string action = para_text(cmd, "ACTION");
  // A missing or non-object PARA becomes an empty object, so the commands below see absent fields
  // and refuse them in their own way.
  auto pit = cmd.find("PARA");
  const json para =
      pit != cmd.end() && pit->is_object() ? *pit : json::object();
  // Search is served on its own path and nothing else is: the two flags must agree, so "search"
  // sent to "/client1" and "addDir" sent to "/handset_search.php" are both refused.
  if (search_path != (action == "search"))
    return web_reply(kErrNotFound);
  // This and the next command come before the session check because they carry their own proof: a
  // phone code here, a digest of the uid there.
  if (action == "phoneReg")
    return phone_registration(e, para);
  if (action == "getUserInfoById")
    return account_details(e, para);
  // The uid in the request must match the session's owner. Store calls below use the owner taken
  // from the session.
  auto uid = decimal(para_text(para, "uid"));
  auto user = session_user(e.env.state, para_text(para, "sid"));
  if (!uid || !user || static_cast<uint64_t>(*uid) != *user)
    return web_reply(kErrSession);
  const uint64_t me = *user;
  account_store& s = e.store;
  if (action == "setDeRuv") {
    s.set_xp_vip(me);
    return web_reply(0);
  }
  if (action == "addDir") {
    auto path = para_path(para, "path");
    return web_reply(path ? s.make_dir(me, *path) : kErrNotFound);
  }
  if (action == "rename") {
    auto path = para_path(para, "path");
    // The new name is base64 like a path but is not put through valid_path, since it is a bare
    // name.
    auto name = base64_decode_text(para_text(para, "newName"));
    return web_reply(path && name ? s.rename(me, *path, *name) : kErrNotFound);
  }
  if (action == "move" || action == "copy") {
    // Sources and target are both decoded before the store is called, so a bad target leaves every
    // source where it is.
    auto sources = para_nodes(para, "srcList");
    auto target = para_path(para, "dstPath");
    if (!sources || !target)
      return web_reply(kErrNotFound);
    return web_reply(action == "move" ? s.move(me, *sources, *target)
                                      : s.copy(me, *sources, *target));
  }
  if (action == "delete") {
    auto paths = para_nodes(para, "fList");
    return web_reply(paths ? s.remove(me, *paths) : kErrNotFound);
  }
  if (action == "search") {
    auto base = para_path(para, "basePath");
    std::vector<std::string> words;
    auto kit = para.find("keywords");
    if (kit != para.end() && kit->is_array()) {
      // Keywords are plain text, each the first element of its own array. Unlike para_nodes, this
      // skips a malformed entry and searches with the rest.
      for (const json& k : *kit) {
        if (k.is_array() && !k.empty() && k[0].is_string())
          words.push_back(k[0].get<std::string>());
      }
    }
    if (!base)
      return web_reply(kErrNotFound);
    json list = json::array();
    for (const tree_entry& t : s.search(me, words, *base, kSearchLimit)) {
      // Each row is positional, so the order of the nine values is part of the protocol. The first
      // is the text after the last slash, "b.txt" for "/a/b.txt"; a path without a slash is kept
      // whole, because npos + 1 is 0. nsid is cut to its low 32 bits: 0x100000002 goes out as "2".
      list.push_back(
          {t.path.substr(t.path.rfind('/') + 1), t.is_dir ? "1" : "0",
           std::to_string(t.nsid & 0xFFFFFFFFu), t.path, std::to_string(t.size),
           std::to_string(t.mtime), "0", "0", to_hex_lower(t.gcid)});
    }
    // A braced list is evaluated from left to right, so the size is read before the list is moved
    // away. Swapping the two fields would count a moved-from array.
    return web_reply(0, json{{"totalNum", std::to_string(list.size())},
                             {"fList", std::move(list)}});
  }
  if (action == "createShareGroup") {
    auto path = para_path(para, "spath");
    // The note is optional: one that does not decode is shared as an empty note, while a bad path
    // refuses the request. Entries of "userlist" that are not strings are skipped.
    auto note = base64_decode_text(para_text(para, "snote"));
    std::vector<std::string> users;
    auto uit = para.find("userlist");
    if (uit != para.end() && uit->is_array()) {
      for (const json& u : *uit) {
        if (u.is_string())
          users.push_back(u.get<std::string>());
      }
    }
    if (!path)
      return web_reply(kErrNotFound);
    uint64_t nsid = 0;
    // Filled by share_folder and read only when it returns 0. Each invited name is sent back with
    // its own status, so one request can report different outcomes for different users.
    std::vector<std::pair<std::string, int>> statuses;
    const int err = s.share_folder(me, *path, note.value_or(std::string()),
                                   users, &nsid, &statuses);
    if (err)
      return web_reply(err);
    json list = json::array();
    for (const auto& [name, status] : statuses)
      list.push_back({name, std::to_string(status)});
    return web_reply(0, json{{"nsid", std::to_string(nsid)},
                             {"userstatuslist", std::move(list)}});
  }
  if (action == "acceptShareGroup") {
    auto nsid = decimal(para_text(para, "nsid"));
    auto type = decimal(para_text(para, "actiontype"));
    if (!nsid || !type)
      return web_reply(kErrNotFound);
    return web_reply(s.answer_invitation(me, static_cast<uint64_t>(*nsid),
                                         static_cast<int>(*type)));
  }
  if (action == "getSharedInfoList") {
    json list = json::array();
    for (const shared_folder& f : s.shared_folders(me)) {
      list.push_back({{"serverpath", f.path},
                      {"nsid", std::to_string(f.nsid)},
                      {"invitename", f.inviter},
                      {"createtime", std::to_string(f.created)},
                      {"invitenum", std::to_string(f.invited)}});
    }
    return web_reply(0, json{{"sharedlist", std::move(list)}});
  }
  // An unknown action is answered like a missing file, with status 200, and not with the 400 kept
  // for bodies that are no command.
  return web_reply(kErrNotFound);
}

// ---- share links, SMS, public links, pictures

json share_link_route(env_t& e, const request& req) {
  const param_list& q = req.query_params;
  // Here errno is a JSON number beside a "succ" flag, unlike the textual ERRNO of the web
  // commands.
  auto fail = [](int err) { return json{{"succ", false}, {"errno", err}}; };
  if (param(q, "protocol") != "get_share_link")
    return fail(10002);
  auto uid = decimal(param(q, "uid"));
  auto user = session_user(e.env.state, param(q, "sessionid"));
  if (!uid || !user || static_cast<uint64_t>(*uid) != *user)
    return fail(kErrSession);
  // The one-time code must belong to the same user as the session. A code that is not live gives
  // an empty optional, which also differs from user and so fails the same test.
  auto rid = from_hex(param(q, "rid"));
  if (!rid || rid->empty() ||
      e.env.state.check_credential("authcode", *rid) != user)
    return fail(10302);
  // Spent as soon as it is recognised, before the signature and path are checked. A request that
  // fails on either of those needs a new code to try again.
  e.env.state.revoke_credential("authcode", *rid);  // one use
  const std::string path = param(q, "PATH");
  if (param(q, "SIGN") != md5_hex(path))
    return fail(10303);
  if (!e.store.exists(*user, path))
    return fail(kErrNotFound);
  // The link is built on the host the client used to reach this server, so it leads back to the
  // same address.
  const std::string* host = req.header_value("Host");
  std::string link;
  const uint64_t id =
      e.store.share_link(*user, path, param(q, "IFFORCENEW") == "1",
                         "https://" + (host ? *host : std::string()), &link);
  auto account = account_by_id(e.env.state, *user);
  return json{{"succ", true},
              {"link", link},
              {"shareId", id},
              {"creator", account ? account->name : std::string()}};
}

json public_link_route(env_t& e, const request& req) {
  const param_list& q = req.query_params;
  // Here the error code is text and sits in a nested "res" object, so callers convert the numeric
  // constants with to_string.
  auto fail = [](const std::string& code, const std::string& message) {
    return json{{"ret", false},
                {"res", {{"errorcode", code}, {"errormsg", message}}}};
  };
  auto uid = decimal(param(q, "userid"));
  auto user = session_user(e.env.state, param(q, "sid"));
  if (!uid || !user || static_cast<uint64_t>(*uid) != *user)
    return fail(std::to_string(kErrSession), "session");
  const std::string mode = param(q, "m");
  // Cancelling needs only the share key, so it is handled before the file fields are parsed; a
  // cancel request may leave them out.
  if (mode == "cancel") {
    if (!e.store.close_public_link(*user, param(q, "shareKey")))
      return fail(std::to_string(kErrNotFound), "no such link");
    return json{{"ret", true}, {"res", json::object()}};
  }
  if (mode != "open")
    return fail("10002", "unknown request");
  // The hex is decoded and written again in upper case when the link is opened, so the store sees
  // one spelling whichever case the client sent.
  auto gcid = from_hex(param(q, "gcid"));
  auto size = decimal(param(q, "fileSize"));
  auto time = decimal(param(q, "updateTime"));
  if (!gcid || !size || !time || param(q, "protocolVersion") != "2")
    return fail("10002", "bad request");
  // The link's site: the host the client named, with the web listener's
  // port when it named none (a client that reaches the share server on
  // its standard port).
  const std::string* host = req.header_value("Host");
  std::string site = host ? *host : std::string("127.0.0.1");
  // A colon normally means the host already has a port, but a bare IPv6 address such as "[::1]"
  // has colons and no port; its closing bracket tells it apart from "[::1]:80". For an empty Host
  // the first test already holds, so back() is not called on an empty string.
  if (site.find(':') == std::string::npos || site.back() == ']')
    site += ":" + std::to_string(e.env.http_port);
  const public_link link = e.store.open_public_link(
      *user, to_hex_upper(*gcid), param(q, "django_id"), param(q, "filePath"),
      param(q, "fileHost"), static_cast<uint64_t>(*size),
      static_cast<uint64_t>(*time), "http://" + site);
  return json{{"ret", true},
              {"res",
               {{"shareUrl", link.url},
                {"shareKey", link.share_key},
                {"status", link.status}}}};
}

// Token and signature are checked before the disk is touched, so a caller who fails either gets
// 403 whether or not the image exists.
void thumbnail(env_t& e, const request& req, response& resp) {
  const param_list& q = req.query_params;
  const std::string ids = param(q, "fileIds");
  // The signature binds the file id and timestamp to the configured words and key, joined in this
  // order without separators and hashed to lower-case hex. Changing either parameter calls for a
  // new signature.
  const std::string acl = md5_hex(ids + param(q, "timestamp") +
                                  e.config.sign_words + e.config.keys[3]);
  const std::string token = param(q, "token");
  // A token may be known to the server state or to the storage service behind the optional hook.
  // The hook is tested first because calling an empty std::function throws.
  const bool token_ok =
      e.env.state.check_credential("storage_token", token).has_value() ||
      (e.env.storage_token_live && e.env.storage_token_live(token));
  if (!token_ok || param(q, "acl") != acl) {
    resp.status = 403;
    resp.body = "forbidden\n";
    return;
  }
  std::string data;
  // fileIds serves as a path relative to the "thumb" folder. It comes from the request, so it is
  // checked against that folder before the read, and the read itself is also tied to the folder.
  const std::string base = e.env.content_dir() + "/thumb";
  if (!path_inside(base, ids) ||
      !platform::read_whole_file_beneath(base, ids, &data)) {
    resp.status = 404;
    resp.body = "no such image\n";
    return;
  }
  resp.set_header("Content-Type", "image/jpeg");
  resp.body = std::move(data);
}

// ---- control

bool read_body(const request& req, json& out, response& resp) {
  // On false the 400 reply has already been written, so the caller must return without touching
  // the response. On true, out is an object and find can be used on it directly.
  out = read_json_text(req.body);
  if (out.is_discarded() || !out.is_object()) {
    reply_json(resp, json{{"error", "body is not a JSON object"}}, 400);
    return false;
  }
  return true;
}

// Accepts only a non-negative JSON integer; "5" as text, -5 and 5.0 are all refused.
std::optional<uint64_t> user_of(const json& body) {
  auto it = body.find("user_id");
  if (it == body.end() || !it->is_number_unsigned())
    return std::nullopt;
  return it->get<uint64_t>();
}

}  // namespace

// Builds the shared state first and then registers handlers that capture it. Client routes go to
// one router and the steering routes to the other, so tests reach the "/ctl/" paths separately
// from what the client uses. Each handler holds its own shared pointer to the env_t.
void add_account_routes(router& routes, router& control, route_env& env) {
  auto store = std::make_shared<account_store>(env.state);
  std::string error;
  store->open(env.data_dir + "/cloud.db", &error);
  env.store = store;
  auto e = std::make_shared<env_t>(env_t{env, *store, read_config()});
  // The hook holds the store itself, so resetting works for as long as the hook is registered.
  env.on_reset.push_back([store] { store->reset(); });

  routes.add("POST", "/oauth2/token", [e](const request& req, response& resp) {
    reply_json(resp, grant(*e, parse_params(req.body)));
  });

  // The captcha picture: the one a test gave for the user, else a stand-in
  // image carrying its id; the answer is read through the control API.
  routes.add_prefix(
      "GET", "/captcha/", [e](const request& req, response& resp) {
        // "/captcha/" is nine characters. For "/captcha/ab12.png" the file is "ab12.png" and the
        // dot is at 4; 4 + 4 equals its size, so the name ends in ".png" and "ab12" is the id. The
        // npos test comes first because npos + 4 would wrap round to 3.
        const std::string file = req.path.substr(9);
        const size_t dot = file.rfind(".png");
        const auto user = dot == std::string::npos || dot + 4 != file.size()
                              ? std::nullopt
                              : e->store.captcha_user(file.substr(0, dot));
        if (!user) {
          resp.status = 404;
          return;
        }
        resp.set_header("Content-Type", "image/png");
        resp.body = e->store.captcha_picture(*user);
        // The eight bytes are the PNG signature, so the body starts like a real picture and a test
        // can read the id straight after them.
        if (resp.body.empty())
          resp.body = std::string("\x89PNG\r\n\x1a\n", 8) + file.substr(0, dot);
      });

  // Makes the handler for one of the two web paths; the flag fixes whether it serves searches. The
  // handler copies the flag and the shared state, so it outlives this lambda.
  auto web = [e](bool search) {
    return [e, search](const request& req, response& resp) {
      json reply = web_action(*e, web_command(req), search);
      if (reply.is_null()) {
        resp.status = 400;
        resp.body = "not a web command\n";
        return;
      }
      reply_json(resp, reply);
    };
  };
  routes.add("POST", "/client1", web(false));
  routes.add("POST", "/handset_search.php", web(true));

  routes.add("GET", "/interface/client/clientInteract.php",
             [e](const request& req, response& resp) {
               reply_json(resp, share_link_route(*e, req));
             });

  // SMS with an install link (GET, act=install) and phone codes (POST,
  // act=send); both signed.
  auto websms = [e](const request& req, response& resp) {
    const param_list& q = req.query_params;
    const std::string phone = param(q, "phone");
    const std::string act = param(q, "act");
    // The business type depends on the method: the configured one for install links, "5" for phone
    // codes. phone_registration insists on the same "5". The type is part of the signed text, so a
    // signature for one use does not fit the other.
    const std::string type =
        req.method == "GET" ? e->config.sms_business_type : std::string("5");
    auto sign = phone_sign(phone, type, e->config.modulus);
    // sign comes first because phone_sign gives nothing for a malformed phone, and *sign may then
    // not be read. act must suit the method, so a GET cannot ask for a phone code.
    const bool good = sign && param(q, "busitype") == type &&
                      param(q, "sign") == *sign &&
                      act == (req.method == "GET" ? "install" : "send");
    if (!good) {
      reply_json(resp, json{{"status", "10002"}, {"message", "bad request"}});
      return;
    }
    // The code is stored before the message is logged as sent: whoever sees
    // the message in the log can read the code it carries.
    if (act == "send")
      e->store.new_phone_code(phone, kPhoneCodeLife);
    // "/ctl/sms" reads these three back by position, so their order has to match there.
    e->store.log_sms(phone, type, act);
    reply_json(resp, json{{"status", "0"}, {"message", "ok"}});
  };
  routes.add("GET", "/interface/client/websms.php", websms);
  routes.add("POST", "/interface/client/websms.php", websms);

  routes.add("POST", "/interface/sharelink.php",
             [e](const request& req, response& resp) {
               reply_json(resp, public_link_route(*e, req));
             });

  routes.add("GET", "/rest/1.0/image", [e](const request& req, response& resp) {
    thumbnail(*e, req, resp);
  });

  // The web site's sign-in by the client's one-time web session: the
  // account's session for that user id, else refused.
  routes.add("GET", "/loginbyclient.php",
             [e](const request& req, response& resp) {
               const param_list& q = req.query_params;
               auto uid = decimal(param(q, "uid"));
               auto user = session_user(e->env.state, param(q, "sessionid"));
               resp.set_header("Content-Type", "text/html");
               // Both the uid and the session must be valid and name the same user, the same rule
               // as for web commands; here a refusal is a real 403 with a page.
               if (!uid || !user || static_cast<uint64_t>(*uid) != *user) {
                 resp.status = 403;
                 resp.body = "<html><body>not signed in</body></html>\n";
                 return;
               }
               resp.body = "<html><body>signed in " + std::to_string(*user) +
                           "</body></html>\n";
             });

  // Needs no session and does not look the key up: "/s/abc" answers "shared abc" for whatever
  // follows the three-character prefix.
  routes.add_prefix("GET", "/s/", [](const request& req, response& resp) {
    resp.set_header("Content-Type", "text/html");
    resp.body = "<html><body>shared " + req.path.substr(3) + "</body></html>\n";
  });

  // ---- control

  control.add("POST", "/ctl/clock", [e](const request& req, response& resp) {
    json body;
    if (!read_body(req, body, resp))
      return;
    auto it = body.find("offset");
    // Any JSON integer passes, negative ones too, so a test can ask for a clock behind the real
    // one as well as ahead. The reply reports the offset read back from the state.
    if (it == body.end() || !it->is_number_integer())
      return reply_json(resp, json{{"error", "\"offset\" seconds"}}, 400);
    e->env.state.set_clock_offset(it->get<int64_t>());
    reply_json(resp, json{{"offset", e->env.state.clock_offset()}});
  });

  control.add("POST", "/ctl/captcha", [e](const request& req, response& resp) {
    json body;
    if (!read_body(req, body, resp))
      return;
    auto user = body.find("user");
    auto require = body.find("require");
    auto picture = body.find("picture");
    if (user == body.end() || !user->is_string() || require == body.end() ||
        !require->is_boolean())
      return reply_json(resp, json{{"error", "\"user\" and \"require\""}}, 400);
    // Everything is validated before the store changes, so a bad picture leaves the captcha
    // requirement as it was. The condition also decodes: bytes is set only if "picture" is present
    // and valid, and without it the user's earlier picture is left alone.
    std::optional<std::string> bytes;
    if (picture != body.end() &&
        (!picture->is_string() ||
         !(bytes = base64_decode_text(picture->get<std::string>()))))
      return reply_json(resp, json{{"error", "\"picture\": base64 bytes"}},
                        400);
    e->store.set_captcha_required(user->get<std::string>(),
                                  require->get<bool>());
    if (bytes)
      e->store.set_captcha_picture(user->get<std::string>(), std::move(*bytes));
    reply_json(resp, json::object());
  });

  control.add("GET", "/ctl/codes", [e](const request&, response& resp) {
    // Starting as objects makes an empty set come out as {} and not as null.
    json captchas = json::object(), phones = json::object();
    for (const auto& [id, answer] : e->store.captcha_answers())
      captchas[id] = answer;
    for (const auto& [phone, code] : e->store.phone_codes())
      phones[phone] = code;
    reply_json(resp, json{{"captchas", captchas}, {"phone_codes", phones}});
  });

  control.add("GET", "/ctl/sms", [e](const request&, response& resp) {
    json list = json::array();
    for (const auto& s : e->store.sms_log())
      list.push_back({{"phone", s[0]}, {"busitype", s[1]}, {"act", s[2]}});
    reply_json(resp, json{{"sms", list}});
  });

  // Credentials the sync and storage protocols issue, for tests that run
  // without them: {"user_id": n} -> the secret (hex for the raw ones).
  struct issued {
    const char* path;
    // Has to be the kind the routes look up: "session" in session_user, "authcode" for share
    // links, "storage_token" for thumbnails.
    const char* kind;
    int64_t life;
    // Whether the secret is stored as raw bytes. Sessions and authcodes are, because their routes
    // decode hex before the lookup; the storage token is looked up exactly as sent, so its hex
    // text is itself the secret.
    bool raw;
    // Name of the reply field that carries the secret.
    const char* key;
  };
  for (const issued& c :
       {issued{"/ctl/session", "session", kSessionLife, true, "session"},
        issued{"/ctl/authcode", "authcode", kAuthcodeLife, true, "authcode"},
        issued{"/ctl/storage_token", "storage_token", kStorageTokenLife, false,
               "token"}}) {
    // c is captured by value, since the loop's list is gone by the time a request arrives. Its
    // pointers refer to string literals, which last for the whole run.
    control.add("POST", c.path, [e, c](const request& req, response& resp) {
      json body;
      if (!read_body(req, body, resp))
        return;
      auto user = user_of(body);
      // Sixteen random bytes either way; as text they are 32 hex digits.
      const std::string secret =
          c.raw ? random_raw(16) : to_hex_lower(random_raw(16));
      // The user is tested first so that *user is read only when present. An empty result from
      // issue_credential means nothing was issued, and the test gets a 400 instead of a useless
      // secret.
      if (!user ||
          e->env.state.issue_credential(c.kind, *user, c.life, secret).empty())
        return reply_json(resp, json{{"error", "no such account"}}, 400);
      reply_json(resp, json{{c.key, c.raw ? to_hex_lower(secret) : secret}});
    });
  }

  // The tree as another client changes it: {"user_id", "op": "mkdir" |
  // "put", "path", "size", "gcid" (hex)} -> {"result": 0 or the error}.
  control.add("POST", "/ctl/tree", [e](const request& req, response& resp) {
    json body;
    if (!read_body(req, body, resp))
      return;
    auto user = user_of(body);
    auto op = body.find("op");
    auto path = body.find("path");
    if (!user || op == body.end() || !op->is_string() || path == body.end() ||
        !path->is_string())
      return reply_json(resp, json{{"error", "user_id, op and path"}}, 400);
    int result = 0;
    if (*op == "mkdir") {
      result = e->store.make_dir(*user, path->get<std::string>());
    } else if (*op == "put") {
      auto size = body.find("size");
      auto gcid = from_hex(body.value("gcid", std::string()));
      // The size must be a non-negative JSON number. The gcid arrives as hex and is stored as
      // bytes, the form that GET "/ctl/tree" and the search rows turn back into hex.
      if (size == body.end() || !size->is_number_unsigned() || !gcid)
        return reply_json(resp, json{{"error", "size and gcid"}}, 400);
      result = e->store.put_file(*user, path->get<std::string>(),
                                 size->get<uint64_t>(), *gcid);
    } else if (*op == "delete") {
      // The path and what is under it, as another client removes them.
      result = e->store.remove(*user, {path->get<std::string>()});
    } else {
      return reply_json(resp, json{{"error", "unknown op"}}, 400);
    }
    // An error from the store comes back as "result" with status 200; 400 is kept for requests
    // that are themselves malformed.
    reply_json(resp, json{{"result", result}});
  });

  control.add("GET", "/ctl/tree", [e](const request& req, response& resp) {
    // In the query the id is decimal text, not a JSON number as in the POST bodies. Only positive
    // values pass, so the cast below cannot change the number.
    auto user = decimal(param(req.query_params, "user_id"));
    if (!user || *user <= 0)
      return reply_json(resp, json{{"error", "user_id"}}, 400);
    const uint64_t id = static_cast<uint64_t>(*user);
    json entries = json::array(), shared = json::array();
    for (const tree_entry& t : e->store.list(id)) {
      // Values keep their JSON types and nsid is given in full, unlike the search rows, which turn
      // everything into text and cut nsid to 32 bits.
      entries.push_back({{"path", t.path},
                         {"is_dir", t.is_dir},
                         {"size", t.size},
                         {"gcid", to_hex_lower(t.gcid)},
                         {"nsid", t.nsid}});
    }
    for (const shared_folder& f : e->store.shared_folders(id)) {
      json members = json::array();
      for (const auto& [name, state] : f.members)
        members.push_back({{"name", name}, {"state", state}});
      shared.push_back({{"path", f.path},
                        {"nsid", f.nsid},
                        {"state", f.state},
                        {"inviter", f.inviter},
                        {"members", std::move(members)}});
    }
    // "used" is the same figure getUserInfoById reports, and "xp_vip" lets a test see the effect
    // of the "setDeRuv" command.
    reply_json(resp, json{{"entries", entries},
                          {"shared", shared},
                          {"used", e->store.used_space(id)},
                          {"xp_vip", e->store.xp_vip(id)}});
  });
}

}  // namespace cloud
