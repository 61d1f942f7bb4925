// The replies the network command object hands the client with its events
// whose layout is the engine's own: the search hits, as the web requests
// decoded them (the shared-folder list, the invitation result and the
// captcha pictures travel in the interface's own records).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/web/web_commands.h"
#include "engine/web/web_links.h"

struct search_result_list {
  std::vector<engine::search_result_item> items;
};
