// The sync-server commands' reply decoders (engine/protocol/cmd_plexa_*.h) on
// reply bodies as the server, or anything between it and the engine, may
// send them. The first input byte chooses the reply class; the rest is the
// body, sent in a plain frame of that class's number.
//
// Any body either decodes or throws one of the decoders' exceptions, no
// name or path a decoded tree, update or ping reply keeps can leave the sync
// folder, and an update reply keeps one change per path of a namespace.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/dll_factory/BaseComFactory.h"
#include "engine/protocol/cmd_plexa_authcode.h"
#include "engine/protocol/cmd_plexa_commit.h"
#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_login_by_token.h"
#include "engine/protocol/cmd_plexa_merge_account.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/protocol/cmd_plexa_update.h"
#include "engine/protocol/cmd_plexa_usb_import.h"
#include "fuzz/fuzz_input.h"
#include "platform/text/utf.h"

using namespace engine;

namespace {

std::unique_ptr<ssr_reply> make_reply(uint8_t choice) {
  switch (choice % 11) {
    case 0: return std::make_unique<cmd_plexa_login_by_token_resp>();
    case 1: return std::make_unique<cmd_plexa_active_site_resp>();
    case 2: return std::make_unique<cmd_plexa_get_tree_resp>();
    case 3: return std::make_unique<cmd_plexa_commit_resp>();
    case 4: return std::make_unique<cmd_plexa_ping_resp>();
    case 5: return std::make_unique<cmd_plexa_update_resp>();
    case 6: return std::make_unique<cmd_plexa_usb_import_resp>();
    case 7: return std::make_unique<cmd_plexa_set_cfg_info_resp>();
    case 8: return std::make_unique<cmd_plexa_merge_account_resp>();
    case 9: return std::make_unique<cmd_plexa_adjust_merge_account_resp>();
    default: return std::make_unique<cmd_plexa_authcode_resp>();
  }
}

void put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i)
    s.push_back(static_cast<char>(v >> (8 * i)));
}

bool safe(const std::u16string& path) {
  return valid_server_path(platform::utf16_to_utf8(path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    dll_factory::peer_id_text_set("PEERID0123456789");
    return true;
  }();
  (void)ready;
  fuzz_input in(data, size);
  std::unique_ptr<ssr_reply> reply = make_reply(in.byte());
  const std::string body = in.rest();
  std::string frame = "\x76";
  frame.push_back(static_cast<char>(reply->number()));
  frame.append(32, '\0');
  frame.push_back('\0');  // flags
  put32(frame, static_cast<uint32_t>(body.size()));
  frame += body;
  std::unique_ptr<char[]> exact(new char[frame.size() + 1]);
  frame.copy(exact.get(), frame.size());
  try {
    reply->decode(exact.get(), static_cast<uint32_t>(frame.size()));
  } catch (const std::exception&) {
    return 0;
  }
  if (auto* tree = dynamic_cast<cmd_plexa_get_tree_resp*>(reply.get())) {
    for (const tree_directory& d : tree->directories) {
      FUZZ_CHECK(d.path.empty() || safe(d.path));
      for (const tree_item& i : d.items)
        FUZZ_CHECK(safe(i.name));
    }
  } else if (auto* update = dynamic_cast<cmd_plexa_update_resp*>(reply.get())) {
    // The decode checked every change: reading them cannot fail.
    update->read_changes();
    for (const auto& [key, ns] : update->namespaces) {
      for (const auto& [folded, change] : ns.changes) {
        FUZZ_CHECK(safe(change.name));
        // One entry per path: "a" and "/a" are one, and so are names that
        // differ in letter case only.
        const std::u16string path =
            change.name.front() == u'/' ? change.name : u"/" + change.name;
        FUZZ_CHECK(folded == engine::fold_change_name(path));
      }
    }
  } else if (auto* ping = dynamic_cast<cmd_plexa_ping_resp*>(reply.get())) {
    for (const ping_state& s : ping->states)
      FUZZ_CHECK(safe(s.text));
  }
  return 0;
}
