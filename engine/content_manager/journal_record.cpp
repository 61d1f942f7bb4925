/*
 * Turns server paths into byte keys, and journal entries into byte strings and back. The stored
 * bytes carry no field names or types, so encode_journal_entry and decode_record must list the
 * same items in the same order and kinds; a change to one needs the same change in the other. The
 * writer pads before each number and the reader skips the same gap. The full decoders go through
 * decode_record, while journal_local_state reads just the first two items.
 */
#include "engine/content_manager/journal_record.h"

#include <algorithm>
#include <cstring>

#include "common/utils/hex_convert.h"
#include "engine/database/file_journal_entry.h"
#include "engine/database/journal_entry_states.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kJournalRecordKeySeparator = 0x1F;

// Working byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
// above, so none can equal "/" or a letter.
std::string key_from_utf8(std::string key) {
  for (char& c : key) {
    if (c == '/')
      c = kJournalRecordKeySeparator;
    else if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Writes items at 4-byte aligned payload offsets after a length word that
// finish() fills in.
class record_writer {
 public:
  explicit record_writer(std::string* out) : out_(out) {
    out_->clear();
    out_->append(4, '\0');
  }

  void int32(uint32_t v) {
    align();
    put_le(v, 4);
  }
  void int64(int64_t v) {
    align();
    put_le(static_cast<uint64_t>(v), 8);
  }
  // Adds no padding after the bytes; the next number does that through align().
  void text(std::string_view bytes) {
    int32(static_cast<uint32_t>(bytes.size()));
    out_->append(bytes);
  }
  void hex(const std::string& bytes) {
    // The count is of hex digits, two for each byte.
    int32(static_cast<uint32_t>(2 * bytes.size()));
    hex_append_lower(bytes.data(), bytes.size(), out_);
  }
  void wide(const std::u16string& units) {
    int32(static_cast<uint32_t>(units.size()));
    const size_t at = out_->size();
    out_->resize(at + 2 * units.size());
    char* to = out_->data() + at;
    for (char16_t u : units) {
      *to++ = static_cast<char>(u & 0xFF);
      *to++ = static_cast<char>(u >> 8);
    }
  }
  // Must come after the last item, as the length is taken from what has been written so far.
  void finish() {
    const uint32_t length = static_cast<uint32_t>(out_->size() - 4);
    for (int i = 0; i < 4; ++i)
      (*out_)[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }

 private:
  void align() {
    // Offsets count from after the length word: with 11 bytes written the payload holds 7, so over
    // is 3 and one zero byte is added.
    const size_t over = (out_->size() - 4) % 4;
    if (over != 0)
      out_->append(4 - over, '\0');
  }
  void put_le(uint64_t v, int bytes) {
    char le[8];
    for (int i = 0; i < bytes; ++i)
      le[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    out_->append(le, static_cast<size_t>(bytes));
  }

  std::string* out_;
};

// Reads the items back; once one does not fit, every later read fails too.
class record_reader {
 public:
  explicit record_reader(std::string_view value) {
    // The payload stays empty, so the first read fails.
    if (value.size() < 4)
      return;
    const uint32_t length = static_cast<uint32_t>(get_le(value.data(), 4));
    // A length past the end is cut to the bytes present; bytes beyond a shorter length are
    // ignored.
    payload_ = value.substr(4, std::min<size_t>(length, value.size() - 4));
  }

  bool int32(uint32_t* v) {
    if (!take(4))
      return false;
    *v = static_cast<uint32_t>(get_le(payload_.data() + pos_ - 4, 4));
    return true;
  }
  // On failure *v keeps its old value, which is how fields not reached keep their defaults.
  bool byte(uint8_t* v) {
    uint32_t word;
    if (!int32(&word))
      return false;
    *v = static_cast<uint8_t>(word & 0xFF);
    return true;
  }
  bool int64(int64_t* v) {
    if (!take(8))
      return false;
    *v = static_cast<int64_t>(get_le(payload_.data() + pos_ - 8, 8));
    return true;
  }
  bool text(std::string* out) {
    std::string_view view;
    if (!text_view(&view))
      return false;
    out->assign(view);
    return true;
  }
  // The view points into the value being read and must not outlive it.
  bool text_view(std::string_view* out) {
    uint32_t count;
    if (!int32(&count) || !fits(count))
      return stop();
    *out = payload_.substr(pos_, count);
    pos_ += count;
    return true;
  }
  // Replaces *bytes only when the text is valid hex.
  bool hex(std::string* bytes) {
    std::string_view digits;
    if (!text_view(&digits))
      return false;
    // Digits that are not valid hex still count as a successful read, so the items after them are
    // decoded.
    hex_decode_exact(digits, bytes);
    return true;
  }
  bool skip_wide() {
    uint32_t count;
    // Comparing with half the payload first keeps 2 * count from wrapping in 32 bits: 0x80000000
    // would become 0 and pass fits().
    if (!int32(&count) || count > payload_.size() / 2 || !fits(2 * count))
      return stop();
    pos_ += 2 * size_t{count};
    return true;
  }
  bool wide(std::u16string* out) {
    uint32_t count;
    if (!int32(&count) || count > payload_.size() / 2 || !fits(2 * count))
      return stop();
    // The bound above runs before this, so a damaged count cannot ask for more memory than the
    // payload takes up.
    out->resize(count);
    const auto* from =
        reinterpret_cast<const unsigned char*>(payload_.data() + pos_);
    for (uint32_t i = 0; i < count; ++i)
      (*out)[i] = static_cast<char16_t>(from[2 * i] | from[2 * i + 1] << 8);
    pos_ += 2 * size_t{count};
    return true;
  }

 private:
  static uint64_t get_le(const char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
      v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
  }
  bool fits(size_t count) const {
    // pos_ never passes the payload's end, so the subtraction cannot wrap.
    return !stopped_ && count <= payload_.size() - pos_;
  }
  bool take(size_t count) {
    if (stopped_)
      return false;
    // Rounds up to a multiple of 4, so 5 becomes 8. This may land past the end when the payload
    // stops inside the gap, hence the check before subtracting.
    const size_t aligned = (pos_ + 3) / 4 * 4;
    if (aligned > payload_.size() || count > payload_.size() - aligned)
      return stop();
    pos_ = aligned + count;
    return true;
  }
  bool stop() {
    stopped_ = true;
    return false;
  }

  std::string_view payload_;
  size_t pos_ = 0;
  bool stopped_ = false;
};

// A list text as the block-list helpers write it, made to read back with as
// many blocks: their reader takes "a;" as one part, so a list whose last
// block has no digest (an empty last part) gets one more ";" ("a;;" is "a"
// and an empty part).
std::string list_text(std::string text, size_t blocks) {
  // An empty list stays "", while one block without a digest becomes ";", so the two remain
  // distinct.
  if (blocks > 0 && (text.empty() || text.back() == ';'))
    text.push_back(';');
  return text;
}

}  // namespace

std::string journal_key(const server_path& path) {
  return key_from_utf8(platform::utf16_to_utf8(path.str()));
}

std::string journal_key(std::string_view utf8_path) {
  return key_from_utf8(std::string(utf8_path));
}

std::string journal_subtree_prefix(const server_path& path) {
  std::string prefix = journal_key(path);
  // An empty path gives the same prefix as "/".
  if (prefix.empty() || prefix.back() != kJournalRecordKeySeparator)
    prefix.push_back(kJournalRecordKeySeparator);
  return prefix;
}

server_path journal_key_path(std::string_view key) {
  std::string utf8(key);
  std::replace(utf8.begin(), utf8.end(), kJournalRecordKeySeparator, '/');
  return server_path(platform::utf8_to_utf16(utf8));
}

void encode_journal_entry(const file_journal_entry& entry, std::string* value) {
  value->reserve(256);
  record_writer w(value);
  const file_journal_side& l = entry.local;
  const file_journal_side& u = entry.updated;
  w.wide(entry.path.str());
  w.int32(l.state);
  w.int32(l.dir);
  w.int32(l.url);
  w.int64(l.size);
  w.int64(l.mtime);
  w.int64(l.ctime);
  w.int64(l.ns);
  w.hex(l.fj_hash);
  w.text(l.django_id);
  w.text(list_text(serialize_block_list(l.blocklist), l.blocklist.size()));
  w.text(list_text(serialize_block_ids(l.blocklist), l.blocklist.size()));
  w.hex(l.action_id);
  w.text(l.pending_details);
  w.hex(l.file_md5);
  // The updated side is stored without ctime, action, pending details, md5 or block ids, so those
  // fields do not survive a write and a read.
  w.int32(u.state);
  w.int32(u.dir);
  w.int32(u.url);
  w.int64(u.size);
  w.int64(u.mtime);
  w.int64(u.ns);
  w.hex(u.fj_hash);
  w.text(u.django_id);
  w.text(list_text(serialize_block_list(u.blocklist), u.blocklist.size()));
  w.int32(entry.flag);
  w.finish();
}

namespace {

void decode_record(std::string_view value,
                   file_journal_entry* entry,
                   bool with_blocks) {
  entry->reset();
  file_journal_side& l = entry->local;
  file_journal_side& u = entry->updated;
  std::u16string path;
  std::string local_blocks, local_ids, updated_blocks;
  record_reader r(value);
  // Each read runs only while the ones before it succeeded.
  r.wide(&path) && r.byte(&l.state) && r.byte(&l.dir) && r.byte(&l.url) &&
      r.int64(&l.size) && r.int64(&l.mtime) && r.int64(&l.ctime) &&
      r.int64(&l.ns) && r.hex(&l.fj_hash) && r.text(&l.django_id) &&
      r.text(&local_blocks) && r.text(&local_ids) && r.hex(&l.action_id) &&
      r.text(&l.pending_details) && r.hex(&l.file_md5) && r.byte(&u.state) &&
      r.byte(&u.dir) && r.byte(&u.url) && r.int64(&u.size) &&
      r.int64(&u.mtime) && r.int64(&u.ns) && r.hex(&u.fj_hash) &&
      r.text(&u.django_id) && r.text(&updated_blocks) && r.byte(&entry->flag);
  // Runs even when a read failed; the path is then empty if it did not fit itself.
  entry->path = server_path(std::move(path));
  if (!with_blocks)
    return;
  // Block lists are parsed last because they need the decoded size. encode_journal_entry writes an
  // empty id text only for a list without blocks.
  if (local_ids.empty()) {
    parse_block_list(local_blocks, l.size, &l.blocklist);
  } else {
    parse_block_list_with_ids(local_blocks, local_ids, l.size, &l.blocklist);
  }
  parse_block_list(updated_blocks, u.size, &u.blocklist);
}

}  // namespace

void decode_journal_entry(std::string_view value, file_journal_entry* entry) {
  decode_record(value, entry, true);
}

void decode_journal_entry_without_blocks(std::string_view value,
                                         file_journal_entry* entry) {
  decode_record(value, entry, false);
}

uint8_t journal_local_state(std::string_view value) {
  uint8_t state = 0;
  record_reader r(value);
  // The path's length varies, so the state has no fixed offset: 8 in the payload for "/a", 12 for
  // "/ab" after padding.
  r.skip_wide() && r.byte(&state);
  return state;
}

void decode_journal_entry_with_states(std::string_view value,
                                      file_journal_entry* entry) {
  decode_journal_entry(value, entry);
  file_journal_side& l = entry->local;
  file_journal_side& u = entry->updated;
  // Needs the decoded hash, pending details and dir, so it follows the full decode.
  l.state = local_state_from_row(l.fj_hash, l.pending_details, l.dir);
  u.state = updated_state_from_row(u.fj_hash, u.url, u.dir);
}

}  // namespace engine
