/*
 * Packs an image into a self-describing value and keeps it in leveldb under a key made of hash and
 * kind. get and put wrap get_blob and put_blob, which go through the decoder and encoder, so those
 * two must change together. open has to succeed first: until then db_ is null, lookups and writes
 * return false and remove does nothing. A value the decoder refuses is deleted by the lookup that
 * found it.
 */
#include "engine/caches/thumbnail_db.h"

#include <leveldb/db.h>
#include <leveldb/options.h>

#include "engine/content_manager/leveldb_owner_env.h"
#include "platform/fs/folders.h"
#include "platform/text/utf.h"

namespace engine {

namespace {

void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The caller must have checked that four bytes exist at `at`. The cast to uint8_t keeps a byte
// such as 0xAB from being sign-extended into the higher bits.
uint32_t get_u32(std::string_view in, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(in[at + i]);
  return v;
}

}  // namespace

std::string thumbnail_value_encode(const thumbnail_blob& blob) {
  const uint32_t length = static_cast<uint32_t>(blob.image.size());
  // Rounds up to a multiple of 4: 5 becomes 8, so the payload field holds 20 and the whole value
  // takes 24 bytes.
  const uint32_t padded = (length + 3) & ~uint32_t{3};
  std::string out;
  out.reserve(16 + padded);
  put_u32(&out, 12 + padded);
  // Written as the caller set it; unless it equals the image size, the decoder refuses the value.
  put_u32(&out, blob.length);
  put_u32(&out, blob.reserved);
  put_u32(&out, length);
  out.append(blob.image);
  out.append(padded - length, '\0');
  return out;
}

bool thumbnail_value_decode(std::string_view value, thumbnail_blob* out) {
  if (value.size() < 4)
    return false;
  const uint64_t payload = get_u32(value, 0);
  if (payload > value.size())
    return false;
  // The payload is counted back from the end: 24 bytes with a payload of 20 leave a header of 4.
  const uint64_t header = value.size() - payload;
  if (header == 0 || header % 4 != 0)
    return false;
  // The payload: the 8-byte length and reserved field, the data length and
  // the image.
  const std::string_view body = value.substr(header);
  if (body.size() < 8)
    return false;
  const uint32_t length = get_u32(body, 0);
  const uint32_t reserved = get_u32(body, 4);
  if (length == 0)
    return false;
  if (body.size() < 12)
    return false;
  const uint64_t data_length = get_u32(body, 8);
  // The two lengths must agree, and the image must lie in the payload.
  if (data_length != length || data_length > body.size() - 12)
    return false;
  // Written only after every check has passed, so a refused value leaves `out` as it was.
  out->length = length;
  out->reserved = reserved;
  out->image.assign(body.data() + 12, static_cast<size_t>(data_length));
  return true;
}

ThumbnailDb::ThumbnailDb() = default;

ThumbnailDb::~ThumbnailDb() = default;

std::string ThumbnailDb::make_key(const std::string& hash, int32_t kind) {
  return hash + std::to_string(kind);
}

void ThumbnailDb::open(const std::u16string& config_folder) {
  std::string folder = platform::utf16_to_utf8(config_folder);
  if (folder.empty())
    return;
  if (folder.back() != '/')
    folder += '/';
  folder += "Thumbnail";
  // The account's own: made the owner's alone, like its other stores.
  platform::make_dir_chain(folder);
  platform::restrict_to_owner(folder);
  db_path_ = folder + "/thumb_cache";
  // Closes an earlier database first, since leveldb locks its directory and a second open of the
  // same path would fail.
  db_.reset();
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = leveldb_owner_env();
  leveldb::DB* db = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, db_path_, &db);
  if (!status.ok()) {
    leveldb::DestroyDB(db_path_, leveldb::Options());
    db = nullptr;
    status = leveldb::DB::Open(options, db_path_, &db);
  }
  if (status.ok())
    db_.reset(db);
}

bool ThumbnailDb::put_blob(const std::string& hash,
                           int32_t kind,
                           const thumbnail_blob& blob) {
  if (!db_)
    return false;
  return db_
      ->Put(leveldb::WriteOptions(), make_key(hash, kind),
            thumbnail_value_encode(blob))
      .ok();
}

bool ThumbnailDb::get_blob(const std::string& hash,
                           int32_t kind,
                           thumbnail_blob* blob) {
  if (!db_)
    return false;
  leveldb::ReadOptions options;
  options.verify_checksums = false;
  // Keeps images read here from pushing other blocks out of leveldb's block cache.
  options.fill_cache = false;
  std::string value;
  if (!db_->Get(options, make_key(hash, kind), &value).ok())
    return false;
  if (!thumbnail_value_decode(value, blob)) {
    remove(hash, kind);
    return false;
  }
  return true;
}

void ThumbnailDb::remove(const std::string& hash, int32_t kind) {
  if (db_)
    db_->Delete(leveldb::WriteOptions(), make_key(hash, kind));
}

bool ThumbnailDb::get(const std::string& key,
                      int32_t kind,
                      std::string* image) {
  thumbnail_blob blob;
  if (!get_blob(key, kind, &blob))
    return false;
  *image = std::move(blob.image);
  return true;
}

bool ThumbnailDb::put(const std::string& key,
                      int32_t kind,
                      const std::string& image) {
  // The decoder treats length 0 as invalid, so an empty image could not be read back.
  if (image.empty())
    return false;
  thumbnail_blob blob;
  blob.length = static_cast<uint32_t>(image.size());
  blob.image = image;
  return put_blob(key, kind, blob);
}

}  // namespace engine
