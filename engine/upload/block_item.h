// block_item: a block_base that also carries the block's bytes and what an
// upload request needs besides them: the whole file's content id, the name
// of the file part of a multipart upload, and whether the bytes are complete.
//
// Made on the heap when the upload reads a block from its file; owned by one
// of the file's queue lists, then by the request that sends a copy of it;
// destroyed through block_base's virtual destructor. The bytes never change
// once set, so copies share them: a request's copy of a 4 MiB block costs
// no second 4 MiB.
//
// Thread-safety: none; one owner at a time (copies may live on other
// threads: the shared bytes are only read).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/upload/block_base.h"

namespace engine {

class block_item : public block_base {
 public:
  block_item() = default;
  block_item(const block_item&) = default;
  block_item& operator=(const block_item&) = default;
  ~block_item() override;

  // Stores `length` bytes at `bytes`; a null pointer or a length of 0
  // empties the data.
  void set_data(const void* bytes, size_t length);
  // Takes the bytes over without copying them.
  void set_data(std::string bytes);
  const std::string& get_data() const;
  size_t data_size() const { return data_ ? data_->size() : 0; }

  // The whole file's content id (file_gcid), binary.
  void set_file_gcid(const std::string& gcid) { file_gcid_ = gcid; }
  std::string get_file_gcid() const { return file_gcid_; }
  // The file part's name in a multipart upload (the server path's last
  // component in the ANSI code page); empty for chunked blocks.
  void set_file_name(const std::string& name) { file_name_ = name; }
  std::string get_file_name() const { return file_name_; }
  // Set once the block has been read whole and may be sent.
  void set_ready(bool ready) { ready_ = ready; }
  bool is_ready() const { return ready_; }

 private:
  std::shared_ptr<const std::string> data_;  // null when empty
  std::string file_gcid_;
  std::string file_name_;
  bool ready_ = false;
};

}  // namespace engine
