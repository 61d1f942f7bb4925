// local_cache_manager: owner of the engine's block cache folder, the sync
// root's ".zembra.cache/l". Downloads without a target path and small files
// land there while they run, and the manager empties it of their leftovers
// when the download queue asks.
//
// What the folder holds (names are the content id as the server gives it):
//   <id>.qd   a running download's data (the download manager's file)
//   <id>.cfg  that download's state file (the download manager's format)
//   <id>      a complete file fetched into the cache
//   <id>.sig  a folder of block signatures, one file per 4 MiB block named
//             by the block's index ("0", "1", ...), each holding the stored
//             form of block_signature.h
// Nothing is read back at start; the next clean-up removes what is left.
//
// Clean-up (clean_cache_folder): every plain file is deleted; a folder whose
// name contains ".sig" is removed with everything in it; any other folder
// stays. A file that cannot be deleted ends the clean-up there (the rest
// waits for the next one); a signature folder that cannot be removed is
// passed over. Symbolic links are removed as links, never followed.
//
// Making the manager arms its repeating 10-second frame timer (id 0), on
// which the caches served to the local network are checked.
//
// Thread-safety: frame thread only, no lock; GetInstance makes the manager on
// first use without one, and Destroy ends it at engine stop.
#pragma once

#include "engine/database/sync_path.h"

namespace engine {

class local_cache_manager {
 public:
  // The process's manager, made on first use.
  static local_cache_manager* GetInstance();
  // Ends the manager (its timer with it); nothing when there is none.
  static void Destroy();

  virtual ~local_cache_manager();

  // Sets the folder to `root` + "/.zembra.cache/l" (one separator between
  // them) and creates it with its parents. A root that is not an absolute
  // path leaves no folder: the path becomes empty and later clean-ups do
  // nothing. A folder that cannot be made is not reported; writes into it
  // fail in their own place.
  virtual void set_root_path(const local_path& root) = 0;
  // The block cache folder; empty before set_root_path.
  virtual local_path get_cache_path() const = 0;
  // Removes the downloads' leftovers (see above).
  virtual void clean_cache_folder() = 0;
};

}  // namespace engine
