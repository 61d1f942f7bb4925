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
// Nothing is read back at start but by a download continued from its
// ".cfg"; at the sync's start the download queue removes what no pending
// download names (remove_block_cache_leftovers), and the next clean-up
// removes what is left.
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
// Served caches. open_cache makes sure a served cache (local_cache) is
// registered with the cache_manager under a content id before the LAN block
// server reads from it: an existing one is reused; otherwise the hit finder
// (the LAN search cache: content ids this machine found for another
// machine's search) gives the local file, its size and its block list. No
// finder, no hit, an empty path or size 0: 10030, nothing made. The check
// closes and deletes every served cache that is no longer in use (no reader,
// or no read for more than 60 s); Destroy closes and deletes all of them and
// ends the cache_manager.
//
// Thread-safety: frame thread only, no lock; GetInstance makes the manager on
// first use without one, and Destroy ends it at engine stop.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/database/sync_path.h"
#include "engine/lan/served_file.h"
#include "engine/upload/block_base.h"

namespace engine {

// A local file that holds a content id, as the LAN search cache knows it.
struct served_file_hit {
  std::u16string path;  // full path
  uint64_t size = 0;
  std::vector<block_base> blocks;  // may be empty: chunk requests then fail
};

class served_file_finder {
 public:
  virtual ~served_file_finder() = default;
  virtual bool find_hit(const std::string& content_id,
                        served_file_hit* hit) = 0;
};

// The block cache folder of the sync root `root`: root + "/.zembra.cache/l"
// (one separator between them); empty when `root` is not absolute.
local_path block_cache_folder_of(const local_path& root);

// The clean-up of the block cache folder `folder` (see above), keeping the
// entries of the content ids in `keep`: an entry's content id is its name
// up to its first '.' ("<id>", "<id>.qd", "<id>.cfg", "<id>.sig"). Nothing
// is made; a missing folder is nothing to do.
void remove_block_cache_leftovers(const local_path& folder,
                                  const std::set<std::string>& keep);
// Whether the block cache folder `folder` holds anything that clean-up may
// remove (a file, or a folder whose name contains ".sig"); false for a
// missing folder. Lets the start skip working out what to keep when there
// is nothing to remove.
bool block_cache_holds_leftovers(const local_path& folder);

// Removes from `folder` the part files of small downloads ("<id>.part" and
// six letters or digits, the name mkostemp gave it; the id hexadecimal): a
// part file is never continued, a new download of the same content makes a
// new one, so one that a stop or a kill left is of no use. Called before any
// download of this run has started; answers how many went.
size_t remove_download_parts(const local_path& folder);

class local_cache_manager {
 public:
  static constexpr int kUnknownContent = 10030;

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

  // 0 when a served cache for `content_id` is registered on return, else
  // kUnknownContent. The user id is not kept.
  virtual int open_cache(const std::string& content_id,
                         int64_t nsid,
                         int64_t user_id) = 0;
  // The finder is not owned (null: none, every new content id is unknown).
  virtual void set_hit_finder(served_file_finder* finder) = 0;
  // How new served caches read their file (null: plain_served_file).
  virtual void set_file_factory(const served_file_factory& make_file) = 0;
  // The 10-second check of the served caches (the timer calls it).
  virtual void check_served_caches() = 0;
};

}  // namespace engine
