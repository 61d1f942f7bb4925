// Temporary copies of imported files (from cameras and removable drives) are
// kept in the sync folder's import cache, ".zembra.cache/.ipt", and uploaded
// from there; once the upload is committed the copy goes.
//
// remove_import_copy deletes `stored_path` only when its canonical form (links
// and "." / ".." resolved) lies inside the canonical import cache of the
// current sync folder: a stored path is data from a database, and a name that
// merely contains ".ipt" must never make the engine delete a user's file. The
// delete is tried twice; false when the path is not an import copy or both
// tries failed.
//
// Thread-safety: any thread; reads the process-wide sync folder.
#pragma once

#include <string>

namespace engine {

// The import cache of the current sync folder; empty while none is set.
std::string import_cache_folder();

bool remove_import_copy(const std::string& stored_path);

}  // namespace engine
