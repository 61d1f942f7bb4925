// The block side of data_file_handler: block fill counts, the check of
// computed block ids against the reference, blocks handed over whole by
// block receivers, the origin's stability and the ".sig" files.
//
// Block fill. Every block has a (present, length) pair: the bytes of it the
// direct writer accepted, and its length (B, or S − n × B for the file's last
// block once the size S is known). Counting a range adds to the blocks it
// touches; a block whose present count reaches its length is reported
// complete, and reported again when counted again, so the caller queues it
// for its id. Uncounting takes bytes away (never below 0) and a block it
// touches is no longer verified.
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/base/heap.h"
#include "common/base/vexal_assert.h"
#include "common/dll_factory/setting.h"
#include "p2sp/data_file_handler.h"
#include "p2sp/task_file_info.h"
#include "platform/alloc/blockheap.h"
#include "platform/error/win32_error.h"
#include "platform/fs/file_system.h"
#include "platform/text/utf.h"

namespace p2sp {

void data_file_handler::count_ranges(const range_queue& ranges,
                                     uint32_t b,
                                     uint64_t s,
                                     std::vector<uint32_t>& completed) {
  if (b == 0)
    vexal_assert_fail("block_size != 0", "vexal_assert", "data_file_handler",
                      915);
  for (const byte_range& r : ranges.ranges()) {
    if (r.length == 0)
      continue;
    const uint64_t end = r.end();
    const uint32_t first = static_cast<uint32_t>(r.position / b);
    const uint32_t last = static_cast<uint32_t>((end - 1) / b);
    if (block_fill_.size() < static_cast<size_t>(last) + 1) {
      block_fill_.resize(static_cast<size_t>(last) + 1, fill{0, b});
      if (s != 0 && (s + b - 1) / b == static_cast<uint64_t>(last) + 1)
        block_fill_[last].length =
            static_cast<uint32_t>(s - static_cast<uint64_t>(last) * b);
    }
    auto top_up = [&](uint32_t block, uint64_t bytes) {
      fill& f = block_fill_[block];
      const uint64_t present = f.present + bytes;
      f.present =
          static_cast<uint32_t>(std::min<uint64_t>(present, UINT32_MAX));
      if (f.present >= f.length) {
        f.present = f.length;
        completed.push_back(block);
      }
    };
    if (first == last) {
      top_up(first, r.length);
      continue;
    }
    top_up(first, static_cast<uint64_t>(first + 1) * b - r.position);
    for (uint32_t n = first + 1; n < last; ++n) {
      block_fill_[n].present = b;
      completed.push_back(n);
    }
    top_up(last, end - static_cast<uint64_t>(last) * b);
  }
}

void data_file_handler::uncount_ranges(const range_queue& ranges) {
  const uint32_t b = block_size();
  if (b == 0)
    vexal_assert_fail("block_size != 0", "vexal_assert", "data_file_handler",
                      1014);
  const uint64_t s = file_size();
  auto take = [&](uint32_t block, uint64_t bytes) {
    if (block >= block_fill_.size())
      return;  // never counted: nothing to take
    fill& f = block_fill_[block];
    f.present =
        bytes >= f.present ? 0 : f.present - static_cast<uint32_t>(bytes);
  };
  for (const byte_range& r : ranges.ranges()) {
    if (r.length == 0)
      continue;
    const uint64_t end = r.end();
    const uint32_t first = static_cast<uint32_t>(r.position / b);
    const uint32_t last = static_cast<uint32_t>((end - 1) / b);
    if (first == last) {
      take(first, r.length);
      // Block 0 takes the file's length once it is known (a file shorter
      // than a block); while it is unknown the block keeps its own.
      if (first == 0 && s != 0 && s < UINT32_MAX && !block_fill_.empty() &&
          s < block_fill_[0].length)
        block_fill_[0].length = static_cast<uint32_t>(s);
    } else {
      take(first, static_cast<uint64_t>(first + 1) * b - r.position);
      for (uint32_t n = first + 1; n < last && n < block_fill_.size(); ++n)
        block_fill_[n].present = 0;
      take(last, end - static_cast<uint64_t>(last) * b);
    }
    for (uint64_t n = first; n <= last; ++n)
      unverify(static_cast<uint32_t>(n));
  }
}

void data_file_handler::verify(uint32_t block) {
  verified_blocks_.insert(block);
  verified_ranges_.add_range(
      _cfgdata_info.accepted_bcids.block_range(block, file_size()));
}

void data_file_handler::unverify(uint32_t block) {
  if (verified_blocks_.erase(block) == 0)
    return;
  verified_ranges_.remove_range(
      _cfgdata_info.accepted_bcids.block_range(block, file_size()));
}

void data_file_handler::check_calculated(block_check_results& results) {
  reference_bcids& reference = _cfgdata_info.reference;
  bcids_info& calculated = _cfgdata_info._bcid_calculator.get_bcids();
  bcids_info& accepted = _cfgdata_info.accepted_bcids;
  if (!reference.is_cleared() && reference.has_bcids()) {
    bcids_info failing, matching;
    reference.compare(calculated, &failing, &matching);
    for (const bcid_entry& e : matching.entries()) {
      results.emplace_back(e.block, true);
      accepted.set_bcid(e.block, e.bcid);
      // A full disk ends the accepting here: the block is not verified, and
      // the matching blocks after it are neither accepted nor reported.
      if (!write_signature(e.block))
        break;
      verify(e.block);
    }
    for (const bcid_entry& e : failing.entries()) {
      const byte_range range = accepted.block_range(e.block, file_size());
      std::vector<std::string> sources;
      for (const auto& [name, ranges] : accepted_by_source_) {
        if (ranges.intersects(range))
          sources.push_back(name);
      }
      results.emplace_back(e.block, false, std::move(sources));
    }
    calculated.clear();
  } else if (!reference.is_required()) {
    for (const bcid_entry& e : calculated.entries()) {
      accepted.set_bcid(e.block, e.bcid);
      verify(e.block);
    }
  }
}

void data_file_handler::on_block_complete(const uint8_t* data,
                                          const byte_range& range,
                                          const std::string& source) {
  // The block's id by the one rule every block id follows, so that it can
  // match the reference and join the content id like any other.
  const std::string bcid =
      compute_bcid(data, static_cast<size_t>(range.length), nullptr);
  const auto* id = reinterpret_cast<const uint8_t*>(bcid.data());
  bcids_info& accepted = _cfgdata_info.accepted_bcids;
  const uint32_t block = accepted.block_index(range.position);

  if (!origin_name_.empty() && origin_name_ == source) {
    auto it = origin_bcids_.find(block);
    if (it == origin_bcids_.end()) {
      origin_bcids_.emplace(block, bcid);
    } else {
      const int32_t fallback = it->second == bcid ? 2 : -1;
      dll_factory::setting* s = dll_factory::setting::GetInstance();
      const int32_t value = s ? static_cast<int32_t>(s->GetNumber(
                                    "orig_status", "origin_stable_status",
                                    static_cast<uint32_t>(fallback)))
                              : fallback;
      post(kOriginStabilityMessage, static_cast<uintptr_t>(value), 0);
    }
  }

  bcids_info one(block_size());
  one.set_bcid(block, id);
  reference_bcids& reference = _cfgdata_info.reference;
  const bool usable = !reference.is_cleared() && reference.has_bcids();
  bool passed = false;
  if (usable) {
    bcids_info failing, matching;
    reference.compare(one, &failing, &matching);
    passed = !matching.empty();
  }
  auto* results = new block_check_results;
  if (usable && !passed) {
    results->emplace_back(block, false, std::vector<std::string>{source});
    // Not written: the block is fetched again.
    file_info_->remove_range(range);
    post(kCheckResultsMessage, reinterpret_cast<uintptr_t>(results), 0);
    return;
  }
  transfer_->write(data, range);
  std::vector<uint32_t> completed;  // known already: not queued
  count_ranges(range_queue(range), block_size(), file_size(), completed);
  credit_source(source, range_queue(range));
  if (usable || !reference.is_required()) {
    accepted.set_bcid(block, id);
    verify(block);
    results->emplace_back(block, true);
  } else {
    // A reference is required and none is there yet: the block is kept as
    // computed and is checked once the reference comes.
    _cfgdata_info._bcid_calculator.get_bcids().set_bcid(block, id);
  }
  post(kCheckResultsMessage, reinterpret_cast<uintptr_t>(results), 0);
}

std::string data_file_handler::signature_folder() const {
  const std::u16string full = file_info_->get_full_path();
  if (!full.empty())
    return platform::utf16_to_utf8(full) + ".sig";
  const std::string path =
      platform::utf16_to_utf8(_cfgdata_info.data_file_path);
  if (path.empty())
    return std::string();
  const size_t slash = path.find_last_of('/');
  const std::string last =
      slash == std::string::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..")
    return std::string();
  const size_t dot = last.find_last_of('.');
  if (dot == std::string::npos)
    return path + ".sig";
  return path.substr(0, path.size() - (last.size() - dot)) + ".sig";
}

bool data_file_handler::write_signature(uint32_t block) {
  const std::string folder = signature_folder();
  if (folder.empty())
    return true;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec))
    return true;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  auto it = _cfgdata_info.signatures.find(block);
  if (it == _cfgdata_info.signatures.end())
    return true;
  // A block's ".sig" says its bytes are in the data file: the bytes may
  // still be on their way there (the check reads them from the write
  // cache), and a stop or a crash before they land must not leave a ".sig"
  // the ".cfg" does not back. It is written once a saved ".cfg" lists them
  // as written.
  if (!saved_written_.covers(
          _cfgdata_info.accepted_bcids.block_range(block, file_size())))
    return true;
  platform::file_system& fs = platform::current_file_system();
  const std::string path = folder + "/" + std::to_string(block);
  platform::file_stat st;
  if (fs.stat(path, &st) == 0)
    fs.remove_file(path);
  // The stored form came from the block hasher.
  uint32_t error = 0;
  if (!it->second.empty())
    error = fs.create_new_file(path, it->second);
  if (error == platform::kErrorDiskFull) {
    post(kFileMessage, 1, 112);
    return false;
  }
  _cfgdata_info.signatures.erase(it);
  return true;
}

void data_file_handler::write_written_signatures() {
  std::vector<uint32_t> waiting;
  for (const auto& [block, signature] : _cfgdata_info.signatures) {
    if (verified_blocks_.count(block) != 0)
      waiting.push_back(block);
  }
  for (uint32_t block : waiting) {
    if (!write_signature(block))
      return;
  }
}

}  // namespace p2sp
