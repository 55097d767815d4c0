// The SID tables: the walk's user and group tables (rows 0 and 1 NOBODY,
// row 2 the storage identity's owner or primary group, then every SID in
// the order the walk meets it), the two mapping tables of the mapping file,
// the resolution that names each row and decides its target, the dump file
// and the guard against mapping the product administrators group.
//
// Mapping file: lines of at most 4096 bytes (a longer one is skipped
// whole, and so is one whose row's dump line would be longer), cut at the
// first CR or LF, split at commas with runs of
// separators counting as one; the first four fields must be there; "#"
// starts a comment.  A SID field "S-..." (or "s-...") is a Windows SID
// string, anything else one of the identity forms ("NOBODY", "DONTCARE",
// "UNIX:UID-n", "UNIX:GID-n", "NT:S-...", "SID:t.hex").  New name IGNORE:
// DONTCARE (never mapped); DELETE: NOBODY (mapped to the VOB owner or
// primary group at resolution).  A line that maps onto a SID another
// line maps from (a chain A to B, B to C, in either order; a DELETE line
// maps onto the VOB owner's or group's target, not onto NOBODY) refuses
// the whole file before anything is changed: its message names both lines
// and the run fails.  Otherwise nothing on a line can fail the run; a
// mapping file that cannot be opened does.  What the reader accepts
// reads back the same from its dump form.
//
// Dump file: users, an empty line, groups; a row with count 0, a DONTCARE
// old SID, or NOBODY as both old and new SID is left out unless debug.
// Fed back as a mapping file it gives the same mappings.
#pragma once

#include <cstdio>

#include "sidtrek/sidtrek.h"

// Find-or-add of a SID met on an object of meta type mtype: NOBODY on
// 1, 3, 4, 6, 8, 11, or without -nobody, counts on row 0; otherwise an
// equal SID from row 1 on; otherwise a new row.  The row.
int sidtrek_enter_sid(sidtrek_sid_table_t *table, const credutl_sid_t &sid, vob_mtype_t mtype,
                      bool nobody);

// The fixed rows of both tables and the identity's supplementary groups
// entered after them.
void sidtrek_init_tables(const credutl_sid_credentials_t &ids, bool nobody,
                         sidtrek_sid_table_t *users, sidtrek_sid_table_t *groups,
                         sidtrek_vob_identity_t *identity);

// A SID field of the mapping file: true with *sid, false when it does not
// parse.
bool sidtrek_parse_sid(const char *text, credutl_sid_t *sid);

// Reads the mapping file into the two mapping tables (an empty path: two
// empty tables).  0, the errno status of an open that failed, or 1001 for
// a chained file (after their messages).  ids: the storage identity
// (DELETE of its owner or primary group is refused).
tbs_status_t sidtrek_read_map_file(const std::string &path, const credutl_sid_credentials_t &ids,
                                   bool debug, sidtrek_sid_table_t *user_map,
                                   sidtrek_sid_table_t *group_map);
// The same over text (the reader of sidtrek_read_map_file, for the fuzz
// target): every line of text, name naming it in the message of a chain;
// 0, or 1001 at the first chain (both tables then empty).
tbs_status_t sidtrek_read_map_text(const char *text, size_t size, const std::string &name,
                                   const credutl_sid_credentials_t &ids, bool debug,
                                   sidtrek_sid_table_t *user_map, sidtrek_sid_table_t *group_map);

// Names every row from row 2 on and applies the mapping table and the
// automatic rules; row 1 ends mapped to row 2's target.
void sidtrek_resolve_table(sidtrek_sid_table_t *table, const sidtrek_sid_table_t &map,
                           bool is_group, bool sidhistory, bool unknown, bool debug);

// A table in dump form; the number of rows written.
int sidtrek_write_dump(FILE *file, const sidtrek_sid_table_t &table, bool is_group, bool raw,
                       bool debug);

// 0, or 1001 after its message when the product administrators group is
// mapped (or its SID cannot be had).
tbs_status_t sidtrek_check_admin_group(const sidtrek_sid_table_t &groups);

// A row's target: its new SID when mapped, else its old one.
const credutl_sid_t &sidtrek_target(const sidtrek_sid_entry_t &row);
