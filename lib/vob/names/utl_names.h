// Name tables of the object model: each enumeration printed from the
// "vob/utl" message table (so a catalogue may translate it) and, where a parse
// exists, read back.  A to-text conversion formats into a thread_local buffer
// of its own (1024 bytes; 256 for utl_poolkind_to_name) that only that
// conversion writes: the result stays valid until the same conversion runs
// again in the same thread.  A catalogue text longer than the buffer is cut
// and terminated.  A value the table does not list prints the table's fallback
// text with the value.  A parse compares the candidates in the table's order,
// each formatted (through the catalogue, 256 bytes) once per catalogue
// generation and thread, whole and case-sensitively; the first equal one
// wins, no match (or a null text) gives 0.
#pragma once

#include "include/tbs_types.h"
#include "lib/tbs/tbs_vob_xdr.h"

#include <cstddef>
#include <cstdint>

typedef int32_t vob_objsel_kind_t;
typedef int32_t vob_poolkind_t;
typedef int32_t vob_trkind_t;
typedef int32_t vob_traction_kind_t;
typedef int32_t vob_stg_item_t;

const char *utl_mtype_to_str(vob_mtype_t mtype);
vob_mtype_t utl_str_to_mtype(const char *text);
vob_objsel_kind_t utl_mtype_to_objsel_kind(vob_mtype_t mtype);
vob_mtype_t utl_objsel_kind_to_mtype(vob_objsel_kind_t kind);
const char *utl_objsel_kind_to_str(vob_objsel_kind_t kind);
vob_objsel_kind_t utl_str_to_objsel_kind(const char *text);
const char *utl_evkind_to_str(vob_evkind_t kind);
const char *utl_poolkind_to_str(vob_poolkind_t kind);
const char *utl_poolkind_to_name(vob_poolkind_t kind);
const char *utl_occurs_to_str(vob_occurs_t occurs);
const char *utl_globalness_to_str(vob_globalness_t globalness);
const char *utl_mergetype_to_str(vob_mergetype_t mergetype);
const char *utl_trkind_to_str(vob_trkind_t kind);
const char *utl_traction_kind_to_str(vob_traction_kind_t kind);
const char *utl_master_kind_to_str(vob_master_kind_t kind);
const char *utl_replica_preserve_to_str(vob_fx_preserve_t mode);
const char *utl_stg_item_to_str(vob_stg_item_t item);
const char *utl_namegen_rule_to_str(vob_namegen_rule_t rule);

// The name tables' shared steps: format "vob/utl" text index with the
// arguments into buf (size bytes, cut and terminated; empty on failure), and
// compare text with the formatted text of index (a 256-byte candidate).
void utl__format(char *buf, size_t size, int index, ...);
bool utl__matches(const char *text, int index);
