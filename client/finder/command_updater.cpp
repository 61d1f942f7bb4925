/*
 * Keeps a map from command id to an enabled flag. Queries only look records up, while
 * UpdateCommandEnabled goes through GetCommand, which adds a missing record first.
 */
#include "client/finder/command_updater.h"

#include "client/common/check.h"

CommandUpdater::CommandUpdater(CommandExecutor* executor)
    : executor_(executor) {}

CommandUpdater::~CommandUpdater() = default;

bool CommandUpdater::SupportsCommand(int id) const {
  return commands_.count(id) != 0;
}

bool CommandUpdater::IsCommandEnabled(int id) const {
  auto it = commands_.find(id);
  return it != commands_.end() && it->second->enabled;
}

void CommandUpdater::UpdateCommandEnabled(int id, bool enabled) {
  Command* command = GetCommand(id, true);
  if (command->enabled != enabled)
    command->enabled = enabled;
}

CommandUpdater::Command* CommandUpdater::GetCommand(int id, bool create) {
  auto it = commands_.find(id);
  if (it != commands_.end())
    return it->second.get();
  ZDCHECK(create);
  // Nothing here erases records, so the returned pointer stays valid through later inserts, until
  // the updater is destroyed.
  auto& slot = commands_[id];
  slot = std::make_unique<Command>();
  return slot.get();
}
