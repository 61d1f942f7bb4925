// correct_error_manager: a task's repair of blocks that failed their check.
// The task controller hands it every batch of block check results (the data
// file block handler's); it keeps the blocks under correction, has each
// fetched again, blames the sources that wrote bad data, drops a source that
// wrote too many bad blocks, and tells the controller when the download can
// no longer be repaired. The block dispatcher asks it (IErrorCorrect) which
// ranges are under correction and which pipe may fetch one again.
//
// Verdicts of process_check_results: n >= 0 blocks handled; -1 the blocks
// were written by servers only and the download is pinned to the origin;
// -2 pinned to the best other server; -4 no source is left that could
// repair a block. A bad block is never accepted as it is: a block that
// cannot be fetched again from anyone ends the download (-4). A block that
// every other source is blamed for, the origin among them, is left to the
// origin (state 2) while the origin is used: the origin may then fetch it
// again, so a bad block from the only source costs that block alone; the
// origin's error-block limit ("resource"/"max_server_error_blocks") bounds
// how often.
//
// Settings (read when made; the default when a read fails):
//   "corrector"/"max_server_correct_count" 5 (0 counts as 1): attempts per
//       block while the block hashes were not given by the caller
//   "corrector"/"max_p2p_correct_count" 5 (0 counts as 1)
//   "resource"/"max_server_error_blocks" 5: bad blocks a server may write
//   "resource"/"max_p2p_error_blocks" 5
//
// Thread-safety: frame thread only (the dispatcher's calls too); the
// reference count is interlocked.
#pragma once

#include <cstdint>
#include <vector>

#include "common/com_utility/UnknownBase.h"
#include "common/values/range_queue.h"
#include "interfaces/blockdispatch.h"
#include "interfaces/peerfetch.h"

namespace p2sp {

class data_file_manager;
class dispatcher_bridge;
class p2sp_task_info;
class server_res_store;
class server_resource;
struct block_check_result;

class correct_error_manager : public IErrorCorrect, public CUnknownMultiThread {
 public:
  struct correction_entry {
    byte_range range;
    uint32_t attempts = 0;
    // 0 open to every source, 1 servers only, 2 the origin only.
    uint32_t state = 0;
    std::vector<IResource*> suspects;  // not held
  };

  correct_error_manager(p2sp_task_info* task,
                        data_file_manager* files,
                        server_res_store* store);

  // IUnknown: IErrorCorrect alone.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override { return CUnknownMultiThread::AddRef(); }
  ULONG Release() override { return CUnknownMultiThread::Release(); }
  // IErrorCorrect.
  HRESULT GetCorrectingRanges(IRangesSetter* setter) override;
  HRESULT CanFetchCorrection(uint64_t position,
                             uint64_t length,
                             IDataPipe* pipe,
                             int32_t* allowed) override;
  HRESULT GetBlockWriters(uint64_t position,
                          uint64_t length,
                          ICorrectProcessInfoSetter* setter) override;

  void set_bridge(dispatcher_bridge* bridge) { bridge_ = bridge; }
  // `mode`: 100 when the reference block ids came from the caller (or the
  // content id of a one-block file), else 0.
  int process_check_results(std::vector<block_check_result>& batch,
                            int32_t mode);
  uint32_t failure_count() const { return failure_count_; }
  bool tolerated() const { return false; }
  void set_origin_state(int32_t value) { origin_state_ = value; }
  int32_t origin_state() const { return origin_state_; }
  void end_origin_wait();
  void try_next_server();
  void reset();
  void drop_sources(const std::vector<IResource*>& sources);
  const std::vector<correction_entry>& entries() const { return entries_; }
  bool pinned() const { return pinned_; }

 protected:
  ~correct_error_manager() override = default;

 private:
  byte_range block_range(uint32_t block) const;
  correction_entry* find(const byte_range& range);
  int decide_block(int32_t mode,
                   correction_entry& entry,
                   const std::vector<IResource*>& writers);
  void count_error_blocks(const std::vector<IResource*>& writers);
  bool can_correct_all();
  int give_up(const range_queue& refetch);
  void pin_source(IResource* source, bool restart);
  void pin_server(server_resource* server);
  std::vector<IResource*> bridge_sources();
  uint32_t attempt_limit(int32_t mode) const;
  bool origin_discarded();
  bool is_origin(IResource* resource) const;

  p2sp_task_info* task_info;
  data_file_manager* file_mgr;
  server_res_store* res_store;
  dispatcher_bridge* bridge_ = nullptr;
  std::vector<IResource*> bad_sources;
  std::vector<correction_entry> entries_;
  uint32_t max_server_correct_count_;
  uint32_t max_p2p_correct_count_;
  uint32_t max_server_error_blocks_;
  uint32_t max_p2p_error_blocks_;
  int32_t origin_state_ = 0;
  uint32_t failure_count_ = 0;
  bool pinned_ = false;
  bool origin_dropped_ = false;  // by drop_sources, before the dispatcher
};

}  // namespace p2sp
