// The record writer of the dump (bodies follow).
#include "lib/db/db__dump_out.h"

// These bodies do nothing with their arguments: no file is opened and no field is written.
// db__dump_out_open gives 0, which db__dump_open takes as a failure to open and answers with
// db__err_abort_call, so no session comes out of it. db__dump_store_str gives 0 for any text.
int32_t db__dump_out_open(db__dump_out_t *, const char *, int32_t, int32_t) { return 0; }
void db__dump_out_close(db__dump_out_t *) {}
void db__dump_out_header(db__dump_out_t *) {}
void db__dump_out_end(db__dump_out_t *) {}
void db__dump_rec_begin(db__dump_out_t *, dump_rec_kind) {}
void db__dump_rec_end(db__dump_out_t *) {}
void db__dump_put_word(db__dump_out_t *, uint32_t) {}
void db__dump_put_int(db__dump_out_t *, int32_t) {}
void db__dump_put_time32(db__dump_out_t *, int64_t) {}
void db__dump_put_timeval(db__dump_out_t *, uint32_t, uint32_t) {}
void db__dump_put_wide(db__dump_out_t *, uint64_t) {}
void db__dump_put_str(db__dump_out_t *, const char *) {}
void db__dump_put_raw_str(db__dump_out_t *, const char *) {}
void db__dump_put_bytes(db__dump_out_t *, const void *, uint32_t) {}
void db__dump_put_oid(db__dump_out_t *, const tbs_oid_t *) {}
void db__dump_put_oid_str(db__dump_out_t *, const tbs_oid_t *) {}
void db__dump_put_uuid_str(db__dump_out_t *, const tbs_uuid_t *) {}
void db__dump_put_sid(db__dump_out_t *, const credutl_sid_t *) {}
void db__dump_put_value(db__dump_out_t *, int32_t, const db__dump_value_t *) {}
uint64_t db__dump_store_str(db__dump_out_t *, const char *, int32_t) { return 0; }
// Control does not come back from this call, so db__dump_obj_cannot_carry can end with it.
void db__dump_cannot_carry(db__dump_out_t *, int, const char *) { for (;;) {} }
