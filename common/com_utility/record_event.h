// name_as_event: the one rule by which a named analytics record leaves its
// module for the statistics service, which reports only records with an
// event (docs/statistics.md).
//
// A record that has a name and no event gets the name as its event, and
// every member other than "name", "event" and "properties" becomes a
// property under the same key: a text as it is, an integer in decimal, a
// nested record or list as its bencoded text. Members are taken in the
// record's key order (byte-wise) and stay members ("userid" is still the
// record's user). A record that has an event, or has neither, is left as it
// is.
//
// Thread-safety: as the record's own slots (the host's records lock
// themselves).
#pragma once

#include "interfaces/surfload.h"

// True when the record was given an event.
bool name_as_event(ICtData* record);
