/*
 * Turns the JSON text into a list of messages sorted by start time, leaving out those already
 * shown. ParseNotifyMessages reads the text and ParseDocument walks the array through small typed
 * readers, where a single failed read refuses the document. Messages appended before a refusal
 * stay in the output, so callers must go by the return value and not by whether the list is empty.
 */
#include "tools/notify/notify_messages.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "platform/text/utf.h"

namespace notify {

namespace {

// The document is kept in the order the service merged it; the platform the
// pop-up serves is always named so, whatever the system it runs on.
constexpr const char* kPlatform = "windows";

bool ReadNumber(const nlohmann::json& object, const char* name, int64_t* out) {
  auto it = object.find(name);
  if (it == object.end())
    return false;
  // nlohmann::json also answers true to is_number_integer for unsigned values, so these are
  // excluded here and get their own range check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    *out = it->get<int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX))
      return false;
    *out = static_cast<int64_t>(u);
    return true;
  }
  if (it->is_number_float())
    return TruncateJsonNumber(it->get<double>(), out);
  return false;
}

bool ReadText(const nlohmann::json& object,
              const char* name,
              std::u16string* out) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    return false;
  *out = platform::utf8_to_utf16(it->get_ref<const std::string&>());
  return true;
}

// The message id: any number the service may write (it keeps ids as
// unsigned 64-bit numbers, which may pass 2^63 - 1), else as ReadNumber. Only
// its low 32 bits are used.
bool ReadId(const nlohmann::json& object, const char* name, int64_t* out) {
  auto it = object.find(name);
  if (it != object.end() && it->is_number_unsigned()) {
    *out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  return ReadNumber(object, name, out);
}

// Keeps the low 32 bits by way of unsigned types, then reads them as signed: 3000000000 becomes
// -1294967296.
int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

bool ParseDocument(const nlohmann::json& doc,
                   const std::vector<int32_t>& shown,
                   std::vector<NotifyMessage>* messages) {
  if (!doc.is_object())
    return false;
  auto platform_it = doc.find("platform");
  if (platform_it == doc.end() || !platform_it->is_string())
    return false;
  // Returns before "message" is looked up, so a document for another platform succeeds even
  // without that array.
  if (platform_it->get_ref<const std::string&>() != kPlatform)
    return true;
  auto list = doc.find("message");
  if (list == doc.end() || !list->is_array())
    return false;
  for (const nlohmann::json& item : *list) {
    if (!item.is_object())
      return false;
    int64_t id = 0;
    if (!ReadId(item, "msgid", &id))
      return false;
    NotifyMessage m;
    m.msgid = Low32(id);
    // Compared after the cut to 32 bits, because the history's ids have that width.
    if (std::find(shown.begin(), shown.end(), m.msgid) != shown.end())
      continue;
    int64_t ver = 0;
    if (!ReadNumber(item, "ver", &ver) ||
        !ReadNumber(item, "msgtime", &m.msgtime) ||
        !ReadNumber(item, "starttime", &m.starttime) ||
        !ReadNumber(item, "endtime", &m.endtime) ||
        !ReadText(item, "title", &m.title) ||
        !ReadText(item, "content", &m.content) ||
        !ReadText(item, "weburl", &m.weburl))
      return false;
    m.ver = Low32(ver);
    messages->push_back(std::move(m));
  }
  return true;
}

}  // namespace

// NaN is tested first because every comparison with it is false, so it would slip through the
// range check into an undefined conversion. For example -3.9 gives -3, while 1e300 and the
// infinities are refused.
bool TruncateJsonNumber(double value, int64_t* out) {
  if (std::isnan(value))
    return false;
  const double t = std::trunc(value);
  // [-2^63, 2^63): both bounds are exact doubles.
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0)
    return false;
  *out = static_cast<int64_t>(t);
  return true;
}

bool ParseNotifyMessages(std::string_view json_text,
                         const std::vector<int32_t>& shown,
                         std::vector<NotifyMessage>* messages) {
  const nlohmann::json doc = read_json(json_text);
  const bool ok = !doc.is_discarded() && ParseDocument(doc, shown, messages);
  // A stable sort keeps messages with equal start times in document order. It covers the whole
  // vector, including entries the caller had already put there.
  std::stable_sort(messages->begin(), messages->end(),
                   [](const NotifyMessage& a, const NotifyMessage& b) {
                     return a.starttime < b.starttime;
                   });
  return ok;
}

}  // namespace notify
