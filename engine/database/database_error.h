// DatabaseError: the base through which the engine's database front ends
// (DatabaseSync, DatabasePref) report a corrupt database. The report goes to
// the receiver the module named for corrupt-database reports (the sync
// dispatcher, which drops and rebuilds the databases); it does not depend on
// the object it is called on.
//
// Thread-safety: may be called on the thread of the failing store (the sync
// thread or the history thread); the receiver moves the handling to its own
// thread.
#pragma once

namespace engine {

class DatabaseError {
 public:
  virtual ~DatabaseError();

  void report_database_corrupt();
};

}  // namespace engine
