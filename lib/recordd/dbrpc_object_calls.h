// The database calls that the object, version, event, directory, checkout
// and container procedures forward, and the conversions their rows name
// where a call takes a value in another form than the wire carries it.
#pragma once

#include <ctime>

#include "lib/db/api/db1.h"
#include "lib/db/api/db2_event.h"
#include "lib/db/api/db2_event_batch.h"
#include "lib/db/api/db2_ns.h"
#include "lib/db/api/db2_obj.h"
#include "lib/db/api/db2_ver.h"
#include "lib/db/api/db3_slink.h"
#include "lib/db/api/db_frame.h"
#if __has_include("lib/db/api/db6_cred.h")
#include "lib/db/api/db6_cred.h"
#endif

// A time range of two 64-bit second counts as the event calls take it.
inline db_event_bounds_t dbrpc_event_bounds(time_t start, time_t stop) {
    db_event_bounds_t b;
    b.start_lo = static_cast<uint32_t>(static_cast<uint64_t>(start));
    b.start_hi = static_cast<int32_t>(static_cast<uint64_t>(start) >> 32);
    b.stop_lo = static_cast<uint32_t>(static_cast<uint64_t>(stop));
    b.stop_hi = static_cast<int32_t>(static_cast<uint64_t>(stop) >> 32);
    return b;
}

// A position in event order: the direction flag and the last event seen.
inline db_event_order_key_t dbrpc_event_key(int32_t backward, uint32_t last) {
    return db_event_order_key_t{static_cast<uint32_t>(backward), last};
}
