// ct_data: a plugin's holder of one analytics record made by its host
// (IDownloadLib::CreateObject of the host's record class), filled by the
// plugin's reporting code and handed to the statistics service.
//
//   dll_factory::ct_data record;          // a new record of the host's
//   record.set_name("switch_stat");
//   record.add_int64("up.example", 42);
//
// The module's factory must exist (it holds the host). Without a host, or a
// record from it, the holder stays empty and every call does nothing.
//
// Thread-safety: a holder belongs to one thread; the host's records lock
// themselves.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/surfload.h"
#include "platform/com/com.h"

namespace dll_factory {

class ct_data {
 public:
  ct_data();
  ct_data(const ct_data&) = delete;
  ct_data& operator=(const ct_data&) = delete;

  void set_name(const std::string& name);
  void add_text(const std::string& key, const std::string& value);
  void add_int64(const std::string& key, int64_t value);
  ICtData* record() const { return record_.get(); }

 private:
  platform::com_ptr<ICtData> record_;
};

}  // namespace dll_factory
