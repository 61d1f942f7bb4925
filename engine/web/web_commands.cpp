/*
 * Builds the JSON parameters of the web API requests and reads the reply's DATA back into the same
 * objects. The build_para methods fill an ordered_json, which keeps insertion order, so the order
 * of the assignments is the order on the wire; a non-zero return refuses the request. The
 * parse_data methods return 0 or the not-understood code and lean on the small readers at the top,
 * which hold the rule that numbers arrive as decimal text. List results are appended, so
 * clear_fields has to empty them before an object is used again.
 */
#include "engine/web/web_commands.h"

#include <nlohmann/json.hpp>

#include "common/dll_factory/dll_utility.h"
#include "common/utils/base64.h"
#include "common/utils/hex_convert.h"
#include "engine/web/json_fields.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Returned by parse_data when a required member is missing or malformed; the handlers report it as
// failure 11.
constexpr int kWebCommandsNotUnderstood = vcmd::kReplyUnreadable;

// A DATA member that must hold a decimal number: false when it does not.
bool int_member(const json& object, const char* key, int32_t& out) {
  // The is_string test must come before get_ref, which throws on a value of another type. The text
  // "100" is read, while a bare number 100 or a missing key gives false.
  const json* m = json_member(object, key);
  return m && m->is_string() &&
         decimal_text_to_int32(m->get_ref<const std::string&>(), out);
}

bool int64_member(const json& object, const char* key, int64_t& out) {
  const json* m = json_member(object, key);
  return m && m->is_string() &&
         decimal_text_to_int64(m->get_ref<const std::string&>(), out);
}

// Position `i` of an array entry read the same way.
bool int_at(const json& entry, size_t i, int32_t& out) {
  // The entry must be an array, which the callers check first: a non-empty object would pass the
  // size test and then throw when indexed by number. The bounds test leads because indexing a
  // const array past its end is undefined.
  return i < entry.size() && entry[i].is_string() &&
         decimal_text_to_int32(entry[i].get_ref<const std::string&>(), out);
}

bool int64_at(const json& entry, size_t i, int64_t& out) {
  return i < entry.size() && entry[i].is_string() &&
         decimal_text_to_int64(entry[i].get_ref<const std::string&>(), out);
}

// Unlike the number readers this reports no failure: a missing or non-string position reads as
// empty, so a caller cannot tell the two from an empty text.
std::string text_at(const json& entry, size_t i) {
  return i < entry.size() && entry[i].is_string() ? entry[i].get<std::string>()
                                                  : std::string();
}

// An item becomes a pair of texts: path /a with is_folder 1 gives ["L2E=","1"], and a flag other
// than 1 gives "0". Starting from an explicit array makes an empty list go out as [], where a
// default json value would be null.
ordered_json node_list(const std::vector<node_ref>& nodes) {
  ordered_json list = ordered_json::array();
  for (const node_ref& n : nodes)
    list.push_back({base64_encode(n.path), n.is_folder == 1 ? "1" : "0"});
  return list;
}

}  // namespace

std::string base64_of_utf16(const std::u16string& text) {
  return text.empty() ? std::string()
                      : base64_encode(platform::utf16_to_utf8(text));
}

// ---- identity

bool web_command::add_identity(ordered_json& para) const {
  // Both parts are checked before anything is written, so a refusal leaves para as it was.
  if (uid == 0 || sid.empty())
    return false;
  para["uid"] = std::to_string(uid);
  para["sid"] = sid;
  return true;
}

// After this add_identity refuses until both values are set again.
void web_command::clear_identity() {
  uid = 0;
  sid.clear();
}

// ---- getSharedInfoList

int vcmd_get_shared_list::build_para(ordered_json& para) {
  // Two conventions meet here: add_identity returns true on success, build_para returns 0.
  return add_identity(para) ? 0 : 1;
}

int vcmd_get_shared_list::parse_data(const json& data) {
  const json* list = json_array_member(data, "sharedlist");
  // A missing list counts as an empty result, not as an error.
  if (!list)
    return 0;
  for (const json& e : *list) {
    shared_folder_info info;
    int64_t nsid = 0;
    info.path = platform::utf8_to_utf16(json_text(e, "serverpath"));
    if (!int64_member(e, "nsid", nsid))
      return kWebCommandsNotUnderstood;
    info.nsid = static_cast<uint64_t>(nsid);
    info.inviter = platform::utf8_to_utf16(json_text(e, "invitename"));
    if (!int_member(e, "createtime", info.create_time) ||
        !int_member(e, "invitenum", info.invite_count))
      return kWebCommandsNotUnderstood;
    // Added only once its numbers are read, so no half-filled entry gets in. Entries ahead of a
    // bad one do stay, so the list counts only after a return of 0.
    sharedlist.push_back(std::move(info));
  }
  return 0;
}

void vcmd_get_shared_list::clear_fields() {
  clear_identity();
  sharedlist.clear();
}

// ---- acceptShareGroup

int vcmd_shared_accept::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  para["nsid"] = std::to_string(nsid);
  para["actiontype"] = std::to_string(actiontype);
  return 0;
}

int vcmd_shared_accept::parse_data(const json&) {
  return 0;
}

void vcmd_shared_accept::clear_fields() {
  clear_identity();
  nsid = 0;
  actiontype = 0;
}

// ---- createShareGroup

int vcmd_shared_invite::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  para["spath"] = base64_of_utf16(spath);
  para["snote"] = base64_of_utf16(snote);
  // Sent as a plain array of strings, {"u"} as ["u"], without the base-64 used for the two texts
  // above.
  para["userlist"] = userlist;
  return 0;
}

int vcmd_shared_invite::parse_data(const json& data) {
  int64_t id = 0;
  if (!int64_member(data, "nsid", id))
    return kWebCommandsNotUnderstood;
  nsid = static_cast<uint64_t>(id);
  if (const json* list = json_array_member(data, "userstatuslist")) {
    for (const json& pair : *list) {
      // A short or non-array element is skipped, but a pair whose second part is no decimal text
      // rejects the reply. The pair ["u","1"] stores 1 under "u", and a repeated name keeps its
      // last status.
      if (!pair.is_array() || pair.size() < 2)
        continue;
      int32_t status = 0;
      if (!int_at(pair, 1, status))
        return kWebCommandsNotUnderstood;
      userstatuslist[text_at(pair, 0)] = status;
    }
  }
  return 0;
}

void vcmd_shared_invite::clear_fields() {
  clear_identity();
  spath.clear();
  snote.clear();
  userlist.clear();
  nsid = 0;
  userstatuslist.clear();
}

// ---- addDir

int vcmd_add_cloud_dir::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  para["path"] = base64_encode(path);
  return 0;
}

// DATA is not looked at, so a reply succeeds alike with an empty DATA or none.
int vcmd_add_cloud_dir::parse_data(const json&) {
  return 0;
}

void vcmd_add_cloud_dir::clear_fields() {
  clear_identity();
  path.clear();
}

// ---- search

int vcmd_search_node::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  ordered_json words = ordered_json::array();
  // Each keyword gets an array of its own: {"a","b"} becomes [["a"],["b"]].
  for (const std::string& k : keywords)
    words.push_back(ordered_json::array({k}));
  para["keywords"] = std::move(words);
  para["startNum"] = "0";
  para["lenNum"] = "4";
  para["matchMode"] = "0";
  para["searchScope"] = "5";
  para["basePath"] = base64_encode(basePath);
  return 0;
}

int vcmd_search_node::parse_data(const json& data) {
  if (!int_member(data, "totalNum", totalNum))
    return kWebCommandsNotUnderstood;
  // Returning here lets a reply with no hits leave out fList. It also keeps negative counts away
  // from the cast to size_t below, which would turn them into huge values.
  if (totalNum <= 0)
    return 0;
  const json* list = json_array_member(data, "fList");
  // The count decides how many entries are read: 1 with three entries takes the first and ignores
  // the rest, while 3 with one entry is rejected before an index can pass the end.
  if (!list || list->size() < static_cast<size_t>(totalNum))
    return kWebCommandsNotUnderstood;
  for (int32_t i = 0; i < totalNum; ++i) {
    const json& e = (*list)[static_cast<size_t>(i)];
    if (!e.is_array())
      return kWebCommandsNotUnderstood;
    search_result_item item;
    item.value0 = text_at(e, 0);
    item.value3 = text_at(e, 3);
    item.value8 = text_at(e, 8);
    // These six positions must hold decimal text or the reply is rejected; positions 0, 3 and 8
    // are texts and may be missing.
    if (!int_at(e, 1, item.value1) || !int_at(e, 2, item.value2) ||
        !int64_at(e, 4, item.value4) || !int64_at(e, 5, item.value5) ||
        !int_at(e, 6, item.value6) || !int_at(e, 7, item.value7))
      return kWebCommandsNotUnderstood;
    fList.push_back(std::move(item));
  }
  return 0;
}

void vcmd_search_node::clear_fields() {
  clear_identity();
  keywords.clear();
  basePath.clear();
  totalNum = 0;
  fList.clear();
}

// ---- setDeRuv

int vcmd_deruv::build_para(ordered_json& para) {
  para["uid"] = std::to_string(uid);
  para["sid"] = sid;
  return 0;
}

int vcmd_deruv::parse_data(const json&) {
  return 0;
}

void vcmd_deruv::clear_fields() {
  clear_identity();
}

// ---- getUserInfoById

std::string vcmd_account_details::sign_of(uint64_t uid) {
  const std::string t = std::to_string(uid);
  const size_t n = t.size();
  // For uid 100001, n is 6 and n/3 is 2, so the text is 100001, 1, 00 and 1 joined: 1000011001.
  // For a one-digit uid such as 7 the middle part is empty and the text is 777.
  const std::string text = t + t.front() + t.substr(n / 3, n / 3) + t.back();
  const std::string digest = dll_factory::md5_digest_of(text);
  return hex_encode_lower(digest.data(), digest.size());
}

int vcmd_account_details::build_para(ordered_json& para) {
  para["uid"] = std::to_string(uid);
  para["sign"] = sign_of(uid);
  return 0;
}

int vcmd_account_details::parse_data(const json& data) {
  email = json_text(data, "email");
  phone = json_text(data, "phone");
  int64_t id = 0;
  if (!int64_member(data, "uid", id))
    return kWebCommandsNotUnderstood;
  // Overwrites the id the request was built with. A later check can still reject the reply, so the
  // fields count as results only after a return of 0.
  uid = static_cast<uint64_t>(id);
  if (!int_member(data, "emAct", emAct) || !int_member(data, "phAct", phAct))
    return kWebCommandsNotUnderstood;
  const json* vip = json_object_member(data, "vipInfo");
  const json* medal = json_object_member(data, "medalInfo");
  // The null tests stand ahead of the dereferences, and || stops at the first failure. Both
  // readers fill the same package.
  if (!vip || !read_vip_info(*vip, package) || !medal ||
      !read_space_info(*medal, package))
    return kWebCommandsNotUnderstood;
  // Optional and lenient: only the first inner array is used, and a position that cannot be read
  // becomes 0 instead of rejecting the reply. [["5","x"]] gives 5 and 0.
  if (const json* expire = json_array_member(data, "expireInfo")) {
    if (!expire->empty() && (*expire)[0].is_array()) {
      for (size_t i = 0; i < 2; ++i) {
        int32_t v = 0;
        expireInfo[i] = int_at((*expire)[0], i, v) ? v : 0;
      }
    }
  }
  int64_t t = 0, u = 0;
  if (!int64_member(data, "total", t) || !int64_member(data, "used", u))
    return kWebCommandsNotUnderstood;
  total = static_cast<uint64_t>(t);
  used = static_cast<uint64_t>(u);
  taobaoNick = json_text(data, "taobaoNick");
  return 0;
}

void vcmd_account_details::clear_fields() {
  // This class derives from vcmd, not web_command, so it resets its own uid and has no
  // clear_identity.
  uid = 0;
  email.clear();
  phone.clear();
  emAct = 0;
  phAct = 0;
  package = account_package();
  expireInfo[0] = expireInfo[1] = 0;
  total = 0;
  used = 0;
  taobaoNick.clear();
}

// ---- rename

std::string vcmd_rename_node::renamed_path() const {
  std::string parent = path;
  // Either kind of slash ends the parent: /x/old with new gives /x and then /x/new. A path without
  // a slash has an empty parent, so old becomes /new. The loop below covers the joined text, so
  // backslashes in newName are turned as well.
  const size_t slash = parent.find_last_of("/\\");
  parent = slash == std::string::npos ? std::string() : parent.substr(0, slash);
  std::string out = parent + "/" + newName;
  for (char& c : out) {
    if (c == '\\')
      c = '/';
  }
  return out;
}

int vcmd_rename_node::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  para["path"] = base64_encode(path);
  para["ifDir"] = std::to_string(ifDir);
  para["newName"] = base64_encode(newName);
  return 0;
}

int vcmd_rename_node::parse_data(const json&) {
  return 0;
}

void vcmd_rename_node::clear_fields() {
  clear_identity();
  path.clear();
  // Back to -1 as at construction, since 0 is a real value, the one for a file.
  ifDir = -1;
  newName.clear();
}

// ---- move, copy, delete

int node_transfer_command::parse_data(const json&) {
  return 0;
}

void node_transfer_command::clear_fields() {
  clear_identity();
  srcList.clear();
  dstPath.clear();
}

int vcmd_move_node::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  para["srcList"] = node_list(srcList);
  para["dstPath"] = base64_encode(dstPath);
  return 0;
}

// Here dstPath goes in ahead of srcList, in the move command after it. Merging the two bodies
// would change the wire order of one of them.
int vcmd_copy_node::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  para["dstPath"] = base64_encode(dstPath);
  para["srcList"] = node_list(srcList);
  return 0;
}

int vcmd_delete_node::build_para(ordered_json& para) {
  if (!add_identity(para))
    return 1;
  // An empty fList is not refused; it is sent as [].
  para["fList"] = node_list(fList);
  return 0;
}

int vcmd_delete_node::parse_data(const json&) {
  return 0;
}

void vcmd_delete_node::clear_fields() {
  clear_identity();
  fList.clear();
}

// ---- share link and SMS: values only

void vcmd_create_share_link::clear_fields() {
  uid = 0;
  sessionid.clear();
  PLATFORM.clear();
  SHAREID = 0;
  IFFORCENEW = 0;
  rid.clear();
  email.clear();
  PATH.clear();
  link.clear();
  creator.clear();
  succ = 0;
}

void vcmd_send_phone_sms::clear_fields() {
  // The class keeps uid and sid outside web_command, so they are reset here one by one.
  uid = 0;
  sid.clear();
  phone.clear();
  empty_text.clear();
  caller_number = 0;
  caller_text.clear();
  status.clear();
  message.clear();
}

}  // namespace engine
