/*
 * Turns decoded tree replies, ping replies and update records into plain structs, and gives
 * tree_links default batch and list forms built on its per-item calls. The two reply converters
 * read a const reply and leave it intact, while tree_groups_from consumes the map it is given.
 * Listings and updates both end as tree_group and tree_entry values; a listing entry gets a fixed
 * operation of 1, whereas an update entry takes its operation from the change.
 */
#include "engine/dispatcher/tree_links.h"

#include <utility>

#include "engine/protocol/cmd_plexa_get_tree.h"
#include "engine/protocol/cmd_plexa_ping.h"
#include "engine/update/update_agent.h"

namespace engine {

tree_links::~tree_links() = default;

tree_links::journal_batch::~journal_batch() = default;

std::unique_ptr<tree_links::journal_batch>
tree_links::journal_entries_without_blocks(
    const std::vector<server_path>& paths) {
  // Does one journal lookup per call, so nothing is fetched ahead. It holds plain pointers: the
  // tree_links object and the paths vector must both outlive the batch, and i must be below the
  // vector's size.
  class each_alone final : public journal_batch {
   public:
    each_alone(tree_links* links, const std::vector<server_path>& paths)
        : links_(links), paths_(&paths) {}
    bool entry(size_t i, file_journal_entry* out) override {
      return links_->journal_entry_without_blocks((*paths_)[i], out);
    }

   private:
    tree_links* links_;
    const std::vector<server_path>* paths_;  // the caller's, not copied
  };
  return std::make_unique<each_alone>(this, paths);
}

void tree_links::changed_entries(std::vector<file_journal_entry>* out) {
  // Appends to out without clearing it, so entries already there stay in front.
  for_each_changed_entry(
      [out](const file_journal_entry& e) { out->push_back(e); });
}

tree_reply tree_reply_from(const cmd_plexa_get_tree_resp& reply) {
  tree_reply out;
  out.result = static_cast<uint16_t>(reply.status());
  out.sub_kind = reply.mode;
  out.bases = reply.names;
  for (const tree_directory& d : reply.directories) {
    tree_group g;
    g.namespace_id = static_cast<int64_t>(d.id);
    // The root is written as an empty path: "/" becomes "", while "/a" stays "/a".
    g.path = d.path == u"/" ? std::u16string() : d.path;
    for (const tree_item& i : d.items) {
      tree_entry e;
      e.operation = 1;
      e.is_dir = i.first_flag;
      e.base = i.second_flag;
      e.size = static_cast<int64_t>(i.size);
      e.mtime = i.time;
      e.hash = i.hash;
      e.extra = i.extra;
      e.name = i.name;
      g.entries.push_back(std::move(e));
    }
    // A directory with no items still yields a group, with an empty entry list.
    out.groups.push_back(std::move(g));
  }
  return out;
}

ping_reply ping_reply_from(const cmd_plexa_ping_resp& reply) {
  ping_reply out;
  out.result = reply.status();
  out.address = reply.address;
  out.total_space = static_cast<int64_t>(reply.first_value);
  out.used_space = static_cast<int64_t>(reply.second_value);
  out.email_activated = reply.first_number;
  out.phone_activated = reply.second_number;
  out.membership_changed = reply.third_number;
  for (const ping_state& s : reply.states) {
    ping_namespace n;
    n.id = static_cast<int64_t>(s.first);
    n.version = static_cast<int32_t>(s.second);
    n.kind = s.third;
    n.path = s.text;
    out.namespaces.push_back(std::move(n));
  }
  return out;
}

std::vector<tree_group> tree_groups_from(
    std::map<uint64_t, update_folder_record>&& folders) {
  std::vector<tree_group> out;
  out.reserve(folders.size());
  while (!folders.empty()) {
    // Taking the first node each time yields groups in ascending key order, so keys 7 and 3 come
    // out as 3, then 7. The node owns the record, which is freed when this pass ends.
    auto folder = folders.extract(folders.begin());
    update_folder_record& f = folder.mapped();
    tree_group g;
    g.namespace_id = static_cast<int64_t>(folder.key());
    g.version = static_cast<int32_t>(f.reached_version);
    // Must come before the inner loop, which shrinks entry_map to zero.
    g.entries.reserve(f.entry_map.size());
    // Each change is freed once its entry is made: the listing is held
    // once, not twice, while it is turned over.
    while (!f.entry_map.empty()) {
      auto change = f.entry_map.extract(f.entry_map.begin());
      update_change& c = change.mapped();
      tree_entry e;
      e.operation = c.first_flag;
      e.is_dir = c.second_flag;
      e.base = c.third_flag;
      e.size = static_cast<int64_t>(c.value);
      e.mtime = c.time;
      // The strings can be moved out because the extracted node is destroyed at the end of this
      // pass.
      e.hash = std::move(c.first_text);
      e.extra = std::move(c.second_text);
      e.name = std::move(c.name);
      g.entries.push_back(std::move(e));
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace engine
