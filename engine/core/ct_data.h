// ct_data: the engine's holder of one analytics record (the host's ICtData),
// filled by the reporting code and handed to the statistics service.
//
//   ct_data record;                    // a new, empty record from the host
//   record.set_event("login01");
//   record.add_text("result", "0");
//
// The record comes from the host the engine keeps (get_engine_plugin_host):
// when there is none, or it refuses, the holder stays empty; every setter
// then does nothing and to_text() answers "", so nothing gets reported.
//
// Copies. A copy starts empty and takes the other's record through attach():
// a record of the host's own class is shared (one more reference, so either
// copy may go first), any other record is copied into a new one of the
// host's, so that no record made by another module is kept past the call.
//
// Thread-safety: a holder is not shared between threads; copy it before it
// crosses to another thread (the host's records lock themselves).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/surfload.h"

namespace engine {

class ct_data {
 public:
  ct_data();
  ct_data(const ct_data& other);
  ct_data& operator=(const ct_data& other);
  // Releases the record.
  virtual ~ct_data();

  // Takes `record` as described above; a null record empties the one held
  // (the record itself stays held).
  void attach(ICtData* record);

  void set_name(const std::string& text);
  void set_event(const std::string& text);
  // A text member: key -> value.
  void add_text(const std::string& key, const std::string& value);
  // A 64-bit number member: key -> value.
  void add_number(const std::string& key, int64_t value);
  // A text property of the record's property set.
  void add_text_pair(const std::string& first, const std::string& second);
  // The record's event text; "" without a record.
  std::string to_text() const;
  // The record's name; "" without a record.
  std::string name() const;
  // Whether the statistics service can take it: it has an event, or a name
  // that becomes its event when it leaves the engine
  // (common/com_utility/record_event.h).
  bool reportable() const;

  // The record, without a new reference; null when there is none.
  ICtData* record() const { return record_; }

 private:
  ICtData* record_ = nullptr;  // one reference
};

}  // namespace engine
