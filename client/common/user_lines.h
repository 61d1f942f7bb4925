// What the client says for its user on standard output, one line each: the
// terminal of `scripts/run --client`, whose log lines go to a file (a
// module it cannot load). A test may take the lines instead.
//
// Thread-safety: any thread.
#pragma once

#include <functional>
#include <string>

namespace user_lines {

void Say(const std::string& line);
// Tests: the lines go to `take` (null: standard output again).
void SetSayForTesting(std::function<void(const std::string&)> take);

}  // namespace user_lines
