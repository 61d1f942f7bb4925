// cfgdata_info: one download's state, as its ".cfg" resume file keeps it and
// its data file block handler works on it: the content id and size, which
// ranges reached the data file and from which source, the block ids the
// source supplied, accepted and computed, and the block signatures still to
// be written.
//
// The data file manager owns the record of an open download; a query of a
// download that is not open makes a record of its own. The ".cfg" file
// stores the content id, the size, the written ranges and the block ids
// (cfgfile_manager.h); the rest lives only while the download is open.
//
// Thread-safety: one owner at a time (the frame thread for an open
// download).
#pragma once

#include <cstdint>
#include <string>

#include "p2sp/bcid_calculator.h"
#include "p2sp/bcids_info.h"
#include "p2sp/data_receiver.h"
#include "p2sp/source_ranges.h"

namespace p2sp {

struct cfgdata_info {
  cfgdata_info() { _bcid_calculator.set_signatures(&signatures); }
  cfgdata_info(const cfgdata_info&) = delete;
  cfgdata_info& operator=(const cfgdata_info&) = delete;

  // Kept for the data file manager; the data side does not read them.
  std::u16string suggested_name;
  bool name_flag = false;
  std::u16string target_name;
  std::u16string note_name;

  // The data file.
  std::u16string data_file_path;  // set when the handler binds the file
  std::u16string second_path;
  uint64_t file_size = 0;  // 0 while unknown
  bool loaded = true;
  bool has_data = false;  // a load found a size
  bool further_flag = false;

  hub_statistic statistic;

  // Where the download came from: status 0 while not described, else 1, 2
  // or 3 with two texts each for 2 and 3. The first text of status 3 names
  // the source a load credits the restored ranges to.
  uint32_t origin_status = 0;
  std::string origin_url;     // status 3, first text
  std::string referrer_url;   // status 3, second text
  std::string origin_url2;    // status 2, first text
  std::string referrer_url2;  // status 2, second text

  // The ranges written to the data file, per source and in all.
  ranges_by_source written_ranges;
  // The ids the source supplied, which blocks must match.
  reference_bcids reference;
  // The ids of the blocks accepted (block size set by the handler).
  bcids_info accepted_bcids;
  // Computes the ids of finished blocks; its list holds the ids computed
  // and not yet checked.
  bcid_calculator _bcid_calculator;
  // The content id: 20 bytes, or empty while unknown.
  std::string gcid;
  // Signatures of computed blocks whose ".sig" file is not written yet.
  block_signature_map signatures;
};

}  // namespace p2sp
