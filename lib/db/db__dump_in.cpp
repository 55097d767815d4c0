// The record reader of a pass file (bodies follow).
#include "lib/db/db__dump_in.h"

// Gives 0 without touching the session or the path.
int32_t db__dump_in_open(db__dump_in_t *, const char *) { return 0; }
void db__dump_in_close(db__dump_in_t *) {}
int32_t db__dump_in_next(db__dump_in_t *, dump_rec_kind *) { return 0; }
// This and the field readers below return false and leave the output unwritten, so a caller must
// not use the value after a false.
bool db__dump_get_token(db__dump_in_t *, std::string_view *) { return false; }
bool db__dump_get_word(db__dump_in_t *, uint32_t *) { return false; }
bool db__dump_get_int(db__dump_in_t *, int32_t *) { return false; }
bool db__dump_get_time32(db__dump_in_t *, int64_t *) { return false; }
bool db__dump_get_wide(db__dump_in_t *, uint64_t *) { return false; }
bool db__dump_get_oid(db__dump_in_t *, tbs_oid_t *) { return false; }
bool db__dump_get_uuid(db__dump_in_t *, tbs_uuid_t *) { return false; }
// True for any session, which agrees with the readers above yielding no field.
bool db__dump_at_end(const db__dump_in_t *) { return true; }
