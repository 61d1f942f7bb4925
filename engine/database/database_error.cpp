/*
 * Relays corruption reports to the global function; without `::` the method would recurse.
 */
#include "engine/database/database_error.h"

#include "common/sqlite/StoreSqlite.h"

namespace engine {

DatabaseError::~DatabaseError() = default;

void DatabaseError::report_database_corrupt() {
  ::report_database_corrupt();
}

}  // namespace engine
