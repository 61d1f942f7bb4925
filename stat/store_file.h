// The statistics store file: the records still unconfirmed when a process
// stops (or that did not fit among the batches held in memory), kept for the
// next start of the same program.
//
// The file is "<program name>.st.dat" (the running program's file name
// without its last extension) in the host's user-data folder, mode 0600,
// always replaced as a whole (temporary file, then rename). It holds one
// JSON object per line, one line per record:
//
//   {"userid":"100001","event":"E1001","properties":"{...}","time":1700000000000}
//
// so any text survives, line breaks and non-ASCII included (a byte sequence
// that is not UTF-8 is kept with U+FFFD in its place). A line that does not
// read as such an object is skipped; the others are taken in file order.
//
// Thread-safety: the functions hold no state; the caller serialises use of
// one file.
#pragma once

#include <string>

#include "stat/stat_record.h"

namespace stat_service {

// "<folder><program name>.st.dat"; `folder` ends with a separator (an empty
// folder gives a path relative to the working folder).
std::string store_file_path(const std::string& folder,
                            const std::string& program_path);

// The lines of `batch`, each ending in a line feed.
std::string store_lines(const stat_batch& batch);
// The records of a store text; lines that are not records are skipped and
// counted in *skipped when it is given.
stat_batch parse_store_lines(const std::string& text, size_t* skipped);

// Appends `batch` to the file at `path` (made when absent); nothing happens
// for an empty batch. False when the file could not be written; it is then
// as it was.
bool append_to_store_file(const std::string& path, const stat_batch& batch);

// Reads the records of the file at `path` and deletes it. An absent file
// gives no record; a file that cannot be read is left in place (false).
bool take_store_file(const std::string& path, stat_batch* out);

}  // namespace stat_service
