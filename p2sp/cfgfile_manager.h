// The ".cfg" resume file of a download: everything needed to continue it
// after the program or the task stopped.
//
// Layout: a 32-bit little-endian length N, then N bytes of one bencoded
// dictionary (p2sp/CBEncodeData.h builds and parses it); bytes after the
// dictionary are not read. Members, in the dictionary's byte order of keys:
//
//   "bl"   the known block ids, a block-record map (absent when none):
//          state 2 for an accepted block, 0 for one computed and not yet
//          checked
//   "bs"   4194304, the block size (read and ignored)
//   "fz"   the file size (0 while unknown)
//   "gid"  the content id: 20 bytes, or empty while unknown
//   "name" "qd", a marker (read and ignored)
//   "re"   the ranges written to the data file (a range list)
//   "un"   the ranges still missing: [0, size) minus "re"
//   "ve"   1, the format version
//
// Reading (read_cfg_file) answers 0, or
//   10005  "ve" is an integer other than 1: a format this reader does not
//          know
//   10007  the file cannot be opened, its text is not a dictionary, "ve" is
//          missing or not an integer, or a member it relies on is damaged: no
//          "un", a range or block stored below its addend, an id not 20 bytes
//   10009  the file ends before its length field or its dictionary does, or
//          its length field exceeds the file's length plus 1024
// and writing (write_cfg_file) answers 0, or 10024 when no file can be
// opened for it, or 10023 when it cannot be written whole.
//
// A save writes a temporary file beside the ".cfg" and renames it over the
// old one, so a reader or a crash of the process sees either the last good
// file or the new one, never a part; a failed save leaves the last good file
// as it was. A durable save flushes the temporary file to disk before the
// rename; the saves made while a download runs are not durable: after a
// power loss the file may be empty or cut, which the reader refuses (10007,
// 10009), and the download starts afresh rather than from a wrong record.
// A load changes the record only when the whole file read well: a damaged
// file is never taken for "everything written".
//
// Thread-safety: a manager has no state beyond its path; one thread uses a
// manager and its record at a time. The data file's handler saves on the
// frame thread while a query may load the same file through another manager
// on another thread: it sees the old file or the new one.
#pragma once

#include <cstdint>
#include <string>

#include "p2sp/CBEncodeData.h"
#include "p2sp/cfgdata_info.h"

namespace p2sp {

constexpr int32_t kCfgVersionRefused = 10005;
constexpr int32_t kCfgDamaged = 10007;
constexpr int32_t kCfgStreamFailed = 10009;
constexpr int32_t kCfgWriteFailed = 10023;
constexpr int32_t kCfgCannotOpen = 10024;

// Reads the file at `path`. The outputs are changed only on success: the
// content id and size (missing members read as empty and 0), the blocks
// added to `blocks` and the missing ranges to `undownloaded`. Both pointers
// must be given.
int32_t read_cfg_file(std::string& gcid,
                      const std::u16string& path,
                      uint64_t& file_size,
                      data_blocks* blocks,
                      range_queue* undownloaded);
// The same over the file's bytes (for tests and fuzzing).
int32_t read_cfg_bytes(const std::string& bytes,
                       std::string& gcid,
                       uint64_t& file_size,
                       data_blocks* blocks,
                       range_queue* undownloaded);

// Writes the file at `path` (replacing it whole, see above).
int32_t write_cfg_file(const std::string& gcid,
                       const std::u16string& path,
                       uint64_t file_size,
                       const data_blocks& blocks,
                       const range_queue& undownloaded,
                       const range_queue& written,
                       bool durable = true);
// The file's bytes as write_cfg_file writes them; 0 or 10023.
int32_t encode_cfg(const std::string& gcid,
                   uint64_t file_size,
                   const data_blocks& blocks,
                   const range_queue& undownloaded,
                   const range_queue& written,
                   std::string* bytes);

class cfgfile_manager {
 public:
  explicit cfgfile_manager(const std::u16string& path) : path_(path) {}
  virtual ~cfgfile_manager() = default;

  const std::u16string& path() const { return path_; }

  // Fills the record from the file: its content id and size, the written
  // ranges ([0, size) minus the missing ones, credited also to the source
  // of the record's origin text when it has one), and the known block ids
  // into the calculator's list. Sets the block sizes of both id lists to
  // 4194304 in any case. The reader's result; the record's file data is
  // left as it was unless it is 0.
  int32_t load(cfgdata_info& record);
  // Writes the record: true when the file now holds it. `durable`: see
  // above.
  bool save(const cfgdata_info& record, bool durable = true);

 private:
  std::u16string path_;
};

}  // namespace p2sp
