#include "engine/update/update_agent.h"

#include <algorithm>

#include "platform/base/location.h"

namespace engine {

namespace {

constexpr uint32_t kFirstRetryMs = 30000;
constexpr uint32_t kRetryStepMs = 30000;
constexpr uint32_t kLongestRetryMs = 300000;
constexpr uint32_t kPrunePollMs = 2000;
constexpr uint32_t kVersionWindow = 10000;
// The failure kind of a reply with a non-zero code.
constexpr int32_t kServerRefused = 23;

bool abandons(uint16_t code) {
  switch (code) {
    case 10211:
    case 10212:
    case 10223:
    case 10301:
    case 10302:
    case 10303:
    case 10304:
    case 10401:
    case 14104:
    case 14105:
    case 14112:
      return true;
    default:
      return false;
  }
}

// The reply's changes move into the record: a page holds thousands.
update_folder_record record_of(uint64_t id, update_namespace& ns) {
  update_folder_record r;
  r.folder_id = id;
  r.reached_version = ns.first_number;
  r.latest_version = ns.second_number;
  r.flag = ns.flag;
  r.entry_map = std::move(ns.changes);
  return r;
}

// The agent's links while none are set: pages go through the update
// command's handler, no folder is skipped, results and failures go nowhere.
class update_agent_standalone_links final : public update_agent_links {
 public:
  bool send_update(const std::string& login_text,
                   const std::vector<update_request_item>& items) override {
    return send_update_command(login_text, items);
  }
  void cancel_update() override { cancel_update_command(); }
  bool is_update_folder_skipped(uint64_t) override { return false; }
  void apply_update_result(update_agent*,
                           const uint64_t*,
                           const std::vector<std::string>&,
                           update_folder_map&) override {}
  void on_update_failed(int32_t) override {}
};

update_agent_links& standalone() {
  static update_agent_standalone_links links;
  return links;
}

}  // namespace

update_agent_links::~update_agent_links() = default;

bool send_update_command(const std::string& login_text,
                         const std::vector<update_request_item>& items) {
  std::vector<update_position> positions;
  positions.reserve(items.size());
  for (const update_request_item& item : items) {
    update_position p;
    p.first_byte = item.skip;
    p.second_byte = item.flag;
    p.first_number = item.from_version;
    p.second_number = item.to_version;
    p.position = item.folder_id;
    p.text = item.folder_name;
    positions.push_back(std::move(p));
  }
  return cmd_plexa_update_handler::GetInstance()->start(login_text, positions);
}

void cancel_update_command() {
  cmd_plexa_update_handler::GetInstance()->cancel();
}

update_agent::update_agent() {
  Reset();
}

update_agent::~update_agent() {
  StopTimers();
  deletion_thread.Stop();
}

void update_agent::set_links(update_agent_links* links) {
  links_ = links;
}

update_agent_links& update_agent::links() {
  return links_ ? *links_ : standalone();
}

void update_agent::Start(const std::string& login,
                         std::vector<update_request_item> asked) {
  if (running || is_busy())
    return;
  running = true;
  pages = 1;
  items = std::move(asked);
  login_text = login;
  retry_delay_ms = kFirstRetryMs;
  for (update_request_item& item : items) {
    if (item.folder_id == 0 && item.from_version == 0)
      full_listing = true;
    item.to_version = item.from_version + kVersionWindow;
  }
  links().send_update(login_text, items);
}

void update_agent::OnUpdateResult(cmd_plexa_update_resp& reply) {
  if (is_busy())
    return;
  retry_delay_ms = kFirstRetryMs;
  first_value = reply.first_value;
  second_value = reply.second_value;
  texts = reply.texts;
  const bool complete = std::all_of(
      reply.namespaces.begin(), reply.namespaces.end(), [](const auto& kv) {
        return kv.second.first_number == kv.second.second_number;
      });
  if (complete && pages == 1) {
    StopTimers();
    reply.read_changes();
    update_folder_map single;
    for (auto& [id, ns] : reply.namespaces)
      if (!links().is_update_folder_skipped(id))
        single.emplace(id, record_of(id, ns));
    links().apply_update_result(this, &second_value, texts, single);
    Reset();
    return;
  }
  // The next page is asked for first: its range follows from this page's
  // reached versions alone, so the cloud pages while this one's changes are
  // read and merged. Its answer comes to this thread after this page's
  // merge, so the pages are still merged in order.
  if (!complete)
    ask_next_page(reply.namespaces);
  reply.read_changes();
  std::map<uint64_t, update_namespace> page = std::move(reply.namespaces);
  const uint64_t page_changes = reply.total_changes;
  for (auto& [id, ns] : page) {
    if (links().is_update_folder_skipped(id))
      continue;
    auto found = folders.find(id);
    if (found == folders.end()) {
      folders.emplace(id, record_of(id, ns));
      continue;
    }
    update_folder_record& r = found->second;
    r.folder_id = id;
    r.reached_version = ns.first_number;
    r.latest_version = ns.second_number;
    r.flag = ns.flag;
    // The page's entries move over whole (no copy of each name and its
    // texts); a name an earlier page listed takes the later page's entry.
    r.entry_map.merge(ns.changes);
    for (auto& [name, entry] : ns.changes)
      r.entry_map[name] = std::move(entry);
  }
  ++pages;
  entries_received += page_changes;
  if (complete) {
    StopTimers();
    if (full_listing) {
      busy.store(true, std::memory_order_release);
      prune_poll_timer.start(FROM_HERE_NAMED("update_agent::OnUpdateResult"),
                             kPrunePollMs, [this] { OnPrunePoll(); });
      platform::message_loop* loop = platform::message_loop::current();
      pass_end_runner_ = loop ? loop->task_runner() : nullptr;
      deletion_thread.Start();
      return;
    }
    hand_over();
  }
}

void update_agent::ask_next_page(
    const std::map<uint64_t, update_namespace>& page) {
  for (update_request_item& item : items) {
    auto found = page.find(item.folder_id);
    if (found == page.end())
      continue;  // asked again with its previous range
    item.from_version = found->second.first_number;
    item.to_version = item.from_version + kVersionWindow;
  }
  links().send_update(login_text, items);
}

void update_agent::OnUpdateFailed(int32_t kind, cmd_plexa_update_resp* reply) {
  if (is_busy())
    return;
  if (kind == kServerRefused && reply && abandons(reply->status())) {
    const int32_t code = reply->status();
    StopTimers();
    Reset();
    links().on_update_failed(code);
    return;
  }
  retry_timer.start(FROM_HERE_NAMED("update_agent::OnUpdateFailed"),
                    retry_delay_ms, [this] { OnRetryTimer(); });
}

void update_agent::OnRetryTimer() {
  retry_delay_ms = std::min(retry_delay_ms + kRetryStepMs, kLongestRetryMs);
  links().send_update(login_text, items);
}

void update_agent::OnPrunePoll() {
  if (is_busy())
    return;
  StopTimers();
  hand_over();
}

void update_agent::end_pass() {
  // Copied before `busy` clears: from then on the sync thread may start
  // another pass, which sets the runner again.
  const std::shared_ptr<platform::task_runner> runner = pass_end_runner_;
  std::weak_ptr<update_agent*> alive = alive_;
  clear_busy();
  if (!runner)
    return;
  runner->post_task(FROM_HERE_NAMED("update_agent::end_pass"), [alive] {
    const std::shared_ptr<update_agent*> agent = alive.lock();
    // Only while the agent still waits for this pass: a stop in between
    // stopped the poll, and with it what the pass's end may hand over.
    if (agent && (*agent)->prune_poll_timer.is_running())
      (*agent)->OnPrunePoll();
  });
}

void update_agent::hand_over() {
  links().apply_update_result(this, &second_value, texts, folders);
  Reset();
}

void update_agent::StopTimers() {
  prune_poll_timer.stop();
  retry_timer.stop();
}

void update_agent::Reset() {
  full_listing = false;
  pass_end_runner_.reset();
  busy.store(false, std::memory_order_release);
  first_value = 0;
  second_value = 0;
  texts.clear();
  items.clear();
  login_text.clear();
  pages = 0;
  running = false;
  entries_received = 0;
  folders = update_folder_map();
}

void update_agent::Stop() {
  deletion_thread.Stop();
  StopTimers();
  links().cancel_update();
  Reset();
}

void update_agent::on_update_success(cmd_plexa_update_resp& reply) {
  OnUpdateResult(reply);
}

void update_agent::on_update_failed(int32_t code,
                                    cmd_plexa_update_resp* reply) {
  OnUpdateFailed(code, reply);
}

}  // namespace engine
