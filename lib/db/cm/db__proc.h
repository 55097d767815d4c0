// Process definitions of the older process model, stored in pieces so the
// rule matcher (db__proc_match.h) finds the rules of one operation by key:
//   PROCDEF        {uuid, its hash, version dbid (optional key), encoded
//                  definition without libraries and rules, its first word,
//                  reference count}; key (hash, string id); owner of the
//                  subroutine-library records (PROCDEF_2) in list order;
//   PROC_RULE      one per rule {procdef address, uuid, encoded rule
//                  without actions, performer list, state-list overflow,
//                  position, performer and state filter kinds, state count,
//                  34 inline state bytes}; key (address, position); owner
//                  of one PROC_SELECTOR per operation selector, keyed (hash,
//                  operation, position, value, mode, single state);
//   PROC_ACTION    one per action {address, encoded action, performer
//                  list, rule position, position, kind word, performer
//                  filter kind}; key (address, rule position, position).
// Performer lists are unshared strings of 32-bit entries: user dbids, role
// dbids with bit 0x08000000; each listed user, role and state holds one
// reference while stored.  Schema 80 registers a new definition's uuid in
// the first null uuid field of the project-VOB instance record.
//
// Reading walks the stored rules and actions of a definition forward: the
// positions must run 0, 1, 2, ... without a gap (anything else, a count
// that does not match its string, and a failed decode are refused as
// damaged stored data), and nothing is allocated beyond what is stored.
//
// Process variables: PROC_VAR {object, name id, overflow id, type, mtype,
// length, 86 inline bytes}, at most one per (object, name).
//
// Encodings are the XDR routines of the wire types (lib/tbs) over memory
// streams (db__proc_xdr.h).  References keep the schema-80 floor of 1 (so
// an ever-referenced principal stays).  Schema 80's registration order is
// 23002, 23006, 23005, 23004, 23009, 23007, 23003, 23008; a ninth is stored
// but not registered, and deletion keeps the registration and every process
// variable.  Arrays are sized by the records found, never by a stored
// position or count; a state count must match its strings
// (db__str_get_ovf_str checks the stored rest before it sizes a buffer).
// An empty variable value deletes; the inherited lookup walks the activity
// parents (a chain that comes back on itself is refused).
#pragma once

#include <cstdint>
#include <vector>

#include "include/tbs_types.h"
#include "include/tbs_uuid.h"
#include "lib/db/core/db__build.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__fwd.h"
#include "lib/db/core/db__src.h"
#include "lib/tbs/tbs_procdef_xdr.h"

// Inline bytes of a rule's state list and of a variable's value (26 and
// 62 in schema 53).
#if ORVO_DB_SCHEMA53
inline constexpr int32_t DB_PROC_STATES_INLINE = 26;
inline constexpr int32_t DB_PROC_VAR_INLINE = 62;
#else
inline constexpr int32_t DB_PROC_STATES_INLINE = 34;
inline constexpr int32_t DB_PROC_VAR_INLINE = 86;
#endif
// The bit of a performer entry that names a role.
inline constexpr uint32_t DB_PROC_ROLE_BIT = 0x08000000u;

// A process definition's record address as the rule and action keys hold
// it: two words, or one in schema 53.
#if ORVO_DB_SCHEMA53
using db__proc_addr_t = uint32_t;
#else
using db__proc_addr_t = uint64_t;
#endif
// Values of the rule key (procdef address, position; 12 bytes, 8 in schema
// 53) and of the action key (address, rule position, position).
struct db__proc_rule_key_t {
    db__proc_addr_t procdef;
    int32_t position;
#if !ORVO_DB_SCHEMA53
    int32_t unused;
#endif
};
struct db__proc_action_key_t {
    db__proc_addr_t procdef;
    int32_t rule;
    int32_t position;
};
#if ORVO_DB_SCHEMA53
static_assert(sizeof(db__proc_rule_key_t) == 8 && sizeof(db__proc_action_key_t) == 12);
#endif

// ---- definitions ----
// Stores def under uuid; a uuid that already has a definition is refused.
template <class S>
void db__process_set_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t version,
                             const vob_procdef_rec_t *def);
DB__BUILDS(db__process_set_procdef);
// 0 with the version dbid and a new tree (db__process_free_procdef), or 2
// with both null.
template <class S>
int32_t db__process_get_procdef(db_handle_t *h, const tbs_uuid_t *uuid, tbs_dbid_t *version,
                                vob_procdef_rec_t **def);
DB__BUILDS(db__process_get_procdef);
template <class S>
void db__process_free_procdef(vob_procdef_rec_t *def);
DB__BUILDS(db__process_free_procdef);
// 0 (also at once for the null uuid), or 2.  Variables and the project-VOB
// registration stay.
template <class S>
int32_t db__process_delete_procdef(db_handle_t *h, const tbs_uuid_t *uuid);
DB__BUILDS(db__process_delete_procdef);
// The next batch in key order (uuid hash, string id).
template <class S>
void db__process_next_procdef(db_handle_t *h, db__cursor_t **cursor, int32_t max,
                              tbs_uuid_t *uuids, tbs_dbid_t *versions, int32_t *count);
DB__BUILDS(db__process_next_procdef);
// The uuid of the definition the version carries (none: a dbid error).
template <class S>
void db__process_get_procdef_ver_uuid(db_handle_t *h, tbs_dbid_t version, tbs_uuid_t *uuid);
DB__BUILDS(db__process_get_procdef_ver_uuid);
// 0 with the libraries of the execution type (a null array when the
// definition has none at all), or 2.
template <class S>
int32_t db__process_find_subr_libs(db_handle_t *h, const tbs_uuid_t *uuid,
                                   vob_procdef_exec_type_t exec_type, int32_t *count,
                                   vob_procdef_subr_library_t **libs);
DB__BUILDS(db__process_find_subr_libs);
template <class S>
void db__process_free_subr_libs(int32_t count, vob_procdef_subr_library_t *libs);
DB__BUILDS(db__process_free_subr_libs);

// ---- reference counts (0, or 2 when there is no definition) ----
template <class S>
int32_t db__process_add_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid);
DB__BUILDS(db__process_add_procdef_ref);
// Schema 80 never goes below 1, schema 54 never below 0; detach clears the
// version.
template <class S>
int32_t db__process_rm_procdef_ref(db_handle_t *h, const tbs_uuid_t *uuid, int32_t detach,
                                   int32_t *count);
DB__BUILDS(db__process_rm_procdef_ref);
template <class S>
int32_t db__process_get_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t *count);
DB__BUILDS(db__process_get_procdef_ref_cnt);
template <class S>
int32_t db__process_set_procdef_ref_cnt(db_handle_t *h, const tbs_uuid_t *uuid, int32_t count);
DB__BUILDS(db__process_set_procdef_ref_cnt);

// ---- process variables ----
// Replaces the variable; a null or empty value only deletes it.
template <class S>
void db__process_set_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                         vob_procdef_pvar_type_t type, vob_mtype_t mtype, const char *value);
DB__BUILDS(db__process_set_var);
// 1 with type, mtype and a new value buffer; 0 with a null value and mtype
// 0 (type untouched).
template <class S>
int32_t db__process_get_var(db_handle_t *h, tbs_dbid_t object, const char *name,
                            vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value);
DB__BUILDS(db__process_get_var);
// As db__process_get_var on the activity, then up its parents.
template <class S>
int32_t db__process_inherited_get_var(db_handle_t *h, tbs_dbid_t activity, const char *name,
                                      vob_procdef_pvar_type_t *type, vob_mtype_t *mtype,
                                      char **value);
DB__BUILDS(db__process_inherited_get_var);
template <class S>
void db__process_free_var(char *value);
DB__BUILDS(db__process_free_var);
// One variable a call in name-id order; at the end the cursor is closed and
// the outputs are null.
template <class S>
void db__process_next_vars(db_handle_t *h, tbs_dbid_t object, db__cursor_t **cursor, char **name,
                           vob_procdef_pvar_type_t *type, vob_mtype_t *mtype, char **value);
DB__BUILDS(db__process_next_vars);
template <class S>
void db__process_free_next_vars(char *name, char *value);
DB__BUILDS(db__process_free_next_vars);
template <class S>
void db__process_delete_var(db_handle_t *h, tbs_dbid_t object, const char *name);
DB__BUILDS(db__process_delete_var);
// db__process_delete_var_all is declared in db__fwd.h.

// ---- for the matcher ----
// 0 with the definition's record current and read into *rec, or 2.
template <class S>
int32_t db__process_find_procdef(db_handle_t *h, const tbs_uuid_t *uuid,
                                 typename S::PROCDEF_t *rec);
// The state dbids of a rule record, bounded by the record's count and
// checked against its strings.
template <class S>
void db__process_read_states(db_handle_t *h, const typename S::PROC_RULE_t &rule,
                             std::vector<tbs_dbid_t> *states);
// The entries of a performer list (string id 0: none).
template <class S>
void db__process_read_performers(db_handle_t *h, uint64_t id, std::vector<uint32_t> *entries);
