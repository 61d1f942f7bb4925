/*
 * Gives block_base's virtual destructor its single definition, outside the class.
 */
#include "engine/upload/block_base.h"

namespace engine {

block_base::~block_base() = default;

}  // namespace engine
