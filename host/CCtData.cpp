/*
 * Keeps a record as a locked layer over one bencoding::var, reached through content_ whether the
 * record owns it or merely views it. Accessors take object_lock(), turn the content into a
 * dictionary through dict() and work on one key; the typed getters use find_member, so a failed
 * read adds no key. CopyTo replays a snapshot on its target through the public setters, and
 * SetData uses that same path to fill a private value. properties_ is a separate ordered list,
 * rendered as JSON into the "properties" member by SetProperty; clearing, decoding or being copied
 * into does not touch that list.
 */
#include "host/CCtData.h"

#include <sstream>

namespace host {

namespace {

// A key needs both a pointer and a length: length 0 with a valid pointer is as empty as length 3
// with null. Callers answer E_INVALIDARG before they take the lock.
bool empty_key(uint32_t length, const char* key) {
  return length == 0 || key == nullptr;
}

// The length decides where the text ends, so a zero byte inside it is kept: "a\0b" with length 3
// stays three bytes.
std::string text_of(uint32_t length, const char* text) {
  return std::string(com_str(text, length).view());
}

// Escapes a text for a JSON string. Control characters other than the five
// with short forms are written as \u00XX, so the text stays valid JSON.
void append_quoted(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes are read as unsigned. As a signed char, 0xE4 would be negative, pass the test below 0x20
  // and be escaped; here UTF-8 bytes go through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

// content_ is taken from owned_, so owned_ has to stay declared before content_ in the class:
// members are initialised in declaration order.
CCtData::CCtData()
    : CUnknownMultiThread("CCtData"),
      owned_(std::make_unique<bencoding::var>()),
      content_(owned_.get()) {
  (*content_)["name"] = "";
}

// owned_ stays null, so destroying the view leaves the content alone; the viewed value must
// outlive it. The view locks itself and not the record the content came from, so it may be used
// just on values no other thread can reach.
CCtData::CCtData(bencoding::var* content)
    : CUnknownMultiThread("CCtData"), content_(content) {}

CCtData::~CCtData() = default;

HRESULT CCtData::CreateInstance(REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // The count starts at one and QueryInterface adds another on success. The Release below then
  // leaves the caller's reference, or destroys the record when the interface was refused.
  CCtData* record = new CCtData();
  HRESULT hr = record->QueryInterface(iid, object);
  record->Release();
  return hr;
}

HRESULT CCtData::QueryInterface(REFIID riid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  // Both ids answer with the same ICtData pointer, so callers can compare records by address.
  if (riid == ICtData::iid || riid == IUnknown::iid) {
    *object = static_cast<ICtData*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Content of another type is dropped here, on reads as well: after decoding "i42e", the first
// keyed access replaces the number with an empty dictionary.
bencoding::var::dict_type& CCtData::dict() {
  return content_->as_dict();
}

// Looks the key up with find, since indexing would add an empty member on a read. The setter is
// called under the lock because it is given a pointer straight into the stored text.
HRESULT CCtData::hand_out(const char* key, IStringSetter* setter) {
  auto& d = dict();
  auto it = d.find(key);
  if (it == d.end() || it->second.type() != bencoding::var::type_string)
    return setter->Set(0, "");
  const std::string& text = it->second.as_string();
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

// The pointer handed back leads into the dictionary itself, so it is good only until the lock is
// released or the member changes. It is not written on failure.
HRESULT CCtData::find_member(uint32_t key_length,
                             const char* key,
                             int32_t type,
                             bencoding::var** member) {
  auto& d = dict();
  auto it = d.find(text_of(key_length, key));
  if (it == d.end())
    return E_FAIL;
  if (it->second.type() != type)
    return E_UNEXPECTED;
  *member = &it->second;
  return S_OK;
}

HRESULT CCtData::SetName(uint32_t length, const char* name) {
  mutex_scoped_lock lock(object_lock());
  dict()["name"] = text_of(length, name);
  return S_OK;
}

HRESULT CCtData::GetName(IStringSetter* setter) {
  if (!setter)
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  // Unlike hand_out, indexing creates a missing name: after Clear, a GetName leaves "name" = "" in
  // the record, and Encode shows it.
  const std::string& name = dict()["name"].as_string();
  return setter->Set(static_cast<uint32_t>(name.size()), name.data());
}

HRESULT CCtData::SetInt64(uint32_t key_length, const char* key, int64_t value) {
  if (empty_key(key_length, key))
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  // Assignment replaces whatever the key held, of any type. Names are shared with the fixed
  // members, so an integer stored under "event" makes GetEvent answer "".
  dict()[text_of(key_length, key)] = value;
  return S_OK;
}

HRESULT CCtData::GetInt64(uint32_t key_length,
                          const char* key,
                          int64_t* value) {
  if (empty_key(key_length, key) || !value)
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  bencoding::var* member = nullptr;
  HRESULT hr = find_member(key_length, key, bencoding::var::type_int, &member);
  if (FAILED(hr))
    return hr;
  *value = member->as_int();
  return S_OK;
}

HRESULT CCtData::SetString(uint32_t key_length,
                           const char* key,
                           uint32_t value_length,
                           const char* value) {
  if (empty_key(key_length, key))
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  dict()[text_of(key_length, key)] = text_of(value_length, value);
  return S_OK;
}

HRESULT CCtData::GetString(uint32_t key_length,
                           const char* key,
                           IStringSetter* setter) {
  if (empty_key(key_length, key) || !setter)
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  bencoding::var* member = nullptr;
  HRESULT hr =
      find_member(key_length, key, bencoding::var::type_string, &member);
  if (FAILED(hr))
    return hr;
  const std::string& text = member->as_string();
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

HRESULT CCtData::SetData(uint32_t key_length,
                         const char* key,
                         ICtData* source) {
  if (empty_key(key_length, key) || !source)
    return E_INVALIDARG;
  // The source copies itself into a private value first, without this
  // record's lock: the source may be this record, or hold a lock of its own
  // while it calls back here.
  bencoding::var copy;
  // Made a dictionary up front, so that a source which copies nothing still yields a nested record
  // that GetData finds by its type.
  copy.as_dict();
  {
    // The view lives on the stack for this one call, so the source must not keep a reference to
    // it.
    CCtData view(&copy);
    source->CopyTo(&view);
  }
  mutex_scoped_lock lock(object_lock());
  dict()[text_of(key_length, key)] = std::move(copy);
  return S_OK;
}

HRESULT CCtData::GetData(uint32_t key_length, const char* key, ICtData** out) {
  if (empty_key(key_length, key) || !out)
    return E_INVALIDARG;
  *out = nullptr;
  mutex_scoped_lock lock(object_lock());
  bencoding::var* member = nullptr;
  HRESULT hr = find_member(key_length, key, bencoding::var::type_dict, &member);
  if (FAILED(hr))
    return hr;
  // The whole nested value is copied over the new record's initial content, "name" included, so
  // later changes to either record do not show in the other.
  CCtData* record = new CCtData();
  *record->content_ = *member;
  *out = record;  // handed out with its creation reference
  return S_OK;
}

HRESULT CCtData::Encode(IStringSetter* setter) {
  if (!setter)
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  // Cleared content becomes a dictionary first, so an empty record encodes as "de" and not as an
  // empty value.
  dict();
  content_->set_text_mode(bencoding::var::mode_bencode);
  std::ostringstream os;
  os << *content_;
  const std::string text = os.str();
  return setter->Set(static_cast<uint32_t>(text.size()), text.data());
}

HRESULT CCtData::Decode(uint32_t length, const char* text) {
  // Parsing works on a private value without the lock; the record changes only once the outcome is
  // known.
  std::istringstream is(text_of(length, text));
  bencoding::var value;
  is >> value;
  mutex_scoped_lock lock(object_lock());
  // A failed parse does not keep the old content: the record ends up empty, and the caller learns
  // it from E_FAIL.
  if (is.fail()) {
    content_->clear();
    return E_FAIL;
  }
  *content_ = std::move(value);
  return S_OK;
}

HRESULT CCtData::CopyTo(ICtData* target) {
  if (!target)
    return E_INVALIDARG;
  bencoding::var snapshot;
  {
    mutex_scoped_lock lock(object_lock());
    dict();
    snapshot = *content_;
  }
  auto& members = snapshot.as_dict();
  std::string name;
  auto it = members.find("name");
  if (it != members.end() && it->second.type() == bencoding::var::type_string)
    name = it->second.as_string();
  // The target is emptied before it is filled, so none of its old members survive. That also works
  // when the target is this record, because the values come from the snapshot. The name is set
  // even if the source has none, giving "".
  target->Clear();
  target->SetName(static_cast<uint32_t>(name.size()), name.data());
  // "event" and "properties" travel as plain texts through SetString, so the target receives the
  // JSON text but not the list behind it.
  for (auto& [key, member] : members) {
    const uint32_t key_length = static_cast<uint32_t>(key.size());
    switch (member.type()) {
      case bencoding::var::type_int:
        target->SetInt64(key_length, key.data(), member.as_int());
        break;
      case bencoding::var::type_string: {
        const std::string& text = member.as_string();
        target->SetString(key_length, key.data(),
                          static_cast<uint32_t>(text.size()), text.data());
        break;
      }
      case bencoding::var::type_dict: {
        // The target's SetData calls CopyTo on this view, so nested dictionaries are copied by
        // recursion, one level at a time.
        CCtData view(&member);
        target->SetData(key_length, key.data(), &view);
        break;
      }
      default:
        break;  // lists and empty values are not copied
    }
  }
  return S_OK;
}

// Removes "name" too, but not properties_: the next SetProperty writes the earlier properties back
// along with the new one.
HRESULT CCtData::Clear() {
  mutex_scoped_lock lock(object_lock());
  content_->clear();
  return S_OK;
}

HRESULT CCtData::SetEvent(uint32_t length, const char* event) {
  mutex_scoped_lock lock(object_lock());
  dict()["event"] = text_of(length, event);
  return S_OK;
}

HRESULT CCtData::GetEvent(IStringSetter* setter) {
  if (!setter)
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  return hand_out("event", setter);
}

HRESULT CCtData::SetProperty(uint32_t key_length,
                             const char* key,
                             uint32_t value_length,
                             const char* value) {
  if (empty_key(key_length, key))
    return E_INVALIDARG;
  std::string name = text_of(key_length, key);
  std::string text = text_of(value_length, value);
  mutex_scoped_lock lock(object_lock());
  bool replaced = false;
  // A known name keeps its place and just gets the new value, so the order of the text is the
  // order in which names first came.
  for (auto& [k, v] : properties_) {
    if (k == name) {
      v = text;
      replaced = true;
      break;
    }
  }
  if (!replaced)
    properties_.emplace_back(std::move(name), std::move(text));
  // Rendered afresh from the whole list, so this overwrites any "properties" text that SetString,
  // Decode or a copy put there.
  dict()["properties"] = properties_text(properties_);
  return S_OK;
}

HRESULT CCtData::GetProperties(IStringSetter* setter) {
  if (!setter)
    return E_INVALIDARG;
  mutex_scoped_lock lock(object_lock());
  return hand_out("properties", setter);
}

std::string CCtData::properties_text(
    const std::vector<std::pair<std::string, std::string>>& properties) {
  if (properties.empty())
    return "{}";
  std::string out = "{\n";
  for (size_t i = 0; i < properties.size(); ++i) {
    out += '\t';
    append_quoted(out, properties[i].first);
    out += " : ";
    append_quoted(out, properties[i].second);
    if (i + 1 < properties.size())
      out += ',';
    out += '\n';
  }
  out += '}';
  return out;
}

}  // namespace host
