// The replies the network command object hands the client with its events:
// the shared-folder list, the invitation result and the search hits, as the
// web requests decoded them (the captcha pictures travel in the interface's
// own captcha_reply).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/web/web_commands.h"
#include "engine/web/web_links.h"

struct shared_folder_list {
  std::vector<engine::shared_folder_info> folders;
};

struct share_invite_result {
  uint64_t nsid = 0;
  std::map<std::string, int32_t> user_status;
};

struct search_result_list {
  std::vector<engine::search_result_item> items;
};
