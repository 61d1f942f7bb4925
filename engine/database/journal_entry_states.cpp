#include "engine/database/journal_entry_states.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/cmd/json_reader.h"
#include "common/utils/hex_convert.h"
#include "engine/database/path_key.h"

namespace engine {

namespace {

constexpr size_t kRawHashSize = 20;

// Every JSON text of this file is parsed here and nowhere else: false for a
// text that is not JSON, nests too deep (common/json_reader.h) or is not an
// object. A malformed or truncated text gives a discarded value.
bool parse_json_object(const std::string& text, nlohmann::json* out) {
  *out = read_json(text);
  return out->is_object();
}

// The member `name` when it is a string.
const std::string* string_member(const nlohmann::json& object,
                                 const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string())
    return nullptr;
  return it->get_ptr<const std::string*>();
}

std::string hex_lower(const std::string& bytes) {
  return hex_encode_lower(bytes.data(), bytes.size());
}

// Pairs of digits up to the first character that is not one.
std::string decode_hex_prefix(std::string_view text) {
  size_t pairs = 0;
  while (2 * pairs + 1 < text.size() && is_hex_digit(text[2 * pairs]) &&
         is_hex_digit(text[2 * pairs + 1]))
    ++pairs;
  std::string bytes(pairs, '\0');
  for (size_t i = 0; i < pairs; ++i)
    bytes[i] = static_cast<char>(hex_digit_value(text[2 * i]) * 16 +
                                 hex_digit_value(text[2 * i + 1]));
  return bytes;
}

// The whole text as pairs of digits; false for anything else.
bool decode_hex_exact(std::string_view text, std::string* bytes) {
  return hex_decode_exact(text, bytes);
}

// Every part between separators, empty ones included: "a,,b," is four
// parts (the pending block list names each block, an empty hash too).
std::vector<std::string> split_every_part(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(
        start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos)
      return parts;
    start = end + 1;
  }
}

// The parts between ";" (none for a trailing ";").
std::vector<std::string_view> split_parts(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos)
      end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Block i of a file of `size` bytes, before its digests are known. A block
// past the end of the file (a list longer than the file) is empty rather
// than of negative length.
block_base new_block(uint32_t i, int64_t size) {
  block_span span = block_range(size, i);
  block_base block;
  block.set_index(static_cast<int32_t>(i));
  block.set_progress(0);
  block.set_range(
      byte_range(static_cast<uint64_t>(span.offset),
                 static_cast<uint64_t>(std::max<int64_t>(span.length, 0))));
  return block;
}

template <typename Digest>
std::string serialize_blocks(const std::vector<block_base>& blocks,
                             Digest digest) {
  // By block number; a list in order (as lists are made) is not copied.
  std::vector<const block_base*> sorted;
  sorted.reserve(blocks.size());
  for (const block_base& b : blocks)
    sorted.push_back(&b);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const block_base* a, const block_base* b) {
                     return a->get_index() < b->get_index();
                   });
  std::string out;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0)
      out += ';';
    const std::string_view bytes = digest(*sorted[i]);
    hex_append_lower(bytes.data(), bytes.size(), &out);
  }
  return out;
}

}  // namespace

bool build_pending_details(const std::string& old_id,
                           uint8_t is_dir,
                           std::string* out,
                           const std::vector<block_base>* blocks,
                           uint8_t old_state) {
  // A path new to the journal (every file of a first scan) has no old
  // version: its details are the same two members each time, written out
  // without building a JSON object.
  if (old_id.empty()) {
    *out = "{\"is_dir\":\"" + std::to_string(is_dir) + "\",\"old_gcid\":\"\"}";
    return true;
  }
  nlohmann::ordered_json details = nlohmann::ordered_json::object();
  details["is_dir"] = std::to_string(is_dir);
  if (is_dir != 0) {
    details["old_gcid"] = old_id;
  } else {
    details["old_gcid"] = hex_lower(old_id);
    if (blocks && !blocks->empty() && old_state == kLocalStateCommitted) {
      std::string list;
      for (size_t i = 0; i < blocks->size(); ++i) {
        if (i > 0)
          list += ',';
        list += hex_lower((*blocks)[i].get_hash());
      }
      details["old_blocklist"] = list;
    }
  }
  // A folder's id is written as the text it is; bytes of it that are not
  // UTF-8 become U+FFFD instead of making the writer throw.
  *out = details.dump(-1, ' ', false,
                      nlohmann::ordered_json::error_handler_t::replace);
  return true;
}

bool parse_pending_old_gcid(const std::string& text,
                            std::string* out_id,
                            uint8_t* out_is_dir) {
  if (text.empty())
    return false;
  // The details of a path that was new, exactly as written above: read
  // without a JSON parse (the commit reads them for every file it sends).
  constexpr std::string_view kHead = "{\"is_dir\":\"";
  constexpr std::string_view kTail = "\",\"old_gcid\":\"\"}";
  const std::string_view view(text);
  if (view.size() > kHead.size() + kTail.size() &&
      view.size() <= kHead.size() + kTail.size() + 3 &&
      view.starts_with(kHead) && view.ends_with(kTail)) {
    const std::string_view digits = view.substr(
        kHead.size(), view.size() - kHead.size() - kTail.size());
    if (std::all_of(digits.begin(), digits.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
      out_id->clear();
      *out_is_dir =
          static_cast<uint8_t>(std::strtol(std::string(digits).c_str(),
                                           nullptr, 10));
      return true;
    }
  }
  nlohmann::json details;
  if (!parse_json_object(text, &details))
    return false;
  const std::string* gcid = string_member(details, "old_gcid");
  if (!gcid)
    return false;
  *out_id = decode_hex_prefix(*gcid);
  const std::string* is_dir = string_member(details, "is_dir");
  if (!is_dir)
    return false;
  *out_is_dir = static_cast<uint8_t>(std::strtol(is_dir->c_str(), nullptr, 10));
  return true;
}

void add_pending_put_gcid(const std::string& put_id, std::string* details) {
  nlohmann::json parsed;
  if (put_id.empty() || !parse_json_object(*details, &parsed))
    return;
  // Written again in the members' order, the new one last.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* name : {"is_dir", "old_gcid", "old_blocklist"}) {
    if (const std::string* member = string_member(parsed, name))
      out[name] = *member;
  }
  out["put_gcid"] = hex_lower(put_id);
  *details =
      out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool parse_pending_put_gcid(const std::string& text, std::string* out_id) {
  // The common details name no such member: no parse for them.
  if (text.find("\"put_gcid\"") == std::string::npos)
    return false;
  nlohmann::json details;
  if (!parse_json_object(text, &details))
    return false;
  const std::string* gcid = string_member(details, "put_gcid");
  if (!gcid || gcid->empty())
    return false;
  *out_id = decode_hex_prefix(*gcid);
  return !out_id->empty();
}

bool parse_pending_old_blocklist(const std::string& text,
                                 std::vector<std::string>* out) {
  if (text.empty())
    return false;
  out->clear();
  nlohmann::json details;
  if (!parse_json_object(text, &details))
    return false;
  const std::string* list = string_member(details, "old_blocklist");
  if (!list)
    return false;
  // Every entry counts, empty ones too: "" is one block without a hash (no
  // list is written for a file without blocks).
  *out = split_every_part(*list, ',');
  return true;
}

std::string make_empty_gcid_text() {
  return std::string(40, 'f');
}

std::string serialize_block_list(const std::vector<block_base>& blocks) {
  return serialize_blocks(blocks,
                          [](const block_base& b) { return b.hash_view(); });
}

std::string serialize_block_ids(const std::vector<block_base>& blocks) {
  return serialize_blocks(blocks,
                          [](const block_base& b) { return b.md5_view(); });
}

bool parse_block_list(const std::string& text,
                      int64_t size,
                      std::vector<block_base>* out) {
  if (text.empty() || !out)
    return false;
  const std::vector<std::string_view> parts = split_parts(text, ';');
  for (size_t i = 0; i < parts.size(); ++i) {
    block_base block = new_block(static_cast<uint32_t>(i), size);
    std::string hash;
    if (decode_hex_exact(parts[i], &hash))
      block.set_hash(hash);
    out->push_back(block);
  }
  return true;
}

bool parse_block_list_with_ids(const std::string& hashes,
                               const std::string& ids,
                               int64_t size,
                               std::vector<block_base>* out) {
  if ((hashes.empty() && ids.empty()) || !out)
    return false;
  const std::vector<std::string_view> hash_parts = split_parts(hashes, ';');
  const std::vector<std::string_view> id_parts = split_parts(ids, ';');
  const size_t count = std::max(hash_parts.size(), id_parts.size());
  for (size_t i = 0; i < count; ++i) {
    block_base block = new_block(static_cast<uint32_t>(i), size);
    std::string bytes;
    if (i < hash_parts.size() && decode_hex_exact(hash_parts[i], &bytes))
      block.set_hash(bytes);
    if (i < id_parts.size() && decode_hex_exact(id_parts[i], &bytes))
      block.set_md5(bytes);
    out->push_back(block);
  }
  return true;
}

bool parse_raw_block_list(const std::string& bytes,
                          int64_t size,
                          std::vector<block_base>* out) {
  if (bytes.empty() || !out || bytes.size() % kRawHashSize != 0)
    return false;
  for (size_t i = 0; i * kRawHashSize < bytes.size(); ++i) {
    block_base block = new_block(static_cast<uint32_t>(i), size);
    block.set_hash(bytes.substr(i * kRawHashSize, kRawHashSize));
    out->push_back(block);
  }
  return true;
}

uint8_t local_state_from_row(const std::string& local_fj_hash,
                             const std::string& pending_details,
                             uint8_t local_dir) {
  if (local_dir == kDirUnset)
    return kLocalStateDeleted;
  if (local_dir != 0 || !local_fj_hash.empty())
    return pending_details.empty() ? kLocalStateCommitted : kLocalStatePending;
  if (pending_details.empty())
    return kLocalStateNone;
  std::string old_id;
  uint8_t is_dir = 0;
  if (!parse_pending_old_gcid(pending_details, &old_id, &is_dir))
    return kLocalStateNone;
  return old_id.empty() ? kLocalStatePending : kLocalStateDeleted;
}

uint8_t updated_state_from_row(const std::string& updated_fj_hash,
                               uint8_t updated_url,
                               uint8_t updated_dir) {
  if (updated_dir == 1)
    return updated_fj_hash.empty() ? kUpdatedStateDeleted
                                   : kUpdatedStatePending;
  if (updated_fj_hash.empty())
    return kUpdatedStateNone;
  return updated_url == kNoUrl ? kUpdatedStateDeleted : kUpdatedStatePending;
}

const std::string& new_file_pending_details() {
  static const std::string text = [] {
    std::string t;
    build_pending_details(std::string(), 0, &t, nullptr, 0);
    return t;
  }();
  return text;
}

}  // namespace engine
