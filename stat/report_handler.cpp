/*
 * Sends statistics reports and hands each outcome back to the source that asked. report() fills a
 * command, files an entry in pending_ under the command's address and sends it; on_error or
 * on_response later takes the entry out and passes it to the delivery center. cancel() only blanks
 * entries, so an outcome still finds and removes its own. The instance lock guards the shared
 * handler, and lock_ guards the pending map.
 */
#include "stat/report_handler.h"

#include "common/dll_factory/setting.h"
#include "stat/stat_plugin_state.h"

namespace stat_service {

namespace {

// Guarded by instance_lock().
report_handler* s_instance = nullptr;
std::mutex& instance_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

report_handler* report_handler::GetInstance() {
  std::lock_guard<std::mutex> hold(instance_lock());
  if (!s_instance) {
    std::string host = "127.0.0.1";
    uint16_t port = 80;
    // Read only when the handler is made: a changed target takes effect after Destroy and the next
    // GetInstance.
    if (dll_factory::setting* s = dll_factory::setting::GetInstance()) {
      host = s->GetString("server", "stat_server", host);
      port = static_cast<uint16_t>(s->GetNumber("server", "stat_port", 80));
    }
    s_instance = new report_handler(host, port);
  }
  return s_instance;
}

void report_handler::Destroy() {
  report_handler* gone = nullptr;
  {
    // The pointer is detached under the lock and deleted outside it, so the destructor never runs
    // with the lock held.
    std::lock_guard<std::mutex> hold(instance_lock());
    gone = s_instance;
    s_instance = nullptr;
  }
  delete gone;
}

report_handler::report_handler(const std::string& host, uint16_t port)
    : cmd_tcp_handler(host, port) {}

report_handler::~report_handler() = default;

void report_handler::report(IStatObject* source,
                            const GUID& identifier,
                            const std::string& source_name,
                            const std::string& record_name,
                            const std::string& record_text,
                            delivery_center* delivery) {
  cmd_report_statistic* c = new cmd_report_statistic();
  c->peer_id = peer_identity();
  if (dll_factory::setting* s = dll_factory::setting::GetInstance()) {
    c->product_flag = s->GetNumber("env", "product_flag", 0);
    c->partner_id = s->GetString("env", "partner_id", "");
    c->vexal_version = s->GetString("env", "vexal_version", "");
  }
  c->module_name = source_name;
  c->stat_data_name = record_name;
  c->stat_data = record_text;
  {
    // Filed before send(), because the outcome may come during that call. The lock is released
    // first: take() locks the same non-recursive mutex.
    std::lock_guard<std::mutex> hold(lock_);
    pending_[c] = entry{source, identifier, c, delivery};
  }
  // The command's own reference goes with it; the transport releases it
  // after the outcome.
  send(c);
}

void report_handler::cancel(IStatObject* source) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [key, e] : pending_) {
    if (e.source == source) {
      e.source = nullptr;
      e.delivery = nullptr;
    }
  }
}

size_t report_handler::pending_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_.size();
}

bool report_handler::take(command* request, entry* out) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = pending_.find(request);
  if (it == pending_.end())
    return false;
  *out = it->second;
  // Lookup and removal happen under one lock, so an entry can be taken only once.
  pending_.erase(it);
  return true;
}

void report_handler::on_error(int32_t error, command* request, command*) {
  entry e;
  // take() runs first, so a cancelled entry leaves the map too.
  if (!take(request, &e) || !e.delivery)
    return;
  e.delivery->deliver(e.source, e.identifier, error, std::string());
}

void report_handler::on_response(command* request, command* reply) {
  entry e;
  if (!take(request, &e) || !e.delivery)
    return;
  auto* answer = dynamic_cast<cmd_report_statistic_resp*>(reply);
  // The entry is already gone here, so a reply of another kind ends the report silently.
  if (!answer || answer->command_id != 2)
    return;
  e.delivery->deliver(e.source, e.identifier, 0, answer->result_data);
}

}  // namespace stat_service
