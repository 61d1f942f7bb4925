/*
 * Stores notices in a leveldb database and walks all of it to rebuild the feed's paging bounds,
 * the picture queue and the sorted list of current notices. put and load_all both go through open,
 * so set_folder must have given a folder first or they do nothing. A notice passes through
 * encode_notice on its way in and decode_notice on its way out, and the two agree on the order of
 * the texts through field. Keys made by notice_key are taken apart again by split_key during the
 * walk.
 */
#include "engine/push/activities_store.h"

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>

#include <algorithm>
#include <cstring>

#include "engine/content_manager/leveldb_owner_env.h"
#include "engine/core/engine_singleton.h"
#include "engine/push/notification_image_handler.h"
#include "platform/base/clock.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

constexpr char kDatabaseName[] = "activities_list";
constexpr char kSeparator[] = "__";

// Writes byte by byte, lowest first, so the stored form doesn't depend on the host's byte order: 5
// becomes 05 00 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must make sure that four bytes exist at `at`. The cast through uint8_t keeps a byte
// of 0x80 or more from being sign-extended over the higher ones.
uint32_t get_u32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return v;
}

// This order is the order of the texts in a stored value. Moving an entry makes existing databases
// read back with their texts swapped, and the count must stay equal to kFieldCount, since the
// index isn't checked.
std::string* field(activity_notice& n, int i) {
  std::string* const fields[] = {&n.body,   &n.created_at, &n.expired_at,
                                 &n.h5_url, &n.img_url,    &n.title,
                                 &n.type};
  return fields[i];
}

const std::string& field(const activity_notice& n, int i) {
  return *field(const_cast<activity_notice&>(n), i);
}

constexpr int kFieldCount = 7;

// The leading decimal digits of text[at, at + width), as a C conversion of
// those characters reads them (a sign is allowed); 0 when none.
int read_field(std::string_view text, size_t at, size_t width) {
  if (at >= text.size())
    return 0;
  // substr stops at the end of the text, so a field cut short is read from what is left of it. A
  // width of at most 4 keeps the sum below far from overflow.
  std::string_view f = text.substr(at, width);
  size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t'))
    ++i;
  bool negative = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
    negative = f[i] == '-';
    ++i;
  }
  int v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '9'; ++i)
    v = v * 10 + (f[i] - '0');
  return negative ? -v : v;
}

}  // namespace

activities_store::activities_store() = default;

activities_store::~activities_store() = default;

activities_store* activities_store::GetInstance() {
  return engine_singleton<activities_store>::get();
}

void activities_store::set_folder(const std::u16string& folder) {
  if (folder == folder_)
    return;
  folder_ = folder;
  // Closes the old database; clearing opened_ with it makes the next open build the new path
  // instead of returning early with a null db_.
  db_.reset();
  opened_ = false;
}

std::string activities_store::db_path() const {
  std::string path = platform::utf16_to_utf8(folder_);
  if (!path.empty() && path.back() != '/')
    path += '/';
  return path + kDatabaseName;
}

bool activities_store::open() {
  if (opened_)
    return true;
  // Without a folder the database would land in the working directory.
  if (folder_.empty())
    return false;
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = leveldb_owner_env();
  const std::string path = db_path();
  platform::make_dir_chain(path);
  leveldb::DB* db = nullptr;
  const leveldb::Status status = leveldb::DB::Open(options, path, &db);
  db_.reset(status.ok() ? db : nullptr);
  opened_ = status.ok();
  return opened_;
}

bool activities_store::put(const std::string& key,
                           const activity_notice& notice) {
  if (!open())
    return false;
  // The default options don't force the write to disk, so a system crash can lose the latest
  // notices. A notice with the same type and id replaces the stored one.
  return db_->Put(leveldb::WriteOptions(), key, encode_notice(notice)).ok();
}

std::string activities_store::picture_folder() const {
  return picture_folder_.empty() ? notification_picture_folder()
                                 : picture_folder_;
}

void activities_store::load_all(activity_paging_map& paging,
                                std::vector<notification_image_req>& images,
                                std::vector<stored_notice>* notices,
                                bool pictures_kept) {
  if (!open())
    return;
  leveldb::ReadOptions options;
  // The walk reads each entry once, so its blocks are kept out of the cache, where they would push
  // out others.
  options.verify_checksums = false;
  options.fill_cache = false;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options));
  std::string pictures;  // found when the first expired picture goes
  for (it->SeekToFirst(); it->Valid(); it->Next()) {
    const std::string key = it->key().ToString();
    std::string type;
    int64_t signed_id = 0;
    const bool numbered = split_key(key, &type, &signed_id);
    // notice_key writes ids unsigned, and split_key returns one beyond the signed range as a
    // negative number; the cast restores it, as with 18446744073709551615, which arrives as -1.
    const uint64_t id = static_cast<uint64_t>(signed_id);
    // An entry whose key doesn't split is left out of the paging, yet its notice is still handled
    // below with id 0. Expired notices count towards the bounds too: ids 1017 and 990 of one type
    // give oldest 990 and newest 1017.
    if (numbered) {
      auto found = paging.find(type);
      if (found == paging.end()) {
        paging.emplace(type, activity_paging{id, id, true, true});
      } else {
        found->second.oldest_id = std::min(found->second.oldest_id, id);
        found->second.newest_id = std::max(found->second.newest_id, id);
      }
    }
    activity_notice notice =
        decode_notice(std::string_view(it->value().data(), it->value().size()));
    if (!is_expired(notice.expired_at)) {
      // This must come before the move below, which would leave the type and the picture's address
      // empty.
      images.push_back({id, notice.type, notice.img_url});
      if (notices) {
        stored_notice s{id, std::move(notice)};
        // leveldb walks keys in byte order, where "news__10" comes before "news__9", so each
        // notice is inserted at its numeric place. That relies on the list being sorted already
        // when the caller passes it in.
        auto at = std::upper_bound(
            notices->begin(), notices->end(), s,
            [](const stored_notice& a, const stored_notice& b) {
              return a.id != b.id ? a.id < b.id : a.notice.type < b.notice.type;
            });
        notices->insert(at, std::move(s));
      }
      continue;
    }
    // Only the picture of an expired notice is removed; its entry stays in the database.
    if (pictures_kept)
      continue;
    if (pictures.empty())
      pictures = picture_folder();
    if (pictures.empty())
      return;  // no user-data folder: nothing can be found to delete
    platform::remove_file(
        pictures + "/" +
        notification_picture_name(notice.type, id, notice.img_url));
  }
}

bool activities_store::is_expired(std::string_view expired_at) {
  return is_expired_at(expired_at, platform::current_clock().local_now());
}

bool activities_store::is_expired_at(std::string_view text,
                                     const std::tm& now) {
  const int current[6] = {now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                          now.tm_hour,        now.tm_min,     now.tm_sec};
  static constexpr size_t kAt[6] = {0, 5, 8, 11, 14, 17};
  static constexpr size_t kWidth[6] = {4, 2, 2, 2, 2, 2};
  // The first field that differs decides. At 2024-05-10 12:00:00, "2024-05-09 23:59:59" has
  // expired because day 10 is past day 9, and the later hour no longer matters. An empty text
  // reads as year 0 and so has expired, while a time equal to the second has not.
  for (int i = 0; i < 6; ++i) {
    const int written = read_field(text, kAt[i], kWidth[i]);
    if (current[i] != written)
      return current[i] > written;
  }
  return false;
}

std::string activities_store::encode_notice(const activity_notice& notice) {
  std::string payload;
  for (int i = 0; i < kFieldCount; ++i) {
    const std::string& f = field(notice, i);
    put_u32(payload, static_cast<uint32_t>(f.size()));
    payload += f;
    if (i + 1 < kFieldCount) {
      // Padding brings the next length word to a multiple of 4: a body of "hello" takes 4 + 5 = 9
      // bytes and is filled up to 12.
      while (payload.size() % 4 != 0)
        payload.push_back('\0');
    }
  }
  std::string out;
  put_u32(out, static_cast<uint32_t>(payload.size()));
  return out + payload;
}

activity_notice activities_store::decode_notice(std::string_view value) {
  activity_notice n;
  if (value.size() < 4)
    return n;
  // The payload is what the length word names, never beyond the value.
  const size_t stated = get_u32(value, 0);
  std::string_view payload =
      value.substr(4, std::min(stated, value.size() - 4));
  size_t at = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    // The subtraction can't wrap because `at` never passes the payload's end. Breaking off keeps
    // the texts read so far and leaves the rest empty.
    if (payload.size() - at < 4)
      break;
    const int32_t length = static_cast<int32_t>(get_u32(payload, at));
    at += 4;
    if (length < 0 || static_cast<size_t>(length) > payload.size() - at)
      break;
    field(n, i)->assign(payload.substr(at, static_cast<size_t>(length)));
    at += static_cast<size_t>(length);
    // Rounds up past the padding, 9 to 12 for instance. The last text has no padding, so rounding
    // could step beyond the end, and min holds it there.
    at = std::min(payload.size(), (at + 3) / 4 * 4);
  }
  return n;
}

std::string activities_store::notice_key(const std::string& type, uint64_t id) {
  return type + kSeparator + std::to_string(id);
}

bool activities_store::split_key(std::string_view key,
                                 std::string* type,
                                 int64_t* id) {
  const size_t cut = key.rfind(kSeparator);
  if (cut == std::string_view::npos)
    return false;
  std::string_view digits = key.substr(cut + 2);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // The largest 64-bit number has 20 digits, so a longer run is refused before any arithmetic.
  if (digits.empty() || digits.size() > 20)
    return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    const uint64_t next = v * 10 + static_cast<uint64_t>(c - '0');
    // If the multiplication or addition wrapped, dividing by 10 no longer gives v back.
    if (next / 10 != v)
      return false;  // beyond 64 bits
    v = next;
  }
  // The outputs are written only once the whole key has passed, so a false return leaves them as
  // they were. "a__b__12" gives the type "a__b" and the id 12.
  type->assign(key.substr(0, cut));
  *id = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace engine
