// The engine dictionaries of the VOB database, built from the schema table:
// the physical layout (files, slots, set blocks, key files) is chosen here,
// the record numbers, field numbers, data layouts, keys and sets come from
// the table unchanged.
//
// vobdict (vobdict/vobdict.cpp, built with db__dict.cpp) writes at every
// build bin/vob_db_80.dbd and bin/vob_db_54.dbd (installed into bin/)
// through the engine's dictionary writer, and the header
// gen/lib/db/db__layout.h.  Layout: 4096-byte pages; one data file and one
// key file per area-lock record type (schema 80: 44, 43, 20, 36 for area 1,
// 46 for area 2; schema 54: 18, 25 and 28), every other record type in the
// smallest of its area's data files that fits it and its keys in that
// file's key file, so that an area-lock packet covers every file of its
// area and no file of the other.  db__dict_verify compares an opened
// dictionary with the table; the open of a database refuses one that does
// not match.
//
// The layout header holds one struct per record and schema with its data
// area (db__OBJECT_80_t, db__OBJECT_54_t; one struct for a record laid out
// alike in both), padding members where the table leaves gaps, and a
// static_assert pinning every size and offset to the table.  Its traits:
//  S80::OBJECT            10006 (record type, passed to the engine)
//  S80::OBJECT_t          the layout struct
//  S80::OBJECT_F::dbid    6005 (field or key number; S54 too)
//  S80::SET_DO_NAMES      20014 (S54: 20001)
//  S80::has_TQX_STREAM    true (S54: false, no TQX_STREAM member)
#pragma once

#include <string>
#include <vector>

#include "lib/db/engine/dbe_dictgen.h"

#include "lib/db/engine/dbe_config.h"

// Supported schemas, in the order the database control lists them: the
// build on the 32-bit engine holds schema 53 only.
#if ORVO_DBE_ADDR_BITS == 32
inline constexpr int db__dict_schemas[] = {53};
#else
inline constexpr int db__dict_schemas[] = {54, 80};
#endif

// The dictionary of a schema (53, 54 or 80).
dbd_schema db__dict_build(int schema);
// File name of a schema's dictionary template ("vob_db_80.dbd").
std::string db__dict_template_name(int schema);

struct dbe_task;
// Checks the dictionary of database db that task t has open against the
// table of schema: record types, data lengths, fields (kinds, widths,
// offsets, keys), compound keys and sets.  Empty when they match, else what
// differs first.  A database whose dictionary does not match must not be
// used: the record code reads and writes whole data areas.
std::string db__dict_verify(const dbe_task &t, int db, int schema);

// The engine files that an area lock of schema takes: the data file of each
// record type in record_types and the key files of their keys (file indexes
// of the dictionary).
std::vector<int> db__dict_lock_files(const dbe_dictionary &d, const std::vector<int> &record_types);
// The files (data and key) that hold record type rt or one of its keys.
std::vector<int> db__dict_files_of(const dbe_dictionary &d, int rt);
