// ThumbnailDb: the store of large thumbnails the engine downloaded, a leveldb
// database "thumb_cache" in the folder "Thumbnail" of the account's
// configuration folder, so a second request for one picture is answered from
// disk. It is the thumbnail index behind thumbnail_requests (the engine's
// ThumbnailManager).
//
// Key: the picture's content id bytes followed by the decimal kind ("0" or
// "1"). Value (thumbnail_value_encode), little-endian 32-bit fields:
//
//   0       payload length   bytes after this field, a multiple of 4
//   4       length L         of the image; 0 is invalid
//   8       reserved         0
//   12      data length      L again
//   16      image            L bytes
//   16 + L  padding          zero bytes up to the next multiple of 4
//
// A value that does not decode (thumbnail_value_decode) reads as a miss and
// is removed. A database that cannot be opened is destroyed and made afresh
// once; when even that fails the store stays closed and answers every get and
// put with false.
//
//   ThumbnailDb db;
//   db.open(u"/home/u/.config/.../account");
//   db.put(content_id, 1, blob);
//
// Thread-safety: no lock of its own; one owner thread (thumbnail_requests
// holds its lock around every call). leveldb locks internally.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/database/thumbnail_requests.h"

namespace leveldb {
class DB;
}

namespace engine {

struct thumbnail_blob {
  uint32_t length = 0;
  uint32_t reserved = 0;
  std::string image;  // `length` bytes
};

// The stored form of a blob (the table above).
std::string thumbnail_value_encode(const thumbnail_blob& blob);
// False for a value that is too short, whose header is not a nonzero
// multiple of 4, whose length is 0, whose data length differs from the
// length, or whose image runs past the payload. Never reads past `value`.
bool thumbnail_value_decode(std::string_view value, thumbnail_blob* out);

class ThumbnailDb final : public thumbnail_index {
 public:
  ThumbnailDb();
  ~ThumbnailDb() override;
  ThumbnailDb(const ThumbnailDb&) = delete;
  ThumbnailDb& operator=(const ThumbnailDb&) = delete;

  // The folder's "Thumbnail/thumb_cache".
  void open(const std::u16string& config_folder) override;
  bool is_open() const { return db_ != nullptr; }
  const std::string& db_path() const { return db_path_; }

  bool put_blob(const std::string& hash, int32_t kind, const thumbnail_blob& blob);
  bool get_blob(const std::string& hash, int32_t kind, thumbnail_blob* blob);
  void remove(const std::string& hash, int32_t kind);

  // thumbnail_index
  bool get(const std::string& key, int32_t kind, std::string* image) override;
  bool put(const std::string& key,
           int32_t kind,
           const std::string& image) override;

  static std::string make_key(const std::string& hash, int32_t kind);

 private:
  std::string db_path_;
  std::unique_ptr<leveldb::DB> db_;
};

}  // namespace engine
