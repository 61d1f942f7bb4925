#include "common/cmd/vcmd.h"

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/utils/number_convert.h"
#include "platform/text/codepage.h"
#include "platform/text/utf.h"

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The subclass's texts are in the ANSI code page; the request goes out as
// UTF-8. Each text is converted on its own, so the writer sees only valid
// UTF-8 (bytes the code page cannot read become U+FFFD, as the system's
// conversion does).
std::string ansi_to_utf8(const std::string& text) {
  std::u16string wide;
  if (platform::code_page_to_utf16(platform::kCodePageAnsi, text, &wide) != 0)
    throw std::runtime_error("text not in the ANSI code page");
  return platform::utf16_to_utf8(wide);
}

ordered_json to_utf8(const ordered_json& value) {
  switch (value.type()) {
    case ordered_json::value_t::string:
      return ansi_to_utf8(value.get_ref<const std::string&>());
    case ordered_json::value_t::array: {
      ordered_json out = ordered_json::array();
      for (const ordered_json& e : value)
        out.push_back(to_utf8(e));
      return out;
    }
    case ordered_json::value_t::object: {
      ordered_json out = ordered_json::object();
      for (auto it = value.begin(); it != value.end(); ++it)
        out[ansi_to_utf8(it.key())] = to_utf8(it.value());
      return out;
    }
    default:
      return value;
  }
}

// ERRNO: an optional sign and decimal digits filling the whole text, within
// 32 bits; throws for anything else.
int32_t parse_errno(const std::string& text) {
  if (text.empty() || !(text[0] == '+' || text[0] == '-' ||
                        (text[0] >= '0' && text[0] <= '9'))) {
    throw std::runtime_error("ERRNO is not a number");
  }
  return checked_string_to_long(text);
}

}  // namespace

vcmd::vcmd(std::string action, int reply_unreadable, int request_unbuildable)
    : action_(std::move(action)),
      reply_unreadable_(reply_unreadable),
      request_unbuildable_(request_unbuildable),
      params_(std::make_unique<ordered_json>(ordered_json::object())),
      data_(std::make_unique<json>(json::object())) {}

vcmd::~vcmd() = default;

int vcmd::encode(std::string& out) {
  try {
    if (build_para(*params_) != 0)
      return request_unbuildable_;
    ordered_json request = ordered_json::object();
    request["ACTION"] = ansi_to_utf8(action_);
    request["PARA"] = to_utf8(*params_);
    out = request.dump();
    return 0;
  } catch (...) {
    return request_unbuildable_;
  }
}

int vcmd::decode(const std::string& reply, int32_t& error) {
  error_ = 0;
  try {
    json doc = read_json(reply);
    if (doc.is_discarded())
      return reply_unreadable_;
    const json& code = doc.at("ERRNO");
    if (!code.is_string())
      return reply_unreadable_;
    int32_t n = parse_errno(code.get_ref<const std::string&>());
    error_ = n;
    error = n;
    if (n != 0)
      return n;
    auto it = doc.find("DATA");
    if (it == doc.end() || !it->is_object())
      *data_ = json::object();
    else
      *data_ = std::move(*it);  // moved: a copy recurses once per level
    int result = parse_data(*data_);
    error = error_;
    return result == 0 ? 0 : reply_unreadable_;
  } catch (...) {
    return reply_unreadable_;
  }
}

void vcmd::reset() {
  error_ = 0;
  *data_ = json::object();
  *params_ = ordered_json::object();
  clear_fields();
}
