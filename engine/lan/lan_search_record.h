// One LAN search and the answers to it, as the LAN manager hands them to the
// searcher.
//
// A search that got answers yields one record per answering address, each
// with status 0, that address and that machine's block server port. A search
// without answers, or one that failed, yields exactly one record keyed by
// the empty string: the request itself with status 1 (nobody has it) or 2
// (the search could not be made).
//
// Thread-safety: values; one owner at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace engine {

struct lan_search_record;

// Peer address text -> answer.
using lan_search_results = std::map<std::string, lan_search_record>;

// Run once per search with its results, on the engine's network thread; the
// callee owns the list.
using lan_search_done =
    std::function<void(std::unique_ptr<lan_search_results>)>;

struct lan_search_record {
  enum : uint16_t { found = 0, not_found = 1, failed = 2 };

  std::string content_id;
  uint64_t nsid = 0;
  std::string peer_address;  // dotted IPv4; empty in the request itself
  uint16_t peer_port = 0;    // the answering machine's block server port
  uint16_t status = not_found;
  uint32_t start_tick = 0;
  uint32_t timeout = 0;  // milliseconds
  lan_search_done callback;
};

}  // namespace engine
