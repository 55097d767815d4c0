/*
 * Loads a dump as a state machine: db__load_open opens the files and reads the header, and each
 * db__load_more call does one bounded step of the current state until *done is 1. Records flow
 * from the file in s->current through next_record and pass_record to the reader for their kind,
 * and the counters in the session decide when a slice stops. A slice keeps its place in the open
 * stream, so the next call continues at the following record. Errors print a message and raise;
 * db__load_close must then be called, because it drops a pseudo-transaction still open and frees
 * the session.
 */
#include "lib/db/dump/db__load.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "include/ks_errno.h"
#include "lib/db/core/db__cache.h"
#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__err.h"
#include "lib/db/dump/db__load_field.h"
#include "lib/db/core/db__src.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/api/db2_wkobj.h"
#include "lib/db/api/db_trans.h"
#include "lib/ks/date.h"
#include "lib/ks/hash.h"
#include "lib/ks/imsg.h"
#include "lib/ks/ks_env.h"
#include "lib/ks/pfm.h"
#include "lib/ks/stg.h"
#include "include/tbs_status.h"
#include "lib/ks/strutl.h"
#include "nt/lib/unix_nt.h"

namespace {

constexpr const char *kSrc = DB__SRC_LOAD;

// Library messages of the loader.
enum : int {
    // Indexes into the library's message table. The reporting functions at the end of the file use
    // 15, 33 and 34 as bare numbers.
    kMsgKind = 13, kMsgFormat = 16, kMsgGarbage = 17, kMsgEarlyEnd = 18, kMsgEventsAt = 20,
    kMsgEvents = 21, kMsgPass2At = 22, kMsgPass2 = 23, kMsgPass1At = 38, kMsgSchemaFormat = 88,
    kMsgPass3At = 91, kMsgPass3 = 92, kMsgTypesAt = 95, kMsgTypesDone = 96, kMsgComplete = 97,
    kMsgPvobTest = 98, kMsgPvob = 99, kMsgNotPvob = 100, kMsgWkCache = 101, kMsgWkCacheDone = 102,
};
// Basic-types messages.
enum : int { kTbsOpen = 18, kTbsClose = 19, kTbsAccess = 25 };

// Slice sizes of the passes.
constexpr int64_t kRenew1 = 200, kRenew2 = 400, kEventStop = 3000, kActionStop = 5000, kTypeStop = 3000;
// The flags of a project VOB's VOB object.
constexpr uint32_t kPvobFlags = 0x120000;
constexpr vob_mtype_t kMtypeVob = 1;
// Buckets of the session's tables.
constexpr uint32_t kTypeBuckets = 4093, kWkBuckets = 87, kTypeGrowth = 32;

// Same order as s->pass, so one index serves the name, the stream and the size of a pass.
const char *const kPassNames[3] = {DB__DUMP_PASS1_NAME, DB__DUMP_PASS2_NAME, DB__DUMP_PASS3_NAME};

// Takes a host errno, so it must be called before anything else can change errno.
const char *sys_text(int host_errno) { return imsg_strerror(ks_errno_from_host(host_errno)); }

// Prints and returns; the caller decides what follows. The opens of a load raise,
// db__load_get_schema_version answers 0, and close_files carries on.
void tbs_msg(int index, const char *a, const char *b) {
    imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), index, a, b);
}

// s may be null, for a failure before the session exists.
[[noreturn]] void internal(db__load_t *s, int line) { db__err_internal(s ? s->handle : nullptr, kSrc, line); }

// Raises without a text of its own, so the caller must have printed the reason first.
[[noreturn]] void raise_reported() { pfm_raise(DB_ERR_UNWIND); }

std::string path_of(const char *dir, const char *name) { return std::string(dir) + "/" + name; }

// Compares addresses, so it finds only the session's own three readers; any other pointer gives
// -1.
int pass_index(const db__load_t *s, const db__dump_in_t *in) {
    for (int i = 0; i < 3; ++i)
        if (in == &s->pass[i]) return i;
    return -1;
}

// The size of a pass file, and the file opened.
void open_pass(db__load_t *s, const char *dir, int i) {
    const std::string path = path_of(dir, kPassNames[i]);
    struct stat st;
    // The size is taken before the open because the progress share and the link-count limit are
    // both computed from it.
    if (unix_nt_stati64(path.c_str(), &st) < 0) {
        tbs_msg(kTbsAccess, path.c_str(), sys_text(errno));
        raise_reported();
    }
    s->pass_size[i] = int64_t(st.st_size);
    if (!db__dump_in_open(&s->pass[i], path.c_str())) {
        tbs_msg(kTbsOpen, path.c_str(), sys_text(errno));
        raise_reported();
    }
}

// Back to the start of pass file i (its record numbers start again).
void rewind_pass(db__load_t *s, int i) {
    // Moving the stream is not enough: the buffered line and the record number must go too, or the
    // next read would start from stale text and errors would name wrong records. s->current is
    // left alone, so the caller must point it at the file to read next.
    db__dump_in_t *in = &s->pass[i];
    if (unix_nt_fseek64(in->stream, 0, SEEK_SET) != 0) {
        imsg_print_shared(IMSG_TYPE_ERROR, "libdb", _tbs_cmsg_tbs_msg_table_adr(), kTbsAccess, kPassNames[i],
                          sys_text(errno));
        raise_reported();
    }
    clearerr(in->stream);
    in->record_no = 0;
    in->kind = 0;
    in->line.clear();
    in->pos = in->end = 0;
}

// The next record of the current file: false at its end.
bool next_record(db__load_t *s, int32_t *kind) {
    dump_rec_kind k = 0;
    const int32_t r = db__dump_in_next(s->current, &k);
    // Copied before the result is checked, so that a decode error names the record that failed.
    // *kind is set only when a record was read.
    s->record_no = s->current->record_no;
    if (r == 0) return false;
    if (r == -1) db__load_decode_error(s, kSrc, __LINE__);
    if (r != 1) internal(s, __LINE__);
    *kind = k;
    return true;
}

[[noreturn]] void early_end(db__load_t *s) {
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgEarlyEnd, db__load_file_name(s));
    raise_reported();
}

// The record must have no field left (its " ]" follows).
void end_of_record(db__load_t *s, int line) {
    // line is the caller's, so the message points at the check that failed and not at this helper.
    if (!db__dump_at_end(s->current)) db__load_decode_error(s, kSrc, line);
}

// Memory taken from the area for a record is gone after this, so a reader must copy whatever it
// keeps longer.
void release_record(db__load_t *s) { stg_free_area(s->area, 1); }

// The header record of pass 1, read at the open and whenever pass 1 is
// read again from its start.
void read_header(db__load_t *s) {
    // Reads through s->current, which must be pass 1 at its very start. It counts no action and
    // leaves last_kind alone, so the pass loop begins cleanly at the second record.
    int32_t kind = 0;
    if (!next_record(s, &kind)) early_end(s);
    if (kind != 1) db__load_kind_error(s, kind);
    uint32_t format = 0, schema = 0;
    if (!db__dump_get_word(s->current, &format) || !db__dump_get_word(s->current, &schema))
        db__load_decode_error(s, kSrc, __LINE__);
    end_of_record(s, __LINE__);
    release_record(s);
    s->format = int32_t(format);
    s->dumped_schema = int32_t(schema);
    if (format != 34 && format != 35 && format != 38 && format != 39) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgFormat, long(int32_t(format)));
        raise_reported();
    }
    // Of the accepted formats this concerns 38 and 39: format 39 into schema 54 is refused, while
    // format 35 into 54 goes on.
    if (format >= 36 && s->requested_schema < 80) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgSchemaFormat, int(s->requested_schema),
                   int(format));
        raise_reported();
    }
}

// The pass's message wrapped with the share of bytes read so far.
void progress(db__load_t *s, int32_t length, char *text, const char *what) {
    const int64_t pos = unix_nt_ftell64(s->current->stream);
    if (pos < 0) internal(s, __LINE__);
    // bytes_before holds the files already read through. With sizes 100, 50 and 0 and pass 2 read
    // twice, the total is 200; at byte 60 of pass 1, after the type pre-pass, this gives (60 + 50)
    // * 100 / 200 = 55. An empty total counts as complete, which avoids a division by zero.
    const double done = s->total_bytes > 0 ? double(pos + s->bytes_before) * 100.0 / double(s->total_bytes) : 100.0;
    imsg_snprintf(text, size_t(length), _db_db_msg_table_adr(), kMsgComplete, what, done);
}

// Appends piece to text, cut to the buffer.
void append_cut(char *text, int32_t length, const char *piece) {
    const size_t have = std::strlen(text);
    // Needs room for at least one character and the NUL: with length 10 and 9 characters present,
    // nothing is added. text must already be terminated.
    if (have + 1 >= size_t(length)) return;
    strutl_cpy_buf(text + have, piece, size_t(length) - have);
}

// The trace lines after a pass-1 progress text (libdb at level 2).
void trace_stats(db__load_t *s, int32_t length, char *text) {
    if (!imsg_should_trace("libdb", 2)) return;
    char piece[256];
    uint32_t used = 0, largest = 0;
    int32_t entries = 0, lookups = 0, hits = 0;
    db__cache_stats(s->str_cache, &used, &largest, &entries, &lookups, &hits);
    if (used) {
        std::snprintf(piece, sizeof piece, "\n\tstring cache size, nents, max, avg: %#lx\t %ld\t %#lx %#lx",
                      long(used), long(entries), long(largest), entries ? long(used / uint32_t(entries)) : 0L);
        append_cut(text, length, piece);
    }
    // Guards the division below. The product is taken in 64 bits because hits * 100 leaves the int
    // range above about 21 million hits; 3 hits in 8 lookups print 37%.
    if (lookups) {
        std::snprintf(piece, sizeof piece, "\n\tstring cache probes, hits, hit rate: %d\t %d\t %u%%", lookups, hits,
                      unsigned(int64_t(hits) * 100 / lookups));
        append_cut(text, length, piece);
    }
    if (s->config_recs_since) {
        std::snprintf(piece, sizeof piece, "\n\tCRs, delta CRs: %ld\t %d", long(s->config_recs),
                      int(s->config_recs_since));
        append_cut(text, length, piece);
        // Reset only when the line is printed, so the delta counts from the last traced line, not
        // from the last slice.
        s->config_recs_since = 0;
    }
}

// A message of the library table formatted into a local text.
template <class... A>
std::string lib_text(int index, A... a) {
    char buf[512];
    imsg_snprintf(buf, sizeof buf, _db_db_msg_table_adr(), index, a...);
    return buf;
}

// One record of pass (1 to 3) applied through its reader: false at the
// end of the file.
bool pass_record(db__load_t *s, int32_t pass, int32_t *kind_out) {
    int32_t kind = 0;
    if (!next_record(s, &kind)) return false;
    // Tested before the kind is looked up, so after the end record even a well-formed record stops
    // the load.
    if (s->last_kind == 2) {
        imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgGarbage, db__load_file_name(s), long(s->record_no));
        raise_reported();
    }
    bool listed = false;
    db__load_reader_t reader = db__load_reader_of(pass, kind, &listed);
    // An unlisted kind is an error in the dump; a listed kind without a reader, other than the end
    // record, is an internal error.
    if (!listed) db__load_kind_error(s, kind);
    if (kind != 2) {
        if (!reader) internal(s, __LINE__);
        // The move to area 2 must come before the reader runs, since its updates belong to that
        // area. Once there, further records of these kinds skip the switch, and renewals keep the
        // area.
        if (pass == 2 && (kind == 27 || kind == 44) && s->trans_area != 2) {
            db__load_trans_end(s);
            db__load_trans_start(s, 2);
        }
        reader(s);
        if (kind == 19) ++s->config_recs, ++s->config_recs_since;
    }
    // Checked after the reader, which must therefore take every field of its record. The end
    // record has no reader, so it must carry no fields.
    end_of_record(s, __LINE__);
    release_record(s);
    // The end record is counted as well. The pre-passes do not come through here, so they leave
    // this count unchanged.
    ++s->actions;
    s->last_kind = kind;
    *kind_out = kind;
    return true;
}

// The end of a pass file: its end record must have come.
void pass_end(db__load_t *s) {
    // last_kind is 0 at the start of each pass, so an empty file also ends here as an early end.
    if (s->last_kind != 2) early_end(s);
}

// Returns false when the slice is used up and true when the pass is complete. Slices are measured
// in events; records are the measure only until the first event has come.
bool slice_pass1(db__load_t *s, int32_t length, char *text) {
    int32_t kind = 0;
    while (pass_record(s, 1, &kind)) {
        // Must precede the stops below, because they return: action 5000 is also a multiple of
        // 200, and its renewal would otherwise be skipped.
        if (s->actions % kRenew1 == 0) db__load_trans_renew(s);
        if (kind == 3 || kind == 80) {
            if (++s->events % kEventStop == 0) {
                // The temporary string lives until the end of the full call, so the pointer from
                // c_str() stays valid inside progress.
                progress(s, length, text,
                         lib_text(kMsgEventsAt, long(s->events), date_fmt_long_date_time(s->last_event_time)).c_str());
                trace_stats(s, length, text);
                return false;
            }
        }
        // Gives the caller a progress text during a long run of records before the first event.
        // From the first event on, only the event count ends a slice.
        if (s->events == 0 && s->actions % kActionStop == 0) {
            progress(s, length, text, lib_text(kMsgPass1At, long(s->actions)).c_str());
            trace_stats(s, length, text);
            return false;
        }
    }
    pass_end(s);
    imsg_snprintf(text, size_t(length), _db_db_msg_table_adr(), kMsgEvents, long(s->events));
    return true;
}

// Passes 2 and 3.
bool slice_pass23(db__load_t *s, int32_t pass, int32_t length, char *text) {
    const int at = pass == 2 ? kMsgPass2At : kMsgPass3At;
    int32_t kind = 0;
    while (pass_record(s, pass, &kind)) {
        if (s->actions % kRenew2 == 0) db__load_trans_renew(s);
        if (s->actions % kActionStop == 0) {
            progress(s, length, text, lib_text(at, long(s->actions)).c_str());
            return false;
        }
    }
    pass_end(s);
    // The number shown includes the end record: ten records followed by it report 11.
    if (s->actions > 0)
        imsg_snprintf(text, size_t(length), _db_db_msg_table_adr(), pass == 2 ? kMsgPass2 : kMsgPass3,
                      long(s->actions));
    return true;
}

// Whether the VOB object of pass 1 carries the project-VOB flags.
void prepass_pvob(db__load_t *s) {
    imsg_print(IMSG_TYPE_OUTPUT, _db_db_msg_table_adr(), kMsgPvobTest);
    int32_t kind = 0;
    for (;;) {
        if (!next_record(s, &kind)) early_end(s);
        // No VOB object before the end record leaves project_vob at its initial 0.
        if (kind == 2) break;
        if (kind != 4) continue;
        uint32_t dbid = 0, mtype = 0, flags = 0;
        uint64_t name = 0;
        tbs_oid_t oid;
        if (!db__dump_get_word(s->current, &dbid) || !db__dump_get_oid(s->current, &oid) ||
            !db__dump_get_word(s->current, &mtype) || !db__dump_get_wide(s->current, &name) ||
            !db__dump_get_word(s->current, &flags))
            db__load_decode_error(s, kSrc, __LINE__);
        if (vob_mtype_t(mtype) == kMtypeVob) {
            // Either bit is enough: flags of 0x20000 or 0x100000 alone both give 1. The scan stops
            // at the first VOB object, and the caller rewinds the file.
            s->project_vob = (flags & kPvobFlags) ? 1 : 0;
            break;
        }
    }
    release_record(s);
    imsg_print(IMSG_TYPE_OUTPUT, _db_db_msg_table_adr(), s->project_vob ? kMsgPvob : kMsgNotPvob);
}

// The well-known objects of pass 1 into the cache.  The whole file is
// scanned: a block of well-known records may be longer than any window
// taken from the end of the file.
void prepass_wk(db__load_t *s) {
    imsg_print(IMSG_TYPE_OUTPUT, _db_db_msg_table_adr(), kMsgWkCache);
    int32_t kind = 0;
    for (;;) {
        if (!next_record(s, &kind)) early_end(s);
        if (kind == 2) break;
        if (kind != 14) continue;
        uint32_t index = 0;
        tbs_oid_t oid;
        if (!db__dump_get_word(s->current, &index) || !db__dump_get_oid(s->current, &oid))
            db__load_decode_error(s, kSrc, __LINE__);
        // Made at the first record of kind 14, so wk_cache stays null for a dump without any.
        if (!s->wk_cache) s->wk_cache = hash_flen_create(kWkBuckets, sizeof(db__load_wk_t), 1, sizeof(tbs_oid_t));
        if (!s->wk_cache) internal(s, __LINE__);
        void *data = nullptr;
        // The entry is filled only on a 0 return; for an oid entered before, the first index
        // stays. The dbid starts at 0, which marks it as not yet resolved.
        if (hash_flen_enter(s->wk_cache, &oid, nullptr, &data) == 0)
            *static_cast<db__load_wk_t *>(data) = {0, int32_t(index)};
    }
    release_record(s);
    imsg_print(IMSG_TYPE_OUTPUT, _db_db_msg_table_adr(), kMsgWkCacheDone);
}

// One slice of the object-type pre-pass over pass 2: true when done.
bool prepass_types(db__load_t *s, int32_t length, char *text) {
    int32_t kind = 0;
    for (;;) {
        if (!next_record(s, &kind)) early_end(s);
        if (kind == 2) break;
        if (kind == 26) {
            tbs_oid_t obj, type;
            if (!db__dump_get_oid(s->current, &obj) || !db__dump_get_oid(s->current, &type))
                db__load_decode_error(s, kSrc, __LINE__);
            // The two ways exclude each other: either the type goes straight into the database,
            // under the pseudo-transaction begun in the start state, or it waits in type_table
            // under the object's oid.
            if (!s->types_in_db) {
                if (!s->type_table) {
                    s->type_table = hash_flen_create(kTypeBuckets, sizeof(tbs_oid_t), 1, sizeof(tbs_oid_t));
                    if (!s->type_table) internal(s, __LINE__);
                    hash_set_dynamic(s->type_table, kTypeGrowth);
                }
                void *data = nullptr;
                if (hash_flen_enter(s->type_table, &obj, nullptr, &data) == 0)
                    std::memcpy(data, &type, sizeof type);
            } else {
                db__load_check_status(s, db_obj_type_set_type(s->handle, &obj, &type), kSrc, __LINE__);
            }
            ++s->types_found;
        }
        release_record(s);
        // The record number is the slice counter here, as actions does not move in a pre-pass. The
        // stop at record 3000 comes after that record is handled, so the next call starts at 3001.
        if (s->record_no % kTypeStop == 0) {
            progress(s, length, text, lib_text(kMsgTypesAt, long(s->record_no), long(s->types_found)).c_str());
            return false;
        }
    }
    // The end record leaves the loop before the release inside it.
    release_record(s);
    imsg_snprintf(text, size_t(length), _db_db_msg_table_adr(), kMsgTypesDone);
    return true;
}

void close_files(db__load_t *s) {
    for (int i = 0; i < 3; ++i) {
        db__dump_in_t *in = &s->pass[i];
        // Done even for a file that was never opened, as the buffer is separate from the stream.
        db__dump_in_free_buffer(in);
        if (!in->stream) continue;
        FILE *f = in->stream;
        // Cleared before the close, so the session never holds a closed stream. A failed close is
        // only reported, and the remaining files are still closed.
        in->stream = nullptr;
        if (unix_nt_fclose(f) != 0) tbs_msg(kTbsClose, kPassNames[i], sys_text(errno));
    }
}

// The abort of the pseudo-transaction: the engine holds no transaction
// (the database is open without them), so only what the handle keeps for
// one goes: the queued string-file frees and the transaction's marks.
void abort_pseudo(db_handle_t *h) {
    // Unlike db__load_trans_end, this returns quietly on a bad handle instead of aborting the
    // call, because it runs during clean-up.
    if (!h || h->magic != DB_HANDLE_MAGIC || h->trans_kind == 0) return;
    // The queued frees are dealt with while the handle still carries its transaction marks.
    DB__BY_SCHEMA(h, db__str_file_really_free)(h, 1);
    h->trans_kind = 0;
    h->trans_area = 0;
    h->trans_id = 0;
    h->lock_char = 0;
    h->trans_failed = 0;
}

// Must cope with a session whose open stopped half way, so the members that may be missing are
// tested first. The object map goes with the delete.
void free_session(db__load_t *s) {
    close_files(s);
    strfile_close_and_free(&s->strings);
    if (s->area) stg_delete_area(&s->area);
    stg_free(s->str_buf);
    s->str_buf = nullptr;
    if (s->event_map) hash_delete_ht(&s->event_map);
    if (s->wk_cache) hash_delete_ht(&s->wk_cache);
    if (s->type_table) hash_delete_ht(&s->type_table);
    if (s->str_cache) db__cache_free(&s->str_cache);
    delete s;
}

}  // namespace

// ---- the pseudo-transaction ----

namespace {
constexpr int32_t kPseudoTimeout = 240, kPseudoDeadman = 59;

}  // namespace

// Runs at every start and end of the pseudo-transaction, and so at each renewal. It does not
// return normally when the handle is bad or the owner's identity cannot be taken.
void db__load_check_handle(db__load_t *s) {
    db_handle_t *h = s->handle;
    if (!h || h->magic != DB_HANDLE_MAGIC) db__err_abort_call();
    if (db__ctrl_become_vob_owner() != 0) db__err_abort_call();
}

void db__load_trans_start(db__load_t *s, int32_t area) {
    db__load_check_handle(s);
    db_handle_t *h = s->handle;
    h->activity = 1;
    h->trans_kind = 2;
    h->trans_area = area;
    h->lock_char = 'i';
    h->trans_timeout = kPseudoTimeout;
    h->trans_id = 1;
    h->deadman_countdown = kPseudoDeadman;
    // The session's own copy is set last, so a failed check leaves it at 0. db__load_close relies
    // on it to tell whether something must be aborted.
    s->trans_area = area;
}

void db__load_trans_end(db__load_t *s) {
    // Makes a second call harmless; db__load_more relies on this when it is called again after the
    // load is done.
    if (s->trans_area == 0) return;
    db__load_check_handle(s);
    db_handle_t *h = s->handle;
    h->activity = 1;
    h->trans_kind = 0;
    h->trans_area = 0;
    h->lock_char = 'w';
    h->trans_timeout = kPseudoTimeout;
    h->trans_id = 0;
    s->trans_area = 0;
}

void db__load_trans_renew(db__load_t *s) {
    // Saved first because the end sets it to 0. A renewal in area 2 starts area 2 again, and one
    // with nothing open starts area 1.
    const int32_t area = s->trans_area;
    db__load_trans_end(s);
    db__load_trans_start(s, area ? area : 1);
}

// ---- the entry points ----

db__load_t *db__load_open(db_handle_t *h, const char *dump_dir, int32_t requested, int32_t *dumped) {
    db__load_t *s = new (std::nothrow) db__load_t;
    if (!s) internal(nullptr, __LINE__);
    s->handle = h;
    s->requested_schema = requested;
    // A raise inside the block comes back as a nonzero status, so the half-made session can be
    // freed before the raise goes on to the caller.
    const int st = pfm_guarded([&] {
        s->str_buf = static_cast<char *>(stg_malloc(DB__LOAD_STR_BUF_START));
        if (!s->str_buf) internal(s, __LINE__);
        s->str_buf_size = DB__LOAD_STR_BUF_START;
        open_pass(s, dump_dir, 0);
        open_pass(s, dump_dir, 1);
        const std::string strings = path_of(dump_dir, DB__DUMP_STRING_NAME);
        if (!strfile_start_load(strings.c_str(), &s->strings)) {
            tbs_msg(kTbsOpen, strings.c_str(), sys_text(errno));
            raise_reported();
        }
        // The area and s->current must both exist before read_header, which reads through the one
        // and releases the other.
        s->area = stg_create_area(DB__LOAD_AREA_CHUNK);
        if (!s->area) internal(s, __LINE__);
        std::string in_memory;
        // Only the presence of the variable counts; its value is not looked at.
        if (ks_getenv_string("ZEPH_LOADER_OBJ_TYPE_IN_MEMORY", &in_memory)) s->types_in_db = 0;
        s->str_cache = db__load_str_cache_alloc();
        s->current = &s->pass[0];
        read_header(s);
        // Pass 3 waits for the header, because only the format tells whether it is expected.
        // Otherwise its size stays 0 and its stream null, which the sums and the end of pass 2
        // depend on.
        if (s->format >= 39) open_pass(s, dump_dir, 2);
        s->links_left = s->pass_size[0] + s->pass_size[1] + s->pass_size[2];
    });
    if (st != 0) {
        // The session is closed first and then the same status is raised again, so the caller gets
        // no session to free.
        pfm_enable();
        db__load_close(h, &s);
        pfm_raise(st);
    }
    *dumped = s->dumped_schema;
    return s;
}

void db__load_more(db_handle_t *, db__load_t *s, int32_t length, char *text, int32_t *done) {
    // Clears the old text, so a step with nothing to report returns an empty one.
    if (length > 0) text[0] = 0;
    switch (s->state) {
    case DB__LOAD_START:
        db__load_trans_start(s, 1);
        s->events = s->types_found = s->actions = s->config_recs = s->config_recs_since = 0;
        s->last_kind = 0;
        // Past this test only formats 34 and 35 into schema 80 or later remain, since read_header
        // admits no other format below 38.
        if (s->format >= 38 || s->requested_schema < 80) {
            s->total_bytes = s->pass_size[0] + s->pass_size[1] + s->pass_size[2];
            s->state = DB__LOAD_PASS1;
        } else {
            // Set for every such load, whether or not the VOB turns out to be a project VOB.
            s->convert_kinds = 1;
            s->state = DB__LOAD_PVOB_PREPASS;
        }
        break;
    case DB__LOAD_PVOB_PREPASS:
        prepass_pvob(s);
        rewind_pass(s, 0);
        s->events = 0;
        if (s->project_vob) {
            s->convert_kinds = 1;
            // Pass 2 counts twice because the type pre-pass reads it through before pass 2 proper.
            // The two scans of pass 1 are not counted.
            s->total_bytes = s->pass_size[0] + 2 * s->pass_size[1] + s->pass_size[2];
            s->state = DB__LOAD_WK_PREPASS;
        } else {
            s->total_bytes = s->pass_size[0] + s->pass_size[1] + s->pass_size[2];
            s->state = DB__LOAD_PASS1;
            // After a rewind the header is the next record again and must be taken before
            // pass_record runs. The project-VOB branch leaves it, as the well-known scan skips
            // kinds it does not want.
            read_header(s);
        }
        break;
    case DB__LOAD_WK_PREPASS:
        prepass_wk(s);
        rewind_pass(s, 0);
        s->events = 0;
        // Pass 1 has been rewound but its header not yet read; that waits until the type pre-pass
        // makes pass 1 current again.
        s->current = &s->pass[1];
        s->state = DB__LOAD_TYPE_PREPASS;
        break;
    case DB__LOAD_TYPE_PREPASS:
        // A false answer leaves the state as it is, so the next call goes on with the same file.
        if (!prepass_types(s, length, text)) break;
        rewind_pass(s, 1);
        s->bytes_before += s->pass_size[1];
        s->events = 0;
        s->current = &s->pass[0];
        s->state = DB__LOAD_PASS1;
        read_header(s);
        break;
    case DB__LOAD_PASS1:
        if (!slice_pass1(s, length, text)) break;
        s->current = &s->pass[1];
        s->bytes_before += s->pass_size[0];
        s->actions = 0;
        // Without this the 2 left by pass 1's end record would make the first record of pass 2
        // look like one after the end.
        s->last_kind = 0;
        s->state = DB__LOAD_PASS2;
        break;
    case DB__LOAD_PASS2:
        if (!slice_pass23(s, 2, length, text)) break;
        // The stream is open only for a dump that has a pass 3; other loads finish here.
        if (s->pass[2].stream) {
            s->current = &s->pass[2];
            s->bytes_before += s->pass_size[1];
            s->actions = 0;
            s->last_kind = 0;
            s->state = DB__LOAD_PASS3;
            // Pass 2 may have moved to area 2, and pass 3 must run in area 1.
            db__load_trans_end(s);
            db__load_trans_start(s, 1);
        } else {
            s->state = DB__LOAD_DONE;
        }
        break;
    case DB__LOAD_PASS3:
        if (!slice_pass23(s, 3, length, text)) break;
        s->bytes_before += s->pass_size[2];
        s->state = DB__LOAD_DONE;
        break;
    case DB__LOAD_DONE:
        break;
    default:
        internal(s, __LINE__);
    }
    *done = s->state == DB__LOAD_DONE;
    if (*done) db__load_trans_end(s);
}

void db__load_close(db_handle_t *, db__load_t **sp) {
    db__load_t *s = *sp;
    if (!s) return;
    db__err_inhibit();
    // Nonzero when a step raised or the caller gave up half way; a completed load has already
    // ended its pseudo-transaction.
    if (s->trans_area != 0) {
        s->trans_area = 0;
        abort_pseudo(s->handle);
    }
    free_session(s);
    *sp = nullptr;
    // Comes after the caller's pointer is nulled, so a raise let through here cannot leave it
    // pointing at freed memory.
    db__err_enable();
}

// Needs no session and does not check the format, so it can answer a schema for a dump that
// db__load_open refuses. A damaged header gives 0 without a message.
int32_t db__load_get_schema_version(const char *dir) {
    const std::string path = path_of(dir, DB__DUMP_PASS1_NAME);
    db__dump_in_t in;
    if (!db__dump_in_open(&in, path.c_str())) {
        tbs_msg(kTbsOpen, path.c_str(), sys_text(errno));
        return 0;
    }
    dump_rec_kind kind = 0;
    uint32_t format = 0, schema = 0;
    // The order matters: the format comes before the schema in the record, and each step runs only
    // if the one before succeeded.
    const bool ok = db__dump_in_next(&in, &kind) == 1 && kind == 1 && db__dump_get_word(&in, &format) &&
                    db__dump_get_word(&in, &schema);
    db__dump_in_close(&in);
    return ok ? int32_t(schema) : 0;
}

// ---- reporting ----

const char *db__load_file_name(db__load_t *s) {
    // Valid only once s->current is set; before that it is an internal error. The name returned is
    // a constant and needs no free.
    const int i = s->current ? pass_index(s, s->current) : -1;
    if (i < 0) internal(s, __LINE__);
    return kPassNames[i];
}

// Names both the record of the dump and the source line that rejected it.
void db__load_decode_error(db__load_t *s, const char *src, int line) {
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), 15, long(s->record_no), db__load_file_name(s), line, src);
    raise_reported();
}

void db__load_string_error(db__load_t *s, const char *why, const char *src, int line) {
    imsg_print(IMSG_TYPE_ERROR, "Damaged string at offset %llu of \"%s\": %s\n", -1,
               static_cast<unsigned long long>(s->str_offset), DB__DUMP_STRING_NAME, why);
    // Does not return, so message 34 is printed only when the caller gives no source position.
    if (src) db__load_decode_error(s, src, line);
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), 34, long(s->record_no), db__load_file_name(s));
    raise_reported();
}

void db__load_kind_error(db__load_t *s, int32_t kind) {
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), kMsgKind, long(s->record_no), db__load_file_name(s),
               int(kind));
    raise_reported();
}

// A zero status returns at once, so a reader can wrap each database call in it. Otherwise the
// first message names the status and the calling line, and the second the record being loaded.
void db__load_check_status(db__load_t *s, db_status_t status, const char *src, int line) {
    if (status == 0) return;
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), 33, int(status), src, line);
    imsg_print(IMSG_TYPE_ERROR, _db_db_msg_table_adr(), 34, long(s->record_no), db__load_file_name(s));
    raise_reported();
}

void db__load_internal(db__load_t *s, int line) { internal(s, line); }
