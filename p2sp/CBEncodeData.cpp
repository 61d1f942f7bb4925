// The bag's structured members are read without changing them: a member of
// the wrong type reads as 0 or as nothing, so a damaged item shows as a
// number below its addend (a non-integer reads as 0) and is refused whole.
#include "p2sp/CBEncodeData.h"

#include <ctime>
#include <sstream>
#include <vector>

namespace p2sp {

const char kUnknownBcid[21] = "00000000000000000000";

namespace {

using bencoding::var;

constexpr size_t kBcidLength = 20;

// Looks up without inserting, so reading a damaged bag adds no members to it. The pointer refers
// into `v` and lasts only while that member does.
var* find(var& v, const char* key) {
  if (v.type() != var::type_dict)
    return nullptr;
  auto& d = v.as_dict();
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

// A caller can't tell an absent or mistyped member from a stored 0. Where 0 is a legal value, as
// for "vs" and "bn", such a member is therefore accepted as 0.
int64_t int_of(var& v, const char* key) {
  var* m = find(v, key);
  return m && m->type() == var::type_int ? m->as_int() : 0;
}

// A stored number back to its value; false when it lies below its addend.
bool unshift(int64_t stored, int64_t addend, uint64_t* out) {
  // Compared before subtracting: a stored 5 with an addend of 10 would give -5, which wraps to a
  // huge unsigned value.
  if (stored < addend)
    return false;
  *out = static_cast<uint64_t>(stored - addend);
  return true;
}

// The addend is taken from the limit rather than added to the value, so the check itself can't
// overflow. With an addend of 10 the largest value accepted is INT64_MAX - 10, stored as
// INT64_MAX.
bool storable(uint64_t value, int64_t addend) {
  return value <= static_cast<uint64_t>(INT64_MAX - addend);
}

bool storable(const byte_range& r) {
  return storable(r.position, CBEncodeData::kPositionAddend) &&
         storable(r.length, CBEncodeData::kLengthAddend);
}

// A range item ({"ad", "ps", "le"}) back to its range.
bool read_range(var& item, byte_range* out) {
  // When the length is refused, `out->position` is already written, so callers must discard the
  // range on false.
  return unshift(int_of(item, "ps"), CBEncodeData::kPositionAddend,
                 &out->position) &&
         unshift(int_of(item, "le"), CBEncodeData::kLengthAddend, &out->length);
}

bool read_uint32(var& v, const char* key, uint32_t* out) {
  int64_t n = int_of(v, key);
  // Checked while still 64 bits wide: 4294967296 would narrow to 0 and pass for a real value.
  if (n < 0 || n > static_cast<int64_t>(UINT32_MAX))
    return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// The list member `key`, or an empty list when it is absent or no list.
var::list_type& list_of(var& v, const char* key, var::list_type& none) {
  // The result is a reference, so `none` belongs to the caller and must outlive the loop over it.
  var* m = find(v, key);
  return m && m->type() == var::type_list ? m->as_list() : none;
}

}  // namespace

CBEncodeData::CBEncodeData(const std::string& name)
    : root_(std::make_unique<var>()),
      random_(static_cast<std::minstd_rand::result_type>(std::time(nullptr))) {
  // The root is a dictionary from here on; member() relies on it, and decode() restores it after a
  // failure.
  root_->as_dict();
  set_name(name);
}

CBEncodeData::~CBEncodeData() = default;

// Yields 0 to kFillerSpan - 1 for "ad" and "pd", which the getters here never read. Encoding the
// same ranges twice can therefore give different text.
int64_t CBEncodeData::filler() {
  return static_cast<int64_t>(random_() % kFillerSpan);
}

bool CBEncodeData::member(const std::string& key, var** out) {
  auto& d = root_->as_dict();
  auto it = d.find(key);
  if (it == d.end())
    return false;
  *out = &it->second;
  return true;
}

HRESULT CBEncodeData::set_name(const std::string& name) {
  return set_string("name", name);
}

HRESULT CBEncodeData::get_name(std::string* name) {
  *name = (*root_)["name"].as_string();
  return 0;
}

HRESULT CBEncodeData::set_int64(const std::string& key, int64_t value) {
  var& m = (*root_)[key];
  m.clear();
  m = value;
  return 0;
}

// Absent gives E_FAIL, another type E_UNEXPECTED; `*value` is untouched in both cases.
HRESULT CBEncodeData::get_int64(const std::string& key, int64_t* value) {
  var* m = nullptr;
  if (!member(key, &m))
    return E_FAIL;
  if (m->type() != var::type_int)
    return E_UNEXPECTED;
  *value = m->as_int();
  return 0;
}

HRESULT CBEncodeData::set_string(const std::string& key,
                                 const std::string& bytes) {
  var& m = (*root_)[key];
  m.clear();
  m = bytes;
  return 0;
}

HRESULT CBEncodeData::get_string(const std::string& key, std::string* bytes) {
  var* m = nullptr;
  if (!member(key, &m))
    return E_FAIL;
  *bytes = m->as_string();
  return 0;
}

HRESULT CBEncodeData::encode(std::string* text) {
  std::ostringstream os;
  root_->set_text_mode(var::mode_bencode);
  os << *root_;
  *text = os.str();
  return 0;
}

// Replaces the whole bag, name included. Parsing goes into a separate var, so a failed read leaves
// an empty dictionary and not a half-read tree.
HRESULT CBEncodeData::decode(const std::string& text) {
  std::istringstream is(text);
  var read;
  read.decode(is, var::integer_form::digits_only);
  if (is.fail() || read.type() != var::type_dict) {
    root_->clear();
    root_->as_dict();
    return E_FAIL;
  }
  *root_ = std::move(read);
  return 0;
}

HRESULT CBEncodeData::set_ranges(const std::string& key,
                                 const range_queue& ranges) {
  // Every range is checked before anything is built, so a refusal leaves the stored member as it
  // was.
  for (const byte_range& r : ranges.ranges())
    if (!storable(r))
      return E_INVALIDARG;
  var list;
  var::list_type& items = list.as_list();
  for (const byte_range& r : ranges.ranges()) {
    var item;
    item["ad"] = filler();
    item["ps"] = static_cast<int64_t>(r.position) + kPositionAddend;
    item["le"] = static_cast<int64_t>(r.length) + kLengthAddend;
    items.push_back(std::move(item));
  }
  var& m = (*root_)[key];
  // Without this, a key last written by set_block_records() would keep its "vi" and "lt" beside
  // the new members.
  m.clear();
  // `items` refers into `list`, so its size must be taken before the list is moved away.
  m["sz"] = static_cast<int64_t>(items.size());
  m["rl"] = std::move(list);
  return 0;
}

HRESULT CBEncodeData::get_ranges(const std::string& key, range_queue* ranges) {
  var* m = nullptr;
  if (!member(key, &m))
    return E_FAIL;
  var::list_type none;
  // Ranges are collected first, so one damaged item leaves `*ranges` unchanged. On success they
  // are added to what the queue already holds.
  std::vector<byte_range> read;
  for (var& item : list_of(*m, "rl", none)) {
    byte_range r;
    if (!read_range(item, &r))
      return E_UNEXPECTED;
    read.push_back(r);
  }
  for (const byte_range& r : read)
    ranges->add_range(r);
  return 0;
}

HRESULT CBEncodeData::set_block_records(const std::string& key,
                                        const data_blocks& blocks) {
  // Nothing is written for an empty map, and begin() below needs at least one entry.
  if (blocks.empty())
    return 0;
  for (const auto& [range, entry] : blocks)
    if (!storable(range))
      return E_INVALIDARG;
  // The first block decides for the whole member. If its id is the unknown one, no item gets "sp",
  // and reading returns every block with the unknown id.
  const bool with_ids =
      blocks.begin()->second.bcid != std::string(kUnknownBcid, kBcidLength);
  var list;
  var::list_type& items = list.as_list();
  for (const auto& [range, entry] : blocks) {
    var item;
    var& br = item["br"];
    br["ad"] = filler();
    br["ps"] = static_cast<int64_t>(range.position) + kPositionAddend;
    br["le"] = static_cast<int64_t>(range.length) + kLengthAddend;
    item["pd"] = filler();
    var& bi = item["bi"];
    bi["vs"] = entry.state;
    if (with_ids) {
      var& sp = bi["sp"];
      sp["sa"] = entry.bcid;
      sp["bn"] = entry.block_number;
    }
    items.push_back(std::move(item));
  }
  var& m = (*root_)[key];
  m.clear();
  m["sz"] = static_cast<int64_t>(items.size());
  m["vi"] = static_cast<int64_t>(with_ids ? 1 : 0);
  m["lt"] = std::move(list);
  return 0;
}

HRESULT CBEncodeData::get_block_records(const std::string& key,
                                        data_blocks* blocks) {
  var* m = nullptr;
  if (!member(key, &m))
    return E_FAIL;
  const bool with_ids = int_of(*m, "vi") != 0;
  var::list_type none;
  data_blocks read;
  for (var& item : list_of(*m, "lt", none)) {
    byte_range r;
    var* br = find(item, "br");
    var* bi = find(item, "bi");
    // Stands in for a missing "br" or "bi". Without "br" the position reads as 0 and the item is
    // refused; without "bi" the state reads as 0, which is accepted unless ids are expected.
    var empty;
    if (!read_range(br ? *br : empty, &r))
      return E_UNEXPECTED;
    block_entry entry;
    if (!read_uint32(bi ? *bi : empty, "vs", &entry.state))
      return E_UNEXPECTED;
    entry.bcid.assign(kUnknownBcid, kBcidLength);
    if (with_ids) {
      var* sp = bi ? find(*bi, "sp") : nullptr;
      var* sa = sp ? find(*sp, "sa") : nullptr;
      // The order matters: a null `sp` makes `sa` null too, so `*sp` is reached only when it
      // exists.
      if (!sa || sa->type() != var::type_string ||
          sa->as_string().size() != kBcidLength ||
          !read_uint32(*sp, "bn", &entry.block_number))
        return E_UNEXPECTED;
      entry.bcid = sa->as_string();
    }
    // If two items carry the same range, the later one wins.
    read[r] = std::move(entry);
  }
  // Merged only after every item has passed: equal ranges are overwritten, other entries of the
  // caller's stay.
  for (auto& [range, entry] : read)
    (*blocks)[range] = std::move(entry);
  return 0;
}

}  // namespace p2sp
