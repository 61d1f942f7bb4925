// The records the storage service's requests carry between the upload
// pipeline and the service: instant-upload candidates, the file objects of
// the service's replies, file-id requests and the committed file's metadata.
//
// Content ids (gcid) and MD5 digests are raw bytes here (20 and 16); the
// requests write them as lower-case hex.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// One file asked by content hash.
struct upload_in_sec {
  std::string gcid;            // 20 raw bytes
  std::string md5;             // 16 raw bytes
  std::string version_digest;  // carried for the dispatcher
  uint64_t size = 0;
  uint16_t stored = 0;          // 1 once the service named a match
  std::string storage_file_id;  // the match's "id"
  std::string ext;              // the name's extension, without its dot
};

// One file object of an instant-upload or multipart reply. "gcid" and "md5"
// are lower-cased on reading.
struct django_file_info {
  int32_t chunkNumber = 0;
  int64_t createTime = 0;
  std::string id;
  std::string md5;
  int64_t size = 0;
  int32_t status = 0;
  std::string type;
  std::string name;
  std::string gcid;
};

// A file id asked for a file the service does not hold yet.
struct file_id_request {
  std::u16string server_path;
  std::string content_key;  // the dispatcher's own key; not sent
  uint64_t size = 0;
  int32_t blocks = 0;
  std::string ext;
};

// The service's record of a committed file.
struct DjangoFileMetaData {
  int32_t chunkNumber = 0;
  int32_t createTime = 0;  // the low 32 bits of the reply's value
  int64_t size = 0;
  std::string id;
  std::string gcid;  // hex, as received
  std::string md5;
  std::string type;
  int32_t status = 0;
};

}  // namespace engine
