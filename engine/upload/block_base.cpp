#include "engine/upload/block_base.h"

block_base::~block_base() = default;
