// dl_task_params: the request record from which one download task builds
// its storage-service address, its LAN address and its cookie, and the two
// rules the network side shares with the task: where a finished download's
// data lies, and which failures mean "the service has no such file".
//
//   dl_task_params p = build_dl_task_params(*item, host, account);
//   if (dl_data_in_block_cache(p.target_path, p.to_cache, p.file_size)) ...
//
// The query feeds only the LAN address, which goes to other machines on the
// local network: it never carries the session, only the user id.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/database/sync_path.h"

namespace engine {

class dl_file_item_ex;

struct dl_task_params {
  std::string server_url;  // "http://" host "/rest/1.0/file?"
  std::string item_text;   // the path key, 16 raw bytes
  std::string gcid;        // 40 lower-case hexadecimal characters
  uint64_t file_size = 0;
  int64_t nsid = 0;
  server_path relative_path;
  std::map<std::string, std::string> query;
  std::string item_key;
  local_path target_path;  // empty: into the block cache
  bool to_cache = false;
  std::string file_id;
  std::string lan_base_url;
};

// What the task needs of the account.
struct dl_account {
  uint64_t user_id = 0;
  // The account's LAN key from the sign-in: a LAN address a task adds is
  // signed under it (engine/lan/lan_request_key.h); "" signs nothing.
  std::string lan_key;
};

// Below this size a download always goes into the block cache.
inline constexpr uint64_t kDirectDownloadSize = 0x80000;

dl_task_params build_dl_task_params(const dl_file_item_ex& item,
                                    const std::string& download_host,
                                    const dl_account& account,
                                    const std::string& lan_base_url);

// True when the data goes to (and is found in) the block cache file named by
// the gcid; false when it lies in the partial file beside the target.
bool dl_data_in_block_cache(const local_path& target_path,
                            bool to_cache,
                            uint64_t size);

// A finished download whose failure says the file is not available there
// (result 12 with code 1, 3, 5, 6, 8, 9999 or 10015).
bool is_server_unavailable(int result, int code);

}  // namespace engine
