/*
 * Runs this machine's LAN searches and answers those of others. search() files a record under its
 * content id and multicasts a command; on_recv() collects the answers by sender, and a timer
 * delivers them once the search's timeout has passed. In the other direction a received search is
 * posted to the sync thread, where on_search() looks the file up, reports the outcome through the
 * links and replies to the sender. The pending and answer tables are shared between threads under
 * lock_, and results are handed to the links only after it is released. Until start() succeeds,
 * searches fail at once and datagrams are ignored.
 */
#include "engine/lan/lan_sync_manager.h"

#include <cassert>
#include <exception>
#include <utility>
#include <vector>

#include "common/com_utility/setting_view.h"
#include "engine/core/engine_singleton.h"
#include "engine/lan/lan_setting_reader.h"
#include "engine/lan/lan_sync_cmd.h"
#include "engine/lan/lan_sync_links.h"
#include "engine/lan/lan_sync_search_cache.h"
#include "platform/time/tick.h"

namespace engine {

namespace {

// Received searches waiting for the sync thread; the count goes down when
// the posted work runs or is dropped unrun.
class queued_search_slot {
 public:
  // The constructor does not raise the count: the caller must already have added one, which the
  // destructor gives back.
  explicit queued_search_slot(std::atomic<uint32_t>* count) : count_(count) {}
  ~queued_search_slot() { count_->fetch_sub(1); }

 private:
  std::atomic<uint32_t>* const count_;
};

}  // namespace

lan_sync_manager* lan_sync_manager::GetInstance() {
  // The links outlive the manager: its destructor still delivers the
  // searches that stop() ends.
  static lan_sync_engine_links links;
  // The subclass only supplies a constructor without arguments, so that the singleton holder can
  // build the manager with the engine's links.
  struct engine_manager : lan_sync_manager {
    engine_manager() : lan_sync_manager(&links) {}
  };
  return engine_singleton<engine_manager>::get();
}

lan_sync_manager::lan_sync_manager(lan_sync_links* links)
    : links_(links), transmitter_(this) {
  assert(links_);
}

// stop() runs while the tables and the links still exist; it ends the channel's thread, which
// calls back into this object, and delivers what is pending.
lan_sync_manager::~lan_sync_manager() {
  stop();
  check_timer_.stop();
}

frame_client::udp_start_settings lan_sync_manager::read_multicast_settings() {
  frame_client::udp_start_settings s;
  s.peer_address = lan_setting_reader::get_string(
      setting_name::kPlexa, "multicast_host", "237.0.0.7");
  s.peer_port = static_cast<uint16_t>(lan_setting_reader::get_number(
      setting_name::kPlexa, "multicast_group_port", 17077));
  s.local_port = static_cast<uint16_t>(lan_setting_reader::get_number(
      setting_name::kPlexa, "multicast_bind_port", 17077));
  s.mode = frame_client::udp_socket::mode_multicast;
  return s;
}

// A second call while running only replaces the user id and the block server port. The channel
// stays bound and the "lan_serve" setting is not read again, so a change to it counts from the
// next stop() and start().
bool lan_sync_manager::start(uint64_t user_id, uint16_t http_port) {
  user_id_ = user_id;
  http_port_ = http_port;
  if (started_)
    return true;
  serving_allowed_ =
      lan_setting_reader::get_number(setting_name::kPlexa, "lan_serve", 0) == 1;
  // With LAN transfer off the machine neither announces itself nor listens
  // on the network: no port is bound.
  if (!serving_allowed_)
    return false;
  const frame_client::udp_start_settings settings =
      test_route_ ? test_route_->channel : read_multicast_settings();
  if (!transmitter_.start(settings))
    return false;
  // The bound port can be asked for only now that the channel has started.
  links_->post_bind_port(transmitter_.local_port());
  // on_recv() drops everything until this is set, so datagrams that arrive while the channel is
  // coming up are ignored.
  started_ = true;
  send_keepalive();
  if (!keepalive_timer_.is_running())
    keepalive_timer_.start(FROM_HERE, kKeepaliveMs,
                           [this] { send_keepalive(); });
  if (!check_timer_.is_running())
    check_timer_.start(FROM_HERE, kCheckMs, [this] { OnTimerCheckResult(); });
  return true;
}

// Later keepalives and answers carry the new port. With 0 the machine still searches, but
// on_recv() ignores the searches of others.
void lan_sync_manager::set_http_port(uint16_t http_port) {
  http_port_ = http_port;
}

void lan_sync_manager::stop() {
  keepalive_timer_.stop();
  // Nothing is pending after this, so the check has nothing to do until the
  // next start; its timer must not outlive the loop it runs on.
  check_timer_.stop();
  // The channel's thread is joined here, so no answer is recorded after the
  // tables are emptied below.
  transmitter_.stop();
  // The table is emptied under the lock but delivered outside it: the mutex is not recursive, and
  // a links object that ran a callback at once could lead back into search(). Answers already
  // collected are dropped, so each pending search ends as not_found.
  std::map<std::string, lan_search_record> pending;
  {
    std::lock_guard<std::mutex> hold(lock_);
    pending.swap(pending_searches_);
    search_results_.clear();
  }
  for (auto& [content_id, record] : pending)
    deliver_alone(std::move(record), lan_search_record::not_found);
  started_ = false;
  http_port_ = 0;
}

void lan_sync_manager::search(const std::string& content_id,
                              uint64_t nsid,
                              lan_search_done callback,
                              uint32_t timeout_ms) {
  lan_search_record record;
  record.content_id = content_id;
  record.nsid = nsid;
  record.start_tick = platform::tick_count();
  record.timeout = timeout_ms;
  record.callback = std::move(callback);
  if (!started_ || !transmitter_.started()) {
    deliver_alone(std::move(record), lan_search_record::failed);
    return;
  }
  bool duplicate = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Searches are told apart by content id alone, so a second search for the same id in another
    // namespace also counts as a duplicate.
    duplicate = pending_searches_.count(content_id) != 0;
    // The record is entered before the command goes out, because on_search_resp() drops an answer
    // whose content id is not pending, and a peer may answer at once.
    if (!duplicate)
      pending_searches_.emplace(content_id, record);
  }
  if (duplicate) {
    // The search under way goes on unchanged; this caller hears at once.
    deliver_alone(std::move(record), lan_search_record::failed);
    return;
  }

  bool sent = false;
  // encode() throws when the content id does not fit the buffer; that is handled like a failed
  // send.
  try {
    lan_sync_search command;
    command.udp_port = transmitter_.local_port();
    command.content_id = content_id;
    command.reserved_id = 0;
    command.nsid = nsid;
    char buffer[kDatagramBufferSize];
    uint32_t length = sizeof(buffer);
    command.encode(buffer, length);
    sent = multicast(buffer, command.total_size());
  } catch (const std::exception&) {
    sent = false;
  }
  if (sent)
    return;
  // The lock was free during the send, so the timer or stop() may already have taken the record
  // and delivered it. Only the one who removes it from the table delivers it, which keeps the
  // callback from running twice.
  lan_search_record failed;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = pending_searches_.find(content_id);
    if (it == pending_searches_.end())
      return;
    failed = std::move(it->second);
    pending_searches_.erase(it);
    search_results_.erase(content_id);
  }
  deliver_alone(std::move(failed), lan_search_record::failed);
}

int lan_sync_manager::on_recv(uint32_t type,
                              const char* data,
                              uint32_t length,
                              const std::string& sender_address,
                              const uint16_t*) {
  if (!started_)
    return 0;
  switch (type) {
    case lan_sync_cmd::type_keepalive: {
      // Nothing is kept of other machines; decoding only checks the form.
      try {
        lan_sync_keepalive keepalive;
        keepalive.decode(data, length);
      } catch (const std::exception&) {
      }
      return 0;
    }
    case lan_sync_cmd::type_search: {
      // Without a block server there is no port to name in an answer, and searchers drop answers
      // with port 0.
      if (http_port_ == 0)
        return 0;
      auto command = std::make_unique<lan_sync_search>();
      try {
        command->decode(data, length);
      } catch (const std::exception&) {
        return 0;
      }
      if (command->content_id.size() != kContentIdLength)
        return 0;
      // fetch_add() returns the count before the addition. With a limit of 8, a previous count of
      // 7 is admitted as the eighth, while 8 is refused and its addition taken back at once.
      if (queued_searches_.fetch_add(1) >= kMaxQueuedSearches) {
        queued_searches_.fetch_sub(1);
        return 0;
      }
      // Shared because std::function may copy the closure: the count must go down once, when the
      // last copy is gone, not once for each copy. That also covers a task that is dropped unrun.
      auto slot = std::make_shared<queued_search_slot>(&queued_searches_);
      // std::function needs a copyable closure, so the command cannot be captured as a unique_ptr;
      // the task makes its own copy for on_search().
      std::shared_ptr<lan_sync_search> held(command.release());
      links_->post_to_sync([this, slot, held, sender = sender_address] {
        on_search(std::make_unique<lan_sync_search>(*held), sender);
      });
      return 0;
    }
    case lan_sync_cmd::type_search_resp:
      on_search_resp(data, length, sender_address);
      return 0;
    default:
      return 0;
  }
}

// Runs on the channel's thread and only records the answer. Delivery waits for
// OnTimerCheckResult(), so that several machines can answer the same search.
void lan_sync_manager::on_search_resp(const char* data,
                                      uint32_t length,
                                      const std::string& sender) {
  lan_sync_search_resp answer;
  try {
    answer.decode(data, length);
  } catch (const std::exception&) {
    return;
  }
  if (answer.content_id.size() != kContentIdLength || answer.http_port == 0)
    return;
  std::lock_guard<std::mutex> hold(lock_);
  auto pending = pending_searches_.find(answer.content_id);
  if (pending == pending_searches_.end())
    return;
  // The list is created by the first answer, and only for a pending search, so stray answers leave
  // nothing behind. The first answer from an address stands; repeats from it are ignored, as is
  // everything beyond kMaxAnswers.
  lan_search_results& answers = search_results_[answer.content_id];
  if (answers.size() >= kMaxAnswers || answers.count(sender))
    return;
  // Copied, not moved: the pending record stays in place for further answers and for its timeout.
  lan_search_record record = pending->second;
  record.peer_address = sender;
  record.peer_port = answer.http_port;
  record.status = lan_search_record::found;
  answers.emplace(sender, std::move(record));
}

void lan_sync_manager::on_search(std::unique_ptr<lan_sync_search> search,
                                 const std::string& sender) {
  // Checked again because stop() may have run between the posting of this task and now.
  if (!started_)
    return;
  std::u16string local_path;
  uint64_t size = 0;
  const bool found =
      find_local_file(search->content_id, search->nsid, &local_path, &size);
  auto hit = std::make_unique<lan_search_hit>();
  hit->content_id = search->content_id;
  hit->nsid = search->nsid;
  hit->searcher_user_id = search->user_id();
  if (found) {
    hit->local_path = local_path;
    hit->size = size;
  }
  // The hit is posted whether or not a file was found; a miss goes out without path and size.
  links_->post_search_hit(std::move(hit));
  if (found)
    send_search_resp(search->content_id, sender, search->udp_port);
}

bool lan_sync_manager::find_local_file(const std::string& content_id,
                                       uint64_t nsid,
                                       std::u16string* local_path,
                                       uint64_t* size) {
  // Both switches must be on: serving_allowed_ is the setting as start() read it, serving_enabled_
  // a separate flag. If either is off, the search is treated as a miss without asking the journal.
  if (!serving_enabled_ || !serving_allowed_)
    return false;
  return links_->find_file(content_id, nsid, local_path, size) &&
         !local_path->empty();
}

// Moves the expired searches out of the tables under the lock and delivers them after releasing
// it. A search waits for its full timeout even if answers come early, and ends at the first check
// after that.
void lan_sync_manager::OnTimerCheckResult() {
  std::vector<lan_search_record> unanswered;
  std::vector<lan_search_results> answered;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const uint32_t now = platform::tick_count();
    for (auto it = pending_searches_.begin(); it != pending_searches_.end();) {
      // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to
      // 0x00000064 it gives 0x164, or 356 ms. With a timeout of 1000, 999 still waits and 1000
      // ends the search.
      const uint32_t elapsed = now - it->second.start_tick;
      if (elapsed < it->second.timeout) {
        ++it;
        continue;
      }
      auto got = search_results_.find(it->first);
      if (got != search_results_.end() && !got->second.empty()) {
        // The pending record can be dropped here, since each answer holds a copy of its fields and
        // callback.
        answered.push_back(std::move(got->second));
        search_results_.erase(got);
      } else {
        unanswered.push_back(std::move(it->second));
      }
      it = pending_searches_.erase(it);
    }
  }
  for (const lan_search_results& list : answered)
    check_result(list);
  for (lan_search_record& record : unanswered)
    deliver_alone(std::move(record), lan_search_record::not_found);
}

// The list must not be empty, because its first entry is read unchecked; OnTimerCheckResult()
// passes on only lists that have answers.
void lan_sync_manager::check_result(const lan_search_results& answers) {
  // Every record of a search carries its callback; the first one's serves.
  if (started_)
    deliver_result(answers.begin()->second.callback, answers);
}

void lan_sync_manager::deliver_result(const lan_search_done& callback,
                                      const lan_search_results& list) {
  // A search made without a callback ends here, and no message is posted.
  if (!callback)
    return;
  auto copy = std::make_unique<lan_search_results>(list);
  // The callback travels beside the list; the copies in it are not needed.
  for (auto& entry : *copy)
    entry.second.callback = nullptr;
  links_->post_results(callback, std::move(copy));
}

// Takes the request's own record, in which no peer address was ever set, so the list's single key
// is the empty string.
void lan_sync_manager::deliver_alone(lan_search_record record,
                                     uint16_t status) {
  record.status = status;
  lan_search_done callback = std::move(record.callback);
  // A moved-from std::function may still hold something, so it is cleared explicitly.
  record.callback = nullptr;
  lan_search_results list;
  list.emplace(record.peer_address, std::move(record));
  deliver_result(callback, list);
}

bool lan_sync_manager::multicast(const void* data, uint32_t length) {
  if (test_route_) {
    return transmitter_.send_to(test_route_->address, test_route_->port, data,
                                length, 0) >= 0;
  }
  return transmitter_.send_to_peer(data, length, 0) >= 0;
}

// The outcome of the send is ignored: a lost keepalive is simply followed by the next one from the
// timer.
void lan_sync_manager::send_keepalive() {
  try {
    lan_sync_keepalive keepalive;
    keepalive.udp_port = transmitter_.local_port();
    keepalive.http_port = http_port_;
    // The account's id stays off the network: nothing on the receiving end
    // needs it, and anyone listening could collect it.
    keepalive.user_id_text.clear();
    char buffer[kDatagramBufferSize];
    uint32_t length = sizeof(buffer);
    keepalive.encode(buffer, length);
    multicast(buffer, keepalive.total_size());
  } catch (const std::exception&) {
    // Not encoded: nothing goes out.
  }
}

void lan_sync_manager::send_search_resp(const std::string& content_id,
                                        const std::string& address,
                                        uint16_t port) {
  try {
    lan_sync_search_resp answer;
    answer.http_port = http_port_;
    answer.content_id = content_id;
    char buffer[kDatagramBufferSize];
    uint32_t length = sizeof(buffer);
    answer.encode(buffer, length);
    // Sent to the port named in the search, not to the one the datagram came from. A failure is
    // not reported; the searcher just gets no answer from this machine.
    transmitter_.send_to(address, port, buffer, answer.total_size(), 0);
  } catch (const std::exception&) {
    // Not encoded: nothing goes out.
  }
}

// Has to be called before start(), which picks the channel's settings from this route; multicast()
// then sends to the given address instead of the group.
void lan_sync_manager::set_unicast_for_testing(
    const frame_client::udp_start_settings& channel,
    const std::string& address,
    uint16_t port) {
  test_route_ = test_route{channel, address, port};
}

// Counts searches that have answers too, since they stay in this table until their timeout is
// checked.
size_t lan_sync_manager::pending_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_searches_.size();
}

}  // namespace engine
