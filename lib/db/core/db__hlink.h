// Hyperlinks and arrows.  A hyperlink (mtype 10) joins a from-object to a
// to-object; either end and the hyperlink object may lie in other VOBs.
// Each database a hyperlink touches records an arrow for it:
//
// - where the hyperlink object lies: a HLINK_ARROW record keyed by the
//   hyperlink's dbid (key 52000) with the local end (near end; the flag is
//   1 when it is the from-end) and the other end, as a dbid when it is
//   local too (then the near end is the from-end and key 52007 is stored)
//   or as its VOB oid and oid;
// - where only an end lies: a HLINK_ARROW_2 record keyed by the hash of the
//   hyperlink oid (0x40000000 | 29 bits; key 53003, with duplicates) or,
//   when another hyperlink of the database took that hash, by a generated
//   dbid (optional key 53000), naming the local end (the flag is 1 when it
//   is the to-end), the hyperlink's VOB, oid and type and the far end's oid.
//
// An arrow dbid tells by its top bits which record it names: below
// 0x20000000 an arrow record, 0x2... a generated and 0x4... a hash dbid of
// an arrow second record; any other value is refused.  The hyperlink type
// record (HLINK_TYPE) keeps the type's flags, two texts and two occurrence
// rules.  Also here: the hyperlinks a version inherits along its
// predecessors and the merge test of two branches.
//
// Creation checks the description against this database (its VOB, the ends
// that must resolve, no second arrow of a hyperlink) and refuses a version
// or branch end whose lock has 0x1000000; each is a refusal (24, 1, the
// update cannot commit), not the end of the process.  An object's arrows
// come in three phases (arrow records by near end, by local far end, arrow
// second records by local end), up to 256 keys an engine pass; with a type
// filter a scan limit ends a call after that many keys of the first two
// phases, cursor open.  A type's arrows come one kind a call, at most
// max(max, 128) keys each.  Objects with arrows are not deleted; nor is a
// hyperlink whose arrow stands.
//
// Inherited hyperlinks walk the predecessors from a version to a stop
// version, collecting each version's arrows (64 a batch) into a list from
// stg_malloc (newest first; freed, also when the walk unwinds, with
// unwinding inhibited); nearest-only keeps per type only the nearest
// version's (an integer hash table by type when no type is given).  A walk
// that meets a version twice (damaged predecessors) is refused.  The merge
// test: arrows of the type leaving the from branch's latest version to
// versions of the to branch (16 a batch; the highest number wins, unsigned,
// a placeholder only while nothing better was taken); without one, the
// branch itself, or a to branch that sprouted, directly or further up, at
// that latest version (the climb is bounded).  HLINK_TYPE beside every
// hyperlink type (type kind hltype): new texts are stored before the old
// ones are dropped.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"

// The description of one arrow.
struct db_arrow_info_t {
    tbs_dbid_t hlink_type;
    tbs_oid_t hlink_vob_oid;
    tbs_oid_t hlink_oid;
    tbs_oid_t from_vob_oid;
    tbs_oid_t from_oid;
    tbs_oid_t to_vob_oid;
    tbs_oid_t to_oid;
};

// One hyperlink a version inherits (the version it is on, its depth: 0 the
// asked version, 1 its predecessor, ...); lists from stg_malloc.
struct db_inherited_hlink_t {
    tbs_dbid_t version;
    tbs_dbid_t hlink_type;
    tbs_oid_t hlink_oid;
    int32_t depth;
    db_inherited_hlink_t *next;
};

// Arrow dbid classes.
inline constexpr tbs_dbid_t DB_ARROW_GENERATED = 0x20000000u;
inline constexpr tbs_dbid_t DB_ARROW_HASHED = 0x40000000u;
// Arrows read by dbid or hyperlink oid per call.
inline constexpr int32_t DB_ARROWS_MAX = 50;
// The hash dbid of a hyperlink oid.
tbs_dbid_t db__hlink_oid_hash(const tbs_oid_t *hlink_oid);

// ---- arrows ----

// The arrow of the description in this database; its dbid.  A description
// that does not fit this database (VOBs, ends that do not resolve, a second
// arrow of one hyperlink) and a version or branch end locked against it
// are refused.
template <class S>
tbs_dbid_t db__hlink_create_arrow(db_handle_t *h, const db_arrow_info_t *info);
DB__BUILDS(db__hlink_create_arrow);
template <class S>
void db__hlink_get_arrow(db_handle_t *h, tbs_dbid_t arrow, db_arrow_info_t *info);
DB__BUILDS(db__hlink_get_arrow);
// The hyperlink's arrow in this database, or 0.
template <class S>
tbs_dbid_t db__hlink_find_arrow(db_handle_t *h, const tbs_oid_t *hlink_oid);
DB__BUILDS(db__hlink_find_arrow);
// For the first min(n, 50) arrows: the type and one end (the from-end when
// from is not 0): a local end as its dbid, an end elsewhere as its VOB's
// oid and the hyperlink's oid.
template <class S>
void db__hlink_get_arrows_dbids(db_handle_t *h, const tbs_dbid_t *arrows, int32_t n, int32_t from,
                                tbs_dbid_t *ends, tbs_dbid_t *types, tbs_oid_t *vob_oids,
                                tbs_oid_t *oids, int32_t *count);
DB__BUILDS(db__hlink_get_arrows_dbids);
// The same for hyperlinks given by oid; one without an arrow here gives
// end 0 and null oids.
template <class S>
void db__hlink_oids_get_objs(db_handle_t *h, const tbs_oid_t *hlink_oids, int32_t n, int32_t from,
                             tbs_dbid_t *ends, tbs_dbid_t *types, tbs_oid_t *vob_oids,
                             tbs_oid_t *oids, int32_t *count);
DB__BUILDS(db__hlink_oids_get_objs);
template <class S>
void db__hlink_delete_arrow(db_handle_t *h, tbs_dbid_t arrow);
DB__BUILDS(db__hlink_delete_arrow);
// Iterators (null cursor starts; closed when finished).
// The arrows whose from-end (from not 0) or to-end is the object, of one
// hyperlink type (0: any).  A scan limit above 0 ends a call after that
// many keys of the local arrow records with the cursor open.
template <class S>
void db__hlink_next_obj_batch_arrows(db_handle_t *h, tbs_dbid_t object, int32_t from,
                                     tbs_dbid_t type, db__cursor_t **cursor, int32_t max,
                                     int32_t scan_limit, tbs_dbid_t *arrows, int32_t *count);
DB__BUILDS(db__hlink_next_obj_batch_arrows);
template <class S>
void db__hlink_next_obj_arrows(db_handle_t *h, tbs_dbid_t object, int32_t from, tbs_dbid_t type,
                               db__cursor_t **cursor, int32_t max, tbs_dbid_t *arrows,
                               int32_t *count);
DB__BUILDS(db__hlink_next_obj_arrows);
// Every arrow of a hyperlink type (0: all): the arrow records, then the
// arrow second records, one kind per call.
template <class S>
void db__hlink_type_next_arrows(db_handle_t *h, tbs_dbid_t type, db__cursor_t **cursor, int32_t max,
                                tbs_dbid_t *arrows, int32_t *count);
DB__BUILDS(db__hlink_type_next_arrows);

// ---- the version tree ----

// The hyperlinks of the version and its predecessors back to the stop
// version (itself included), of one type (0: any); nearest-only keeps per
// type only the nearest version's.  Newest element first.
template <class S>
db_inherited_hlink_t *db__hlink_get_inherited_hlinks(db_handle_t *h, tbs_dbid_t version,
                                                     tbs_dbid_t stop, tbs_dbid_t type,
                                                     int32_t nearest_only);
DB__BUILDS(db__hlink_get_inherited_hlinks);
template <class S>
void db__hlink_free_inherited_hlinks(db_inherited_hlink_t **list);
DB__BUILDS(db__hlink_free_inherited_hlinks);
// 1 when branch from is merged into branch to: a merge arrow of the type
// leaves from's latest version for a version of to (*arrow the one to the
// highest number), or to sprouted, directly or further up, at from's
// latest version.
template <class S>
int32_t db__hlink_find_merge(db_handle_t *h, tbs_dbid_t type, tbs_dbid_t from, tbs_dbid_t to,
                             tbs_dbid_t *arrow);
DB__BUILDS(db__hlink_find_merge);

// ---- hyperlink objects and types ----

// The hyperlinks that have an arrow record here; a new cursor needs mtype 10.
template <class S>
int32_t db__hlink_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor, int32_t max,
                            tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__hlink_next_objs);
// A hyperlink whose arrow still exists is refused.
template <class S>
void db__hlink_delete_obj(db_handle_t *h, tbs_dbid_t hlink);
DB__BUILDS(db__hlink_delete_obj);
template <class S>
void db__hlink_type_create_obj(db_handle_t *h, tbs_dbid_t type);
DB__BUILDS(db__hlink_type_create_obj);
// New texts are stored before the old ones are dropped.
template <class S>
void db__hlink_type_update_info(db_handle_t *h, tbs_dbid_t type, int32_t flags, const char *text1,
                                vob_occurs_t occurs1, const char *text2, vob_occurs_t occurs2);
DB__BUILDS(db__hlink_type_update_info);
// The texts as string ids.
template <class S>
void db__hlink_type_get_info(db_handle_t *h, tbs_dbid_t type, int32_t *flags, uint64_t *text1,
                             vob_occurs_t *occurs1, uint64_t *text2, vob_occurs_t *occurs2);
DB__BUILDS(db__hlink_type_get_info);
// The hyperlink type objects by dbid; a new cursor needs mtype 16.
template <class S>
int32_t db__hlink_type_next_objs(db_handle_t *h, vob_mtype_t mtype, db__cursor_t **cursor,
                                 int32_t max, tbs_dbid_t *dbids, int32_t *count);
DB__BUILDS(db__hlink_type_next_objs);
template <class S>
void db__hlink_type_delete_obj(db_handle_t *h, tbs_dbid_t type);
DB__BUILDS(db__hlink_type_delete_obj);
// db__hlink_obj_has_arrows: db__fwd.h.
