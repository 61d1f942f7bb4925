/*
 * Builds a tree of keyed records in objects made by the plugin host: ct_data wraps one record,
 * stat_record_list numbers its children, and dispatch_stat_record fills such lists with resources.
 * Without a host record a wrapper stays empty and its setters do nothing, so callers need no
 * checks of their own.
 */
#include "dispatcher/dispatch_stat_record.h"

#include "dispatcher/plugin_state.h"

namespace dispatcher {

namespace {

uint32_t length_of(const std::string& text) {
  return static_cast<uint32_t>(text.size());
}

}  // namespace

// The result of CreateObject isn't looked at, because each setter tests record_ instead.
ct_data::ct_data() {
  if (IDownloadLib* host = plugin_host())
    host->CreateObject(CLSID_CtData, ICtData::iid, record_.put_void());
}

void ct_data::set_name(const std::string& name) {
  if (record_)
    record_->SetName(length_of(name), name.c_str());
}

void ct_data::set_int(const std::string& key, int64_t value) {
  if (record_)
    record_->SetInt64(length_of(key), key.c_str(), value);
}

void ct_data::set_text(const std::string& key, const std::string& value) {
  if (record_)
    record_->SetString(length_of(key), key.c_str(), length_of(value),
                       value.c_str());
}

void ct_data::set_child(const std::string& key, const ct_data& child) {
  if (record_ && child.record_)
    record_->SetData(length_of(key), key.c_str(), child.record_.get());
}

// Written at once so that a list without entries still carries a count.
stat_record_list::stat_record_list() {
  data_.set_int("count", 0);
}

void stat_record_list::append(const ct_data& child) {
  // The key is the index before the increment: two children get "0" and "1" and the count becomes
  // 2.
  data_.set_child(std::to_string(count_), child);
  ++count_;
  data_.set_int("count", count_);
}

dispatch_stat_record::dispatch_stat_record() {
  used_.set_name("used_resource_list");
  abandoned_.set_name("abandoned_resource_list");
  unused_.set_name("unused_resource_list");
  named_.set_name("dispatch_stat");
}

void dispatch_stat_record::append_used(used_resource_entry& entry) {
  // Attached before the append, so the entry is complete when the list takes it.
  entry.data.set_child("pipe_list", entry.pipes.data());
  used_.append(entry.data);
}

void dispatch_stat_record::add_unused(const std::string& id,
                                      uint32_t experience_speed,
                                      uint32_t usable_score) {
  ct_data entry;
  entry.set_text("resource_id", id);
  entry.set_int("experience_speed", experience_speed);
  entry.set_int("useable score", usable_score);
  unused_.append(entry);
}

}  // namespace dispatcher
