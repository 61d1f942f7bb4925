// The hashing pool's, the file change manager's and the upload dispatcher's
// journal notices while no links are set (before the sync thread's start
// hook gives them the engine's, after its end hook takes them back, and in
// a test of one part alone): no stored local paths, no download task to
// settle (every change is uploaded), every notice goes nowhere and the
// signature store keeps nothing.
#pragma once

namespace engine {

class file_change_links;

// One process-wide object.
file_change_links& standalone_file_change_links();

}  // namespace engine
