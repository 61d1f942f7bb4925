/*
 * Promotes a record's name to its event and copies its other members into properties as text. The
 * members come from a bencoded snapshot that is taken and parsed before the first write, so each
 * early return leaves the record unchanged, and the loop does not walk a record it is modifying.
 */
#include "common/com_utility/record_event.h"

#include <sstream>
#include <string>

#include "common/com_utility/setter.h"
#include "common/values/bencoding.h"

namespace {

uint32_t size_of(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

}  // namespace

bool name_as_event(ICtData* record) {
  if (!record)
    return false;
  std::string event, name, encoded;
  {
    CStringSetter e(event), n(name), c(encoded);
    record->GetEvent(&e);
    if (!event.empty())
      return false;
    if (FAILED(record->GetName(&n)) || name.empty())
      return false;
    if (FAILED(record->Encode(&c)))
      return false;
  }
  bencoding::var content;
  std::istringstream in(encoded);
  // Integers are read as signed, so a member of -1 becomes the property text "-1".
  content.decode(in, bencoding::var::integer_form::signed_decimal);
  if (!in || content.type() != bencoding::var::type_dict)
    return false;
  record->SetEvent(size_of(name), name.data());
  for (auto& [key, value] : content.as_dict()) {
    if (key == "name" || key == "event" || key == "properties" || key.empty())
      continue;
    std::string text;
    switch (value.type()) {
      case bencoding::var::type_int:
        text = std::to_string(value.as_int());
        break;
      case bencoding::var::type_string:
        text = value.as_string();
        break;
      default: {
        std::ostringstream out;
        // Nested values are written back as bencode: a child holding a=1 and an empty name becomes
        // d1:ai1e4:name0:e.
        value.set_text_mode(bencoding::var::mode_bencode);
        out << value;
        text = out.str();
      }
    }
    record->SetProperty(size_of(key), key.data(), size_of(text), text.data());
  }
  return true;
}
