#include "tests/cloud_server/storage_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fstream>
#include <memory>

#include "platform/fs/whole_file.h"
#include "tests/cloud_server/account_codec.h"
#include "tests/cloud_server/data_folder.h"

namespace cloud {

namespace {

std::string digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &n, md, nullptr))
    return std::string();
  return std::string(reinterpret_cast<const char*>(out), n);
}

// MD5 over pieces, for content read back from block files.
class md5_stream {
 public:
  md5_stream() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr);
  }
  void add(std::string_view data) {
    EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
  }
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out, &n);
    return std::string(reinterpret_cast<const char*>(out), n);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

// A block file appears whole (written aside, then renamed) but is not
// flushed to the disk: the store is a test cloud's scratch folder, and a
// flush per block made every small file's upload wait for the disk.
bool write_block_file(const std::string& path, std::string_view data) {
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok)
    ::unlink(temp.c_str());
  return ok;
}

}  // namespace

std::string block_id_of(std::string_view data) {
  std::string md5s;
  for (size_t at = 0; at < data.size(); at += kSubBlockSize)
    md5s += digest(EVP_md5(), data.substr(at, kSubBlockSize));
  return digest(EVP_sha1(), md5s);
}

std::string content_id_of(const std::vector<std::string>& block_ids) {
  if (block_ids.empty())
    return std::string(20, '\xff');
  if (block_ids.size() == 1)
    return block_ids[0];
  std::string all;
  for (const std::string& b : block_ids)
    all += b;
  return digest(EVP_sha1(), all);
}

storage_store::storage_store(std::string data_dir)
    : dir_(std::move(data_dir)) {}

std::string storage_store::issue_token(int64_t now_ms, int64_t life_ms) {
  std::string token = to_hex_lower(random_raw(16));
  std::lock_guard<std::mutex> g(lock_);
  tokens_[token] = {now_ms, now_ms + life_ms};
  return token;
}

bool storage_store::token_live(std::string_view token, int64_t now_ms) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = tokens_.find(token);
  return it != tokens_.end() && now_ms < it->second.second;
}

std::string storage_store::create_object(uint64_t size,
                                         uint32_t number,
                                         std::string ext,
                                         int64_t now_ms) {
  storage_object o;
  o.id = to_hex_lower(random_raw(16));
  o.size = size;
  o.number = number;
  o.ext = std::move(ext);
  o.blocks.resize(number);
  o.create_ms = now_ms;
  std::lock_guard<std::mutex> g(lock_);
  objects_[o.id] = o;
  return o.id;
}

std::optional<storage_object> storage_store::object(std::string_view id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end())
    return std::nullopt;
  return it->second;
}

std::string storage_store::block_path(const std::string& bcid) const {
  const std::string hex = to_hex_lower(bcid);
  return dir_ + "/blocks/" + hex.substr(0, 2) + "/" + hex;
}

bool storage_store::keep_block(const std::string& bcid, std::string_view data) {
  const std::string path = block_path(bcid);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) == data.size())
    return true;
  return make_folders(path.substr(0, path.rfind('/'))) &&
         write_block_file(path, data);
}

bool storage_store::block_bytes(const std::string& bcid,
                                std::string& out) const {
  return platform::read_whole_file(block_path(bcid), &out);
}

int storage_store::attach_held(std::string_view id,
                               uint32_t sequence,
                               std::string_view bcid,
                               std::string_view md5) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end() || it->second.committed)
    return kNoObject;
  storage_object& o = it->second;
  if (sequence < 1 || sequence > o.number)
    return kBadChunk;
  const std::string key(bcid);
  auto held = md5_of_block_.find(key);
  if (held == md5_of_block_.end() || (!md5.empty() && held->second != md5))
    return kNotHeld;
  o.blocks[sequence - 1] = key;
  return kOk;
}

int storage_store::put_chunk(std::string_view id,
                             uint32_t sequence,
                             std::string_view data) {
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(id);
    if (it == objects_.end() || it->second.committed)
      return kNoObject;
    number = it->second.number;
  }
  // Every block but the last is full; none is larger.
  if (sequence < 1 || sequence > number || data.empty() ||
      data.size() > kBlockSize ||
      (sequence < number && data.size() != kBlockSize))
    return kBadChunk;
  const std::string bcid = block_id_of(data);
  const std::string md5 = digest(EVP_md5(), data);
  if (!keep_block(bcid, data))
    return kBadChunk;
  std::lock_guard<std::mutex> g(lock_);
  block_sizes_[bcid] = data.size();
  md5_of_block_[bcid] = md5;
  auto it = objects_.find(id);
  if (it == objects_.end() || it->second.committed)
    return kNoObject;
  it->second.blocks[sequence - 1] = bcid;
  return kOk;
}

bool storage_store::finish(storage_object& o) {
  // Runs without the lock: it reads block files.
  uint64_t total = 0;
  md5_stream md5;
  std::string bytes;
  for (const std::string& b : o.blocks) {
    if (b.empty() || !block_bytes(b, bytes))
      return false;
    total += bytes.size();
    md5.add(bytes);
  }
  if (total != o.size)
    return false;
  o.gcid = content_id_of(o.blocks);
  o.md5 = md5.finish();
  o.committed = true;
  return true;
}

int storage_store::commit(std::string_view id, storage_object& out) {
  storage_object o;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = objects_.find(id);
    if (it == objects_.end())
      return kNoObject;
    if (it->second.committed) {
      out = it->second;
      return kOk;
    }
    o = it->second;
  }
  if (!finish(o))
    return kIncomplete;
  std::lock_guard<std::mutex> g(lock_);
  objects_[o.id] = o;
  out = o;
  return kOk;
}

std::optional<storage_object> storage_store::put_whole(std::string name,
                                                       std::string_view data,
                                                       int64_t now_ms) {
  size_t at = 0;
  return put_read(std::move(name), now_ms, [&](std::string& block) {
    block.assign(data.substr(at, kBlockSize));
    at += block.size();
    return true;
  });
}

std::optional<storage_object> storage_store::put_whole_file(
    std::string name,
    const std::string& path,
    int64_t now_ms) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  auto result = put_read(std::move(name), now_ms, [fd](std::string& block) {
    block.resize(kBlockSize);
    size_t got = 0;
    while (got < block.size()) {
      ssize_t n = ::read(fd, block.data() + got, block.size() - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return false;
      if (n == 0)
        break;
      got += static_cast<size_t>(n);
    }
    block.resize(got);
    return true;
  });
  ::close(fd);
  return result;
}

std::optional<storage_object> storage_store::put_read(
    std::string name,
    int64_t now_ms,
    const std::function<bool(std::string&)>& next_block) {
  storage_object o;
  o.id = to_hex_lower(random_raw(16));
  o.name = std::move(name);
  const size_t dot = o.name.rfind('.');
  if (dot != std::string::npos)
    o.ext = o.name.substr(dot + 1);
  o.create_ms = now_ms;
  md5_stream md5;
  std::string piece;
  for (;;) {
    if (!next_block(piece))
      return std::nullopt;
    if (piece.empty())
      break;
    o.size += piece.size();
    md5.add(piece);
    const std::string bcid = block_id_of(piece);
    if (!keep_block(bcid, piece))
      return std::nullopt;
    std::lock_guard<std::mutex> g(lock_);
    block_sizes_[bcid] = piece.size();
    md5_of_block_[bcid] = digest(EVP_md5(), piece);
    o.blocks.push_back(bcid);
  }
  o.md5 = md5.finish();
  o.number = static_cast<uint32_t>(o.blocks.size());
  o.gcid = content_id_of(o.blocks);
  o.committed = true;
  std::lock_guard<std::mutex> g(lock_);
  objects_[o.id] = o;
  return o;
}

std::optional<std::vector<std::string>> storage_store::content_files(
    std::string_view id) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = objects_.find(id);
  if (it == objects_.end() || !it->second.committed)
    return std::nullopt;
  std::vector<std::string> paths;
  for (const std::string& b : it->second.blocks)
    paths.push_back(block_path(b));
  return paths;
}

std::vector<storage_object> storage_store::find(std::string_view gcid,
                                                std::string_view md5) const {
  std::vector<storage_object> out;
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [id, o] : objects_) {
    if (o.committed && o.gcid == gcid && o.md5 == md5)
      out.push_back(o);
  }
  return out;
}

std::optional<storage_object> storage_store::find_by_gcid(
    std::string_view gcid) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [id, o] : objects_) {
    if (o.committed && o.gcid == gcid)
      return o;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> storage_store::block_list(
    std::string_view gcid) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [id, o] : objects_) {
    if (o.committed && o.gcid == gcid)
      return o.blocks;
  }
  return std::nullopt;
}

void storage_store::reset() {
  std::lock_guard<std::mutex> g(lock_);
  objects_.clear();
  block_sizes_.clear();
  md5_of_block_.clear();
}

}  // namespace cloud
