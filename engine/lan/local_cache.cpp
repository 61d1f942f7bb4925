/*
 * Serves reads of one local file to its sinks and matches later completions to the reads still
 * waiting. The implementation object is both the reader handed to callers and the events target
 * handed to the file object. A read goes straight to the file object; an answer of 0 leaves the
 * sink and its offset in a pending map, which on_read_done searches when ranges arrive. The reader
 * count and the tick of the last read together decide whether the cache is in use. Readers have to
 * be closed before destruction, which close() brings about through the registered sinks.
 */
#include "engine/lan/local_cache.h"

#include <algorithm>
#include <set>

#include "common/base/vexal_assert.h"
#include "common/utils/hex_convert.h"
#include "platform/text/utf.h"
#include "platform/time/tick.h"

namespace engine {

class local_cache_imp : public stream_data_reader, public served_file_events {
 public:
  local_cache_imp(const std::string& content_id,
                  const std::u16string& folder,
                  const std::u16string& file_name,
                  uint64_t file_size,
                  uint64_t nsid,
                  const served_block_map& blocks,
                  const served_file_factory& make_file);
  ~local_cache_imp() override;

  int read(stream_data_reader_events* events,
           uint8_t* buf,
           uint32_t buf_size,
           uint64_t offset,
           uint32_t length,
           int option) override;
  uint64_t readable_length(uint64_t offset) override;
  // Ignored, because no part of the file has to be fetched before it can be read.
  void range_hint(uint64_t) override {}
  uint64_t file_size() override { return info_.file_size; }
  void add_events(stream_data_reader_events* events) override;
  void remove_events(stream_data_reader_events* events) override;

  void on_read_done(const std::vector<byte_range>& ranges, int code) override;

  void open_reader() { ++m_data_reader_ref_count; }
  void close_reader();
  bool is_in_use() const;
  void close();
  byte_range get_chunk_range(const std::string& chunk_id) const;
  const dl_task_info& info() const { return info_; }

 private:
  dl_task_info info_;
  int m_data_reader_ref_count = 0;
  // Starts at construction, so a reader that has not read yet counts as in use for the first 60 s
  // of the cache's life.
  uint32_t last_read_tick_;
  std::unique_ptr<served_file> file_;
  range_queue readable_;
  served_block_map blocks_;
  std::map<uint32_t, std::string> chunks_;
  // At most one waiting offset per sink; a sink can be here without being in m_reader_events,
  // since read() does not ask for registration.
  std::map<stream_data_reader_events*, uint64_t> pending_;
  std::set<stream_data_reader_events*> m_reader_events;
};

local_cache_imp::local_cache_imp(const std::string& content_id,
                                 const std::u16string& folder,
                                 const std::u16string& file_name,
                                 uint64_t file_size,
                                 uint64_t nsid,
                                 const served_block_map& blocks,
                                 const served_file_factory& make_file)
    : last_read_tick_(platform::tick_count()), blocks_(blocks) {
  // Also guards path.back() below, which is undefined on an empty string.
  VEXAL_ASSERT(u"" != folder);
  VEXAL_ASSERT(0 != file_size);
  info_.gcid = content_id;
  info_.file_size = file_size;
  info_.nsid = static_cast<int64_t>(nsid);
  info_.folder = local_path(folder);
  // The default file object answers at once or fails, never 0, so with it pending_ stays empty.
  file_ = make_file ? make_file(this) : std::make_unique<plain_served_file>();
  std::u16string path = folder;
  if (path.back() != u'/')
    path += u'/';
  path += file_name;
  readable_.add_range(byte_range(0, file_size));
  // A file that cannot be opened shows in the reads (-1), not here.
  file_->open(platform::utf16_to_utf8(path), file_size);
  // Twenty raw bytes become 40 hex digits. If two blocks share an index, the one later in range
  // order stays.
  for (const auto& [range, block] : blocks_)
    chunks_[block.index] = hex_encode_lower(
        block.hash.data(), std::min<size_t>(block.hash.size(), 20));
}

local_cache_imp::~local_cache_imp() {
  VEXAL_ASSERT(0 == m_data_reader_ref_count);
}

int local_cache_imp::read(stream_data_reader_events* events,
                          uint8_t* buf,
                          uint32_t buf_size,
                          uint64_t offset,
                          uint32_t length,
                          int option) {
  // Taken before the file answers, so a failed read also keeps the cache in use.
  last_read_tick_ = platform::tick_count();
  VEXAL_ASSERT(NULL != events);
  VEXAL_ASSERT(0 != buf);
  VEXAL_ASSERT(0 != buf_size);
  VEXAL_ASSERT(0 != length);
  int n = file_->read(buf, buf_size, byte_range(offset, length), option);
  // Recorded only after the file object has returned, so a completion must not be delivered from
  // inside its read().
  if (n == 0)
    pending_[events] = offset;
  return n;
}

// Cuts everything before the offset from a copy and measures what starts exactly there. With
// 10485760 bytes, offset 10485759 gives 1 and offset 10485760 leaves nothing, so 0.
uint64_t local_cache_imp::readable_length(uint64_t offset) {
  range_queue rest = readable_;
  if (offset > 0)
    rest.remove_range(byte_range(0, offset));
  if (rest.empty() || rest.ranges().front().position != offset)
    return 0;
  return rest.ranges().front().length;
}

void local_cache_imp::add_events(stream_data_reader_events* events) {
  VEXAL_ASSERT(NULL != events);
  VEXAL_ASSERT(m_reader_events.find(events) == m_reader_events.end());
  m_reader_events.insert(events);
}

void local_cache_imp::remove_events(stream_data_reader_events* events) {
  VEXAL_ASSERT(NULL != events);
  VEXAL_ASSERT(m_reader_events.find(events) != m_reader_events.end());
  m_reader_events.erase(events);
  // Without this a later completion would call a sink that may be gone.
  pending_.erase(events);
}

void local_cache_imp::on_read_done(const std::vector<byte_range>& ranges,
                                   int code) {
  for (const byte_range& r : ranges) {
    // A sink may unregister (and so drop other entries) from inside its
    // call: walk a copy and skip what is no longer pending.
    const auto snapshot = pending_;
    for (const auto& [sink, offset] : snapshot) {
      // Only the start of the read is compared, against a half-open range: a read at 5000 matches
      // position 4096 with length 4096, but not position 0 with length 4096.
      if (offset < r.position || offset >= r.end())
        continue;
      auto it = pending_.find(sink);
      if (it == pending_.end() || it->second != offset)
        continue;
      // Erased before the call, so that a new read queued from inside on_read_complete is kept.
      pending_.erase(it);
      sink->on_read_complete(r, code);
    }
  }
}

void local_cache_imp::close_reader() {
  VEXAL_ASSERT(0 != m_data_reader_ref_count);
  --m_data_reader_ref_count;
}

bool local_cache_imp::is_in_use() const {
  if (m_data_reader_ref_count == 0)
    return false;
  // The unsigned difference stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
  return static_cast<uint32_t>(platform::tick_count() - last_read_tick_) <=
         local_cache::kInUseMs;
}

void local_cache_imp::close() {
  // Sinks are told only while a reader is open. The count is not lowered here; each sink closes
  // its own reader.
  if (m_data_reader_ref_count > 0) {
    while (!m_reader_events.empty()) {
      const size_t events_count = m_reader_events.size();
      (*m_reader_events.begin())->on_cache_closed();
      // Each call must remove exactly one sink, or the loop would never end or would skip someone.
      VEXAL_ASSERT(m_reader_events.size() + 1 == events_count);
    }
  }
  // Comes last, so the file is still attached while the sinks let go.
  file_->detach();
}

byte_range local_cache_imp::get_chunk_range(const std::string& chunk_id) const {
  for (const auto& [index, id] : chunks_) {
    if (id != chunk_id)
      continue;
    if (index == 0xFFFFFFFFu)
      return byte_range(0, 0);
    const uint64_t start = uint64_t{index} * local_cache::kBlockSize;
    // A block list that does not fit the file (a stale list) names nothing
    // that could be served.
    if (start >= info_.file_size)
      return byte_range(0, 0);
    const uint64_t rest = info_.file_size - start;
    // Assumes indexes run from 0 without gaps. For three blocks in 10485760 bytes, index 2 starts
    // at 8388608 and takes the remaining 2097152.
    const bool last = uint64_t{index} + 1 == chunks_.size();
    const uint64_t length =
        last ? rest : std::min(local_cache::kBlockSize, rest);
    return byte_range(start, length);
  }
  return byte_range(0, 0);
}

local_cache::local_cache(const std::string& content_id,
                         const std::u16string& folder,
                         const std::u16string& file_name,
                         uint64_t file_size,
                         uint64_t nsid,
                         const served_block_map& blocks,
                         const served_file_factory& make_file)
    : imp_(std::make_unique<local_cache_imp>(content_id,
                                             folder,
                                             file_name,
                                             file_size,
                                             nsid,
                                             blocks,
                                             make_file)) {}

// Defined here because unique_ptr needs the complete local_cache_imp to delete it.
local_cache::~local_cache() = default;

served_block_map local_cache::make_block_map(
    const std::vector<block_base>& list) {
  served_block_map map;
  for (const block_base& b : list) {
    // The cast below would turn -1 into 4294967295.
    if (b.get_index() < 0)
      continue;
    served_block entry;
    entry.range.add_range(b.get_range());
    entry.index = static_cast<uint32_t>(b.get_index());
    entry.hash = b.get_hash().substr(0, 20);
    map[b.get_range()] = entry;
  }
  return map;
}

// Every call returns the same object, owned by the cache, and needs its own close_reader().
stream_data_reader* local_cache::open_reader() {
  imp_->open_reader();
  return imp_.get();
}

void local_cache::close_reader() {
  imp_->close_reader();
}

const dl_task_info& local_cache::info() {
  return imp_->info();
}

bool local_cache::is_in_use() {
  return imp_->is_in_use();
}

void local_cache::close() {
  imp_->close();
}

byte_range local_cache::get_chunk_range(const std::string& chunk_id) const {
  return imp_->get_chunk_range(chunk_id);
}

}  // namespace engine
