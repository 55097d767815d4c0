// The object walk and the ownership profile.
//
// Walk order: 44 positions of meta types (element types before elements,
// elements before derived objects and versions); "-t" names positions.
// A position's meta type is skipped when it is 0, 21, 22, 23, 26 or 33;
// below feature level 7 when it is 35 to 42, from 7 when it is 28; without
// debug when it is 1, 4, 19 or 25.  Objects come in batches of the larger
// of 128 and the batch size; with a batch size above 1 a batch's reads run
// in one read transaction.  Each object's stored owner and group enter the
// SID tables and a record joins the list of its meta type: elements with
// their type's delta flag (and rolemap in ACL mode), versions with their
// element's record, pools (under -recover_filesystem) with their kind and
// pathnames, element types with their manager, policies and rolemaps with
// what they hold and their user and group entries.  The walk prints a
// count per meta type, flushed.
//
// Profile: the storage identity's lines, then every list by meta type in
// batches (versions with their source and cleartext containers, derived
// objects with their data container, each fetched relative to the storage
// directory), names and SID texts as resolved.
#pragma once

#include <cstdio>

#include "sidtrek/sidtrek.h"

inline constexpr int SIDTREK_POSITIONS = 44;
// The meta type of walk position p (1 to 44).
vob_mtype_t sidtrek_walk_mtype(int position);
// The position of a meta type (0: none).
int sidtrek_walk_position(vob_mtype_t mtype);
// The last position a feature level walks by default.
int sidtrek_default_last_position(int feature_level);
bool sidtrek_walk_skips(vob_mtype_t mtype, int feature_level, bool debug);

// 0, or 1 after the failure's message.
tbs_status_t sidtrek_walk_vob(sidtrek_run_t &run);
// 0, or the failure's status (the caller prints the message).
tbs_status_t sidtrek_write_profile(sidtrek_run_t &run, FILE *file);
