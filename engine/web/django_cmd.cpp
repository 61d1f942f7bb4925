/*
 * Turns a command into JSON request text and its reply back into fields. encode lets build_request
 * fill a cleared document and dumps it; decode checks the reply's "code" and passes "data" to
 * parse_data. Exceptions in either are caught and become an error return. Two free functions fill
 * an account_package from objects whose numbers are written as decimal texts.
 */
#include "engine/web/django_cmd.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "engine/web/json_fields.h"

namespace engine {

namespace {

using json = nlohmann::json;

// The member `key` as a decimal text of 32 (or 64) bits.
bool read_int32(const json& object, const char* key, int32_t& out) {
  // Only a JSON string is accepted: "7" is read, while a bare 7 or a missing member gives false.
  const json* m = json_member(object, key);
  return m && m->is_string() &&
         decimal_text_to_int32(m->get_ref<const std::string&>(), out);
}

bool read_int64(const json& object, const char* key, int64_t& out) {
  const json* m = json_member(object, key);
  return m && m->is_string() &&
         decimal_text_to_int64(m->get_ref<const std::string&>(), out);
}

}  // namespace

django_cmd::django_cmd()
    : request_(std::make_unique<nlohmann::ordered_json>()),
      data_(std::make_unique<json>()) {}

django_cmd::~django_cmd() = default;

int django_cmd::encode(std::string& out) {
  try {
    *request_ = nullptr;
    if (build_request(*request_) != 0)
      return kRequestUnbuildable;
    // dump throws on text that is not valid UTF-8; the catch below turns that into an error
    // return, and `out` keeps its old content.
    out = request_->dump();
    return 0;
  } catch (...) {
    return kRequestUnbuildable;
  }
}

int django_cmd::decode(const std::string& reply, int32_t& code) {
  code_ = 0;
  try {
    json doc = read_json(reply);
    if (doc.is_discarded() || !doc.is_object())
      return kReplyUnreadable;
    const json* c = json_member(doc, "code");
    if (!c || !c->is_number())
      return kReplyUnreadable;
    code_ = json_number_to_int32(*c);
    code = code_;
    // A non-zero code is itself the return value: {"code":5} returns 5, and neither "msg" nor
    // "data" is read.
    if (code_ != 0)
      return code_;
    message_ = json_text(doc, "msg");
    auto it = doc.find("data");
    *data_ = it == doc.end() ? json() : std::move(*it);
    return parse_data(*data_) == 0 ? 0 : kReplyUnreadable;
  } catch (...) {
    return kReplyUnreadable;
  }
}

void django_cmd::reset() {
  code_ = -1;
  message_.clear();
  reset_fields();
}

bool read_vip_info(const json& o, account_package& out) {
  int64_t vip_type = 0;
  if (!read_int64(o, "vipType", vip_type))
    return false;
  // Read with 64 bits, of which only the low 32 are kept: "4294967297" becomes 1 instead of
  // failing.
  out.vipType = static_cast<int32_t>(static_cast<uint64_t>(vip_type));
  return read_int32(o, "bVip", out.bVip) &&
         read_int32(o, "bPreVip", out.bPreVip) &&
         read_int64(o, "growth", out.growth) &&
         read_int32(o, "daygrow", out.daygrow) &&
         read_int32(o, "vipLevel", out.vipLevel) &&
         read_int32(o, "hisday", out.hisday) &&
         read_int32(o, "delday", out.delday) &&
         read_int32(o, "monthSpace", out.monthSpace) &&
         read_int32(o, "monthVip", out.monthVip) &&
         read_int64(o, "endTime", out.endTime);
}

// Stops at the first missing or malformed member. The fields before it are already stored, so
// after false `out` may be partly filled.
bool read_space_info(const json& o, account_package& out) {
  return read_int32(o, "bYear", out.bYear) &&
         read_int32(o, "bFile", out.bFile) &&
         read_int32(o, "bFound", out.bFound) &&
         read_int32(o, "bOpenFound", out.bOpenFound) &&
         read_int32(o, "spaceType", out.spaceType);
}

}  // namespace engine
