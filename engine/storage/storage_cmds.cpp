/*
 * Turns replies of the storage service into typed fields and builds the candidate list of the
 * instant-upload request. Handlers pass a raw body to storage_outcome, which runs the command's
 * decode() and reduces the result to one number. The parse_data methods fill a command's fields
 * from the reply's data and return non-zero when something they need is missing or has the wrong
 * shape. The small readers at the top are shared, so replies that spell a value differently end in
 * the same fields.
 */
#include "engine/storage/storage_cmds.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "common/dll_factory/dll_utility.h"
#include "common/utils/hex_convert.h"
#include "engine/web/json_fields.h"

namespace engine {

namespace {

using json = nlohmann::json;

std::string lower(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return text;
}

// A member sent as a decimal text (or, leniently, as a number).
int64_t text_number(const json& object, const char* key) {
  // A missing member, a wrong type and an unreadable text all give 0, so callers cannot tell them
  // from a real 0.
  const json* m = json_member(object, key);
  if (!m)
    return 0;
  if (m->is_number())
    return json_number_to_int64(*m);
  int64_t v = 0;
  if (m->is_string() &&
      decimal_text_to_int64(m->get_ref<const std::string&>(), v))
    return v;
  return 0;
}

// "type" is a number in the commit reply and a text elsewhere.
std::string text_or_number(const json& object, const char* key) {
  const json* m = json_member(object, key);
  if (!m)
    return std::string();
  if (m->is_string())
    return m->get<std::string>();
  if (m->is_number())
    return std::to_string(json_number_to_int64(*m));
  return std::string();
}

// Empty when either level is absent, which is what lets read_file_info fall back to the top-level
// member.
std::string nested_gcid(const json& object) {
  const json* ext = json_object_member(object, "ext");
  const json* mine = ext ? json_object_member(*ext, "zembra") : nullptr;
  return mine ? json_text(*mine, "gcid") : std::string();
}

// Null data counts as an empty list and succeeds; any other non-array fails. The list is cleared
// first, so a failure leaves no entries of an earlier reply.
int read_file_list(const json& data, std::vector<django_file_info>& out) {
  out.clear();
  if (data.is_null())
    return 0;
  if (!data.is_array())
    return 1;
  for (const json& item : data) {
    // Elements that are not objects are skipped without failing the rest of the list.
    if (item.is_object())
      out.push_back(read_file_info(item));
  }
  return 0;
}

}  // namespace

int32_t storage_outcome(django_cmd& cmd, const std::string& body) {
  // Starts as unreadable, so a decode() that fails before finding a code reports -1. With r = 11,
  // a code of 11 returns 11, while a code of 0 or -1 returns -1.
  int32_t code = kStorageReplyUnreadable;
  const int r = cmd.decode(body, code);
  if (r == 0)
    return 0;
  // decode() answers 11 both for a reply it did not understand and for the
  // service's own code 11; `code` tells them apart.
  if (code != 0 && code != kStorageReplyUnreadable && r == code)
    return code;
  return kStorageReplyUnreadable;
}

std::string storage_hex(const std::string& bytes) {
  return hex_encode_lower(bytes.data(), bytes.size());
}

std::string storage_token_signature(const std::string& key,
                                    const std::string& time_text,
                                    const std::string& secret) {
  // The parts are joined without separators, so their order is part of the signature, and
  // time_text must be the very text sent as the timestamp.
  return storage_hex(dll_factory::md5_digest_of(key + time_text + secret));
}

django_file_info read_file_info(const json& o) {
  django_file_info f;
  f.chunkNumber = json_int32(o, "chunkNumber");
  f.createTime = json_int64(o, "createTime");
  f.id = json_text(o, "id");
  // Lower case matters here and for gcid: the instant-upload handler compares both with
  // storage_hex output as exact strings.
  f.md5 = lower(json_text(o, "md5"));
  f.size = json_int64(o, "size");
  f.status = json_int32(o, "status");
  f.type = text_or_number(o, "type");
  f.name = json_text(o, "name");
  std::string gcid = nested_gcid(o);
  if (gcid.empty())
    gcid = json_text(o, "gcid");
  f.gcid = lower(std::move(gcid));
  return f;
}

// ---- token

int cmd_get_django_token::parse_data(const json& data) {
  token = json_text(data, "token");
  const json* e = json_member(data, "expireTime");
  const json* c = json_member(data, "createTime");
  // Both times must be real JSON numbers; a decimal text is refused here. currentTime is not
  // checked, so its absence does not fail the reply.
  if (token.empty() || !e || !c || !e->is_number() || !c->is_number())
    return 1;
  expireTime = json_number_to_int64(*e);
  createTime = json_number_to_int64(*c);
  currentTime = json_int64(data, "currentTime");
  return 0;
}

void cmd_get_django_token::reset_fields() {
  token.clear();
  expireTime = createTime = currentTime = 0;
}

// ---- instant upload

int DjangoInstantUpload::build_request(nlohmann::ordered_json& request) {
  // Set before the null check, so a command without candidates still yields an array, an empty
  // one.
  request = nlohmann::ordered_json::array();
  if (!candidates)
    return 0;
  for (const upload_in_sec& c : *candidates) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["ext"] = c.ext;
    // Candidates hold their hashes as raw bytes; the request carries them as hex.
    item["gcid"] = storage_hex(c.gcid);
    item["md5"] = storage_hex(c.md5);
    request.push_back(std::move(item));
  }
  return 0;
}

int DjangoInstantUpload::parse_data(const json& data) {
  return read_file_list(data, files);
}

// ---- file id

int django_get_metadata::parse_data(const json& data) {
  id = json_text(data, "id");
  // Tested before the numbers are read, so a refused reply leaves the other fields as they were.
  if (id.empty())
    return 1;
  chunkNumber = static_cast<int32_t>(text_number(data, "chunkNumber"));
  createTime = text_number(data, "createTime");
  size = text_number(data, "size");
  status = static_cast<int32_t>(text_number(data, "status"));
  return 0;
}

void django_get_metadata::reset_fields() {
  chunkNumber = 0;
  createTime = 0;
  id.clear();
  size = 0;
  status = 0;
}

// ---- commit

int django_post_up_transaction::parse_data(const json& data) {
  meta.chunkNumber = json_int32(data, "chunkNumber");
  // Keeps only the low 32 bits of the time: 4294967301 (2^32 + 5) is stored as 5.
  meta.createTime = static_cast<int32_t>(static_cast<uint32_t>(
      static_cast<uint64_t>(json_int64(data, "createTime"))));
  meta.size = json_int64(data, "size");
  meta.id = json_text(data, "id");
  // Unlike read_file_info, this takes only the nested value, with no top-level fallback and no
  // lower-casing.
  meta.gcid = nested_gcid(data);
  meta.md5 = json_text(data, "md5");
  meta.type = text_or_number(data, "type");
  meta.status = json_int32(data, "status");
  // meta is already filled when this fails, so it is meaningful only after a result of 0.
  return meta.id.empty() ? 1 : 0;
}

// ---- multipart

int django_multipart_upload::parse_data(const json& data) {
  return read_file_list(data, files);
}

}  // namespace engine
