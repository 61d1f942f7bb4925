/*
 * Takes downloaded bytes from many sources into one data file and tracks, per source, which of
 * them were accepted, written and verified. Data enters through write, is offered to the direct
 * receiver first and then to receivers of single blocks, and completed blocks are queued with the
 * block id calculator. The transfer reports finished writes to on_ranges_written, which moves
 * credited ranges into the saved record, while a finished check run ends in on_operation_complete.
 * Both callbacks can end the download or a requested flush, so whichever comes last posts the
 * message. The outcome goes to the owner as posted messages.
 */
#include "p2sp/data_file_handler.h"

#include <algorithm>

#include "common/base/io_exception.h"
#include "common/base/vexal_assert.h"
#include "p2sp/asyn_message_handler.h"
#include "p2sp/cfgfile_manager.h"
#include "p2sp/plugin_services.h"
#include "p2sp/read_buffer.h"
#include "p2sp/task_file_info.h"
#include "platform/error/win32_error.h"

namespace p2sp {

data_file_handler::data_file_handler(asyn_message_handler* task,
                                     task_file_info* file_info,
                                     cfgdata_info& record,
                                     read_buffer* buffer)
    : task_(task),
      _cfgdata_info(record),
      transfer_(buffer->transfer()),
      file_info_(file_info),
      read_buffer_(buffer) {
  const uint64_t size = file_size();
  const uint32_t b = default_block_size(size);
  // Both id sets need the same block size, since block indexes from one are used with the other:
  // write takes its block ranges from accepted_bcids, while block_size reads the calculator's set.
  _cfgdata_info._bcid_calculator.get_bcids().set_block_size(b);
  _cfgdata_info.accepted_bcids.set_block_size(b);
  create_check_operation();
  _cfgdata_info._bcid_calculator.set_signatures(&_cfgdata_info.signatures);
  default_receiver();
  create_data_file(size);
}

data_file_handler::data_file_handler(asyn_message_handler* task,
                                     task_file_info* file_info,
                                     cfgdata_info& record,
                                     read_buffer* buffer,
                                     const std::u16string& path,
                                     cfgfile_manager* cfg)
    : task_(task),
      cfg_(cfg),
      _cfgdata_info(record),
      transfer_(buffer->transfer()),
      file_info_(file_info),
      read_buffer_(buffer) {
  default_receiver();
  _cfgdata_info._bcid_calculator.set_signatures(&_cfgdata_info.signatures);
  // A reopened download names its blocks like a new one: without the check
  // operation no block it completes would ever get its id.
  create_check_operation();
  // While this is set, on_file_event also records a failure in open_failed_, so an error reported
  // during bind is not left to the posted message alone.
  opening_ = true;
  try {
    bind(path, cfg, false);
    const range_queue& all = _cfgdata_info.written_ranges.all_ranges;
    saved_written_ = all;  // as the ".cfg" it was read from says
    std::vector<uint32_t> completed;
    // The per-block counts start empty in a reopened handler, so the recorded ranges are counted
    // again and the blocks found complete are handed to the calculator before new data arrives.
    count_ranges(all, block_size(), file_size(), completed);
    _cfgdata_info._bcid_calculator.sync_blocks(completed);
    // Restores which source gave which bytes, cut down to what the record lists as written
    // overall, so a source is not credited with bytes outside all_ranges.
    for (const auto& [name, ranges] : _cfgdata_info.written_ranges) {
      range_queue mine;
      ranges.intersection(all, &mine);
      if (!mine.empty())
        accepted_by_source_.ranges_for(name) = mine;
    }
    completion_deferred_ = false;
  } catch (const file_exception&) {
    // The exception ends here and the constructor returns normally, so the owner has to look at
    // open_failed_ to learn that the file could not be opened.
    open_failed_ = true;
  }
  opening_ = false;
}

data_file_handler::~data_file_handler() {
  release();
  // The read buffer may outlive the handler (readers keep it): its transfer
  // must not call a handler that is gone.
  if (transfer_->write_listener == this)
    transfer_->write_listener = nullptr;
  if (transfer_->second_read_listener == &_cfgdata_info._bcid_calculator)
    transfer_->second_read_listener = nullptr;
}

uint32_t data_file_handler::block_size() const {
  return _cfgdata_info._bcid_calculator.get_bcids().block_size();
}

uint64_t data_file_handler::file_size() const {
  return file_info_->get_file_size();
}

void data_file_handler::post(uint32_t message,
                             uintptr_t first,
                             uintptr_t second) {
  IAsynFrame* frame = plugin_services::frame();
  IAsynMessageEvents* sink = task_ ? task_->sink() : nullptr;
  // A check results message carries ownership of its heap batch. When there is no task, no frame
  // or the post fails, nobody will receive the pointer, so it is freed here; other messages carry
  // plain numbers.
  const bool sent = frame && sink &&
                    SUCCEEDED(frame->PostMessage(sink, message, first, second));
  if (!sent && message == kCheckResultsMessage)
    delete reinterpret_cast<block_check_results*>(first);
}

// Can be called at any time: without a check operation, or when the calculator refuses to start
// because a run is still going, nothing happens and the queued blocks wait for a later call.
void data_file_handler::start_run() {
  bcid_calculator& calc = _cfgdata_info._bcid_calculator;
  if (check_operation_ && calc.start(file_size(), check_operation_))
    calc.read_and_calculate();
}

void data_file_handler::create_data_file(uint64_t size) {
  transfer_->write_listener = this;
  transfer_->second_read_listener = &_cfgdata_info._bcid_calculator;
  _cfgdata_info._bcid_calculator.set_transfer(transfer_);
  _cfgdata_info._bcid_calculator.set_hash_off_frame(true);
  transfer_->create(size);
}

// With rebind false the record is the truth, and its ranges are loaded into the read buffer and
// the file info. With rebind true those already hold live state and must not be overwritten;
// instead, a completion that had to wait for the file is carried out now.
void data_file_handler::bind(const std::u16string& path,
                             cfgfile_manager* cfg,
                             bool rebind) {
  cfg_ = cfg;
  _cfgdata_info.data_file_path = path;
  const range_queue& all = _cfgdata_info.written_ranges.all_ranges;
  if (!rebind)
    read_buffer_->set_valid_ranges(all);
  read_buffer_->set_path(path);
  transfer_->write_listener = this;
  transfer_->second_read_listener = &_cfgdata_info._bcid_calculator;
  _cfgdata_info._bcid_calculator.set_transfer(transfer_);
  _cfgdata_info._bcid_calculator.set_hash_off_frame(true);
  transfer_->size = file_size();
  read_buffer_->open(all);
  if (!rebind) {
    file_info_->set_ranges(all);
  } else if (file_info_->is_complete()) {
    commit();
  } else if (completion_deferred_) {
    post(kCompleteMessage, 0, 0);
  }
}

data_receiver* data_file_handler::create_receiver(bool block_receiver) {
  if (block_receiver)
    return new simple_data_receiver(this, file_info_, block_size());
  return new mixed_data_receiver(transfer_, file_info_);
}

void data_file_handler::forget_received(const range_queue& ranges) {
  if (!ranges.empty())
    file_info_->remove_ranges(ranges);
}

// Slot 0 of the list is reserved for the direct receiver. The code that skips it, and the casts to
// simple_data_receiver that follow, depend on this, which is why new_block_receiver refuses to add
// to an empty list.
data_receiver* data_file_handler::default_receiver() {
  if (_data_receiver_list.empty())
    _data_receiver_list.push_back(create_receiver(false));
  return _data_receiver_list[0];
}

data_receiver* data_file_handler::new_block_receiver() {
  if (_data_receiver_list.empty())
    vexal_assert_fail("0 !=_data_receiver_list.size()", "vexal_assert",
                      "data_file_handler", 1186);
  data_receiver* r = create_receiver(true);
  _data_receiver_list.push_back(r);
  return r;
}

// Hands out a copy of the list, because callers remove receivers while walking it, and a block
// receiver can also destroy itself during receive.
void data_file_handler::receivers(bool skip_direct,
                                  std::vector<data_receiver*>& out) {
  default_receiver();
  out = _data_receiver_list;
  if (skip_direct)
    out.erase(out.begin());
}

void data_file_handler::remove_receiver(data_receiver* receiver) {
  auto it = std::find(_data_receiver_list.begin(), _data_receiver_list.end(),
                      receiver);
  if (it == _data_receiver_list.end())
    return;
  _data_receiver_list.erase(it);
  delete receiver;
}

// --- blocks under correction ------------------------------------------------

namespace {

bool same_range(const byte_range& a, const byte_range& b) {
  return a.position == b.position && a.length == b.length;
}

}  // namespace

// Excluding a block from the direct receiver makes write leave its bytes over for block receivers,
// so each source's version is held apart until one is chosen.
void data_file_handler::add_pending_block(const byte_range& block) {
  data_receiver* direct = default_receiver();
  if (!direct->get_excluded_set().covers(block))
    direct->add_excluded(block);
}

// Ends the correction of a block: the versions held for it are deleted, and the direct receiver
// may take its bytes again.
void data_file_handler::drop_receivers_of(const byte_range& block) {
  std::vector<data_receiver*> blocks;
  receivers(true, blocks);
  for (data_receiver* r : blocks) {
    if (same_range(static_cast<simple_data_receiver*>(r)->block(), block))
      remove_receiver(r);
  }
  default_receiver()->remove_excluded(block);
}

std::vector<data_file_handler::block_writer> data_file_handler::receivers_of(
    const byte_range& block) {
  std::vector<block_writer> out;
  std::vector<data_receiver*> blocks;
  receivers(true, blocks);
  for (data_receiver* r : blocks) {
    auto* b = static_cast<simple_data_receiver*>(r);
    // Receivers without a source name are left out, as there is nobody to credit or blame for
    // their bytes.
    if (same_range(b->block(), block) && !b->source().empty())
      out.push_back(block_writer{b->received(), b->source()});
  }
  return out;
}

void data_file_handler::commit_receivers() {
  // Works on a copy of the excluded list, since flushing or removing receivers below may change
  // the original.
  const std::vector<byte_range> pending =
      default_receiver()->get_excluded_list();
  for (const byte_range& block : pending) {
    std::vector<data_receiver*> blocks;
    receivers(true, blocks);
    simple_data_receiver* chosen = nullptr;
    std::vector<simple_data_receiver*> others;
    for (data_receiver* r : blocks) {
      auto* b = static_cast<simple_data_receiver*>(r);
      if (!same_range(b->block(), block))
        continue;
      // Keeps the version with the most bytes, the earlier one on a tie. With receivers holding
      // 100, 300 and 300 bytes, the second replaces the first, and the third joins the ones to be
      // removed.
      if (!chosen ||
          b->received().total_length() > chosen->received().total_length()) {
        if (chosen)
          others.push_back(chosen);
        chosen = b;
      } else {
        others.push_back(b);
      }
    }
    for (simple_data_receiver* r : others)
      remove_receiver(r);
    if (!chosen)
      continue;
    // Copied before the flush, because the receiver is gone afterwards and its ranges are still
    // needed to count the completed blocks.
    const range_queue held = chosen->received();
    chosen->flush();  // writes what it holds and goes
    std::vector<uint32_t> completed;
    count_ranges(held, block_size(), file_size(), completed);
    if (!completed.empty())
      _cfgdata_info._bcid_calculator.add_blocks(completed);
  }
  start_run();
}

void data_file_handler::drop_receivers(bool all) {
  if (all) {
    std::vector<data_receiver*> blocks;
    receivers(true, blocks);
    for (data_receiver* r : blocks)
      remove_receiver(r);
  }
  default_receiver()->clear_excluded();
}

void data_file_handler::drop_receivers_except(const std::string& source) {
  std::vector<data_receiver*> blocks;
  receivers(true, blocks);
  for (data_receiver* r : blocks) {
    auto* b = static_cast<simple_data_receiver*>(r);
    if (b->source() == source)
      continue;
    // The file info must forget these bytes before the receiver that holds them is deleted;
    // otherwise they would count as received although no copy is left.
    forget_received(b->received());
    remove_receiver(r);
  }
}

void data_file_handler::check_complete() {
  if (file_info_->is_complete())
    commit();
}

void data_file_handler::credit_source(const std::string& source,
                                      const range_queue& ranges) {
  if (ranges.empty())
    return;
  accepted_by_source_.ranges_for(source).add_queue(ranges);
  read_buffer_->ranges_written(ranges);
}

void data_file_handler::write(const byte_range& range,
                              const uint8_t* data,
                              uint32_t length,
                              const std::string& source) {
  std::vector<data_receiver*> copy;
  receivers(false, copy);
  range_queue remaining(range);
  range_queue accepted;
  // The position and data pointer stay those of the whole chunk on every call; only remaining
  // shrinks as receivers take their parts. What is accepted here is counted and credited at once,
  // whereas the block receivers' share below is not credited in this method.
  uint64_t taken = copy[0]->receive(remaining, range.position, data, length,
                                    source, accepted);
  std::vector<uint32_t> completed;
  count_ranges(accepted, block_size(), file_size(), completed);
  if (!completed.empty())
    _cfgdata_info._bcid_calculator.add_blocks(completed);
  credit_source(source, accepted);

  for (size_t i = 1; i < copy.size() && !remaining.empty(); ++i) {
    accepted.clear();
    // A block receiver that completes its block destroys itself here.
    taken += copy[i]->receive(remaining, range.position, data, length, source,
                              accepted);
  }

  const bcids_info& ids = _cfgdata_info.accepted_bcids;
  while (!remaining.empty()) {
    auto* r = static_cast<simple_data_receiver*>(new_block_receiver());
    // The first byte still untaken decides the block. With blocks of 1000 bytes, data left at 2500
    // belongs to block 2, which starts at 2000. A chunk reaching into several such blocks gets one
    // receiver per turn of the loop.
    const uint32_t block = ids.block_index(remaining.ranges()[0].position);
    r->set_block(ids.block_range(block, file_size()));
    accepted.clear();
    const uint32_t got =
        r->receive(remaining, range.position, data, length, source, accepted);
    taken += got;
    if (got == 0) {
      // Data past the end of the file, or no memory for the block: it is
      // not taken, so it is fetched again rather than looping here.
      remove_receiver(r);
      break;
    }
  }

  if (taken > 0) {
    start_run();
    if (file_info_->is_complete())
      commit();
  }
}

bool data_file_handler::has_source_data() const {
  for (const auto& [name, ranges] : accepted_by_source_) {
    // An entry can stay in the map with no ranges left, for example after discard, so the lengths
    // are tested and not whether the map is empty.
    if (ranges.total_length() > 0)
      return true;
  }
  return false;
}

void data_file_handler::commit() {
  // Before the file exists there is nothing to commit to; the data stays with the transfer, and
  // bind commits later if the download is complete by then.
  if (file_info_->file_exists)
    transfer_->commit();
}

void data_file_handler::flush() {
  if (transfer_)
    transfer_->flush();
}

asyn_io_operation* data_file_handler::create_check_operation() {
  check_operation_ = new_operation(0);
  if (check_operation_)
    check_operation_->kind = 0;
  return check_operation_;
}

void data_file_handler::release() {
  // Receivers go first, then the run is stopped, and only then is its operation released. A second
  // call finds an empty list and a null operation.
  for (data_receiver* r : _data_receiver_list)
    delete r;
  _data_receiver_list.clear();
  bcid_calculator& calc = _cfgdata_info._bcid_calculator;
  calc.stop();
  if (check_operation_) {
    release_operation(check_operation_);
    check_operation_ = nullptr;
    // The completion of the run stopped above reaches nobody now: the
    // calculator must not keep waiting for its owner to clear the run.
    calc.forget_operation();
  }
}

void data_file_handler::on_file_event(int32_t code) {
  if (opening_)
    open_failed_ = true;
  // A full disk is told apart (10003): the owner waits for room rather
  // than trying again at once.
  post(kFileMessage, 2,
       code == static_cast<int32_t>(platform::kErrorDiskFull) ? 10003 : 10004);
}

void data_file_handler::on_ranges_written(const range_queue& written) {
  ranges_by_source& record = _cfgdata_info.written_ranges;
  if (!written.empty()) {
    for (const auto& [name, ranges] : accepted_by_source_) {
      range_queue part;
      ranges.intersection(written, &part);
      // Only the part of a source's credit that has reached the disk enters the record. If a
      // source is credited with bytes 0 to 999 and 0 to 499 were written, 0 to 499 are added and
      // the rest waits for a later write.
      record.ranges_for(name).add_queue(part);
    }
    record.all_ranges.add_queue(written);
  }
  // Written every second or so by the controller's timer, not after each
  // write: at full speed writes complete hundreds of times a second.
  note_cfg_changed();
  // A run still going may yet add block ids to the record, so neither completion nor a flush is
  // announced during it; on_operation_complete takes over from there.
  const bool running = _cfgdata_info._bcid_calculator.is_running();
  if (is_complete()) {
    if (running) {
      completion_waits_for_check_ = true;
      return;
    }
    // The record is saved before the message is posted, so the owner hears of the completion only
    // after the save was attempted.
    save_cfg();
    post(kCompleteMessage, 0, 0);
    return;
  }
  if (flush_pending_) {
    if (running) {
      completion_waits_for_check_ = true;
      return;
    }
    flush_pending_ = false;
    accepted_by_source_.erase_all();
    save_cfg();
    post(kFlushedMessage, 0, 0);
  }
}

void data_file_handler::on_operation_complete(asyn_io_operation* operation) {
  bcid_calculator& calc = _cfgdata_info._bcid_calculator;
  // The calculator has to let go of the finished run first, or the start_run calls below would be
  // refused.
  calc.forget_operation();
  int32_t code = 0;
  uint32_t bytes = 0;
  operation->get_result(&code, &bytes);
  // A reset run has no usable results. Blocks queued since then get a fresh run, and nothing is
  // posted.
  if (code == bcid_calculator::kReset) {
    if (calc.pending_count() > 0)
      start_run();
    return;
  }
  if (code != 0) {
    post(kFileMessage, 0, 10012);
    return;
  }
  auto* results = new block_check_results;
  check_calculated(*results);
  note_cfg_changed();
  // A block whose last bytes came after this run took its last block was
  // queued while the run was ending, and start() refused it then: it gets a
  // run now. The file is complete only once every block has its id (else
  // the content id would be made without that block's).
  start_run();
  if (is_complete() && !calc.is_running()) {
    save_cfg();
    post(kCompleteMessage, 0, 0);
    // The completion message takes the place of the results message here, so the batch has no
    // receiver and must be freed.
    delete results;
    return;
  }
  // From here the batch belongs to the message and must not be touched again, as post may already
  // have deleted it.
  post(kCheckResultsMessage, reinterpret_cast<uintptr_t>(results), 0);
  if (completion_waits_for_check_ && flush_pending_) {
    completion_waits_for_check_ = false;
    flush_pending_ = false;
    accepted_by_source_.erase_all();
    save_cfg();
    post(kFlushedMessage, 0, 0);
  }
}

// Not a plain query: when it returns true it has also erased the per-source credit, so
// has_source_data is false afterwards.
bool data_file_handler::is_complete() {
  if (!cfg_ || !file_info_->size_known)
    return false;
  const uint64_t size = file_size();
  if (_cfgdata_info.written_ranges.all_ranges.total_length() != size)
    return false;
  // Verified blocks are counted at full size, so a short last block may overshoot. For 2500 bytes
  // in blocks of 1000, two verified blocks give 2000 and are not enough, while three give 3000 and
  // pass. The cast keeps the product in 64 bits for large files.
  if (_cfgdata_info.reference.is_required() &&
      static_cast<uint64_t>(verified_blocks_.size()) * block_size() < size)
    return false;
  accepted_by_source_.erase_all();
  return true;
}

// The block counts, source credit, written record, file info and read buffer must all drop the
// ranges together; one that kept them would treat the bytes as present while the others have them
// fetched again.
void data_file_handler::discard(const range_queue& ranges) {
  uncount_ranges(ranges);
  for (auto& [name, mine] : accepted_by_source_)
    mine.remove_queue(ranges);
  _cfgdata_info.written_ranges.remove_everywhere(ranges);
  file_info_->remove_ranges(ranges);
  read_buffer_->withdraw_ranges(ranges);
  note_cfg_changed();
}

void data_file_handler::keep_only_source(const std::string& source) {
  range_queue others, all;
  for (const auto& [name, ranges] : accepted_by_source_) {
    all.add_queue(ranges);
    if (name != source)
      others.add_queue(ranges);
  }
  uncount_ranges(all);
  _cfgdata_info._bcid_calculator.reset();
  // Bytes also credited to another source are given up, as they cannot be pinned on this one. If
  // the kept source has 0 to 999 and another has 500 to 1499, only 0 to 499 remain and 500 to 1499
  // are forgotten.
  range_queue mine = all;
  mine.subtract(others);
  accepted_by_source_.erase_all();
  accepted_by_source_.ranges_for(source) = mine;
  std::vector<uint32_t> completed;
  // Everything was uncounted and the calculator reset above, so blocks lying wholly in the kept
  // bytes must be counted and queued anew to get their ids.
  count_ranges(mine, block_size(), file_size(), completed);
  if (!completed.empty()) {
    _cfgdata_info._bcid_calculator.add_blocks(completed);
    start_run();
  }
  forget_received(others);
  read_buffer_->withdraw_ranges(others);
  _cfgdata_info.written_ranges.keep_only(source);
  note_cfg_changed();
}

void data_file_handler::on_size_known() {
  const uint32_t b = block_size();
  if (b == 0)
    vexal_assert_fail(
        "_cfgdata_info._bcid_calculator.get_bcids().block_size() != 0",
        "vexal_assert", "data_file_handler", 858);
  const uint64_t size = file_size();
  // Only the known size shows where a short last block ends. For 2500 bytes in blocks of 1000 its
  // index is 2; a size that divides evenly has no such block.
  if (size % b != 0) {
    _cfgdata_info._bcid_calculator.add_blocks(
        {static_cast<uint32_t>(size / b)});
    start_run();
  }
  // With a run or credited data outstanding, completion is left to the commit and its callbacks.
  // Otherwise it is announced at once, or, if there is no file yet, remembered for bind to
  // announce.
  if (_cfgdata_info._bcid_calculator.is_running() || has_source_data())
    commit();
  else if (file_info_->file_exists)
    post(kCompleteMessage, 0, 0);
  else
    completion_deferred_ = true;
}

void data_file_handler::withdraw_reference() {
  _cfgdata_info.reference.mark_cleared();
  // Without a reference nothing can be checked any more: a download that
  // required checking would otherwise never count as complete.
  _cfgdata_info.reference.set_required(false);
  if (file_info_->is_complete())
    commit();
}

void data_file_handler::request_flush() {
  if (has_source_data() && file_info_->file_exists) {
    // Set before the commit, because on_ranges_written reads it to know that a flush is to be
    // answered.
    flush_pending_ = true;
    commit();
  } else {
    save_cfg_if_changed(true);
    post(kFlushedMessage, 0, 0);
  }
}

void data_file_handler::save_cfg() {
  cfg_changed_ = false;
  write_cfg(true);
}

void data_file_handler::save_cfg_if_changed(bool durable) {
  if (!cfg_changed_)
    return;
  cfg_changed_ = false;
  write_cfg(durable);
}

void data_file_handler::write_cfg(bool durable) {
  if (!cfg_ || !cfg_->save(_cfgdata_info, durable))
    return;
  // Updated only after a successful save, so it describes the record on disk, which can lag behind
  // written_ranges. It has to be set before the signature files are written, since they follow the
  // saved state.
  saved_written_ = _cfgdata_info.written_ranges.all_ranges;
  // The ".sig" files the saved record backs now.
  write_written_signatures();
}

void data_file_handler::set_origin_status(uint32_t status) {
  _cfgdata_info.origin_status = status;
}

void data_file_handler::set_origin_status(uint32_t status,
                                          const std::string& a,
                                          const std::string& b) {
  _cfgdata_info.origin_status = status;
  // Status 3 and status 2 each have their own pair of addresses; any other status leaves both
  // pairs as they were.
  if (status == 3) {
    _cfgdata_info.origin_url = a;
    _cfgdata_info.referrer_url = b;
  } else if (status == 2) {
    _cfgdata_info.origin_url2 = a;
    _cfgdata_info.referrer_url2 = b;
  }
}

void data_file_handler::compute_gcid(uint8_t* out) {
  // The namespace is spelled out because the member of the same name hides the free function
  // inside the class.
  p2sp::compute_gcid(_cfgdata_info.accepted_bcids, out);
}

}  // namespace p2sp
