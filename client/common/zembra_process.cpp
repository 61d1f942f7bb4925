/*
 * Defines the global process pointer, which is null until it is assigned.
 */
#include "client/common/zembra_process.h"

ZembraProcess* g_process = nullptr;
