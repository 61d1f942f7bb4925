// CommandUpdater: the file browser's table of command ids and whether each
// is enabled. The context menu records the state of every entry it shows
// (UpdateCommandEnabled); the browser asks before it runs a command.
//
//   CommandUpdater updater(finder);             // finder: its executor
//   updater.UpdateCommandEnabled(53020, false);
//   updater.IsCommandEnabled(53020);            // false
//   updater.IsCommandEnabled(53404);            // false: no record yet
//
// A record is made on the first UpdateCommandEnabled (or GetCommand with
// create) of an id, enabled, and stays for the updater's life. The
// executor is kept but never called by the updater itself.
//
// Thread-safety: the UI thread.
#pragma once

#include <memory>
#include <unordered_map>

// What runs the commands (the browser controller).
class CommandExecutor {
 public:
  virtual void ExecuteCommand(int id) = 0;

 protected:
  virtual ~CommandExecutor() = default;
};

class CommandUpdater {
 public:
  struct Command {
    bool enabled = true;
  };

  explicit CommandUpdater(CommandExecutor* executor);
  virtual ~CommandUpdater();
  CommandUpdater(const CommandUpdater&) = delete;
  CommandUpdater& operator=(const CommandUpdater&) = delete;

  bool SupportsCommand(int id) const;
  // False for an id without a record.
  bool IsCommandEnabled(int id) const;
  // Finds or makes the record and stores `enabled`.
  virtual void UpdateCommandEnabled(int id, bool enabled);
  // The record of `id`; made (enabled) when missing. Asking without
  // `create` for a missing id is a failed debug check ("create"), and the
  // record is made all the same.
  Command* GetCommand(int id, bool create);

  CommandExecutor* executor() const { return executor_; }

 private:
  CommandExecutor* executor_;
  std::unordered_map<int, std::unique_ptr<Command>> commands_;
};
