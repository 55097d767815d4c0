// The dictionary writer: encodes a schema as a .dbd file, with the trailing
// name section (one line per record type, field and set).
//
// Text form, one row a line ('#' starts a comment):
//   pagesize N
//   file NAME d|k PAGESIZE SLOTS SLOTSIZE [static]
//   record NAME FILE LENGTH DATAOFFSET [system] [timestamped]
//   field NAME TYPE LENGTH OFFSET [key=KIND:KEYFILE] [dims=A,B,C] [unsigned]
//         [group] [optkey=N]
//   compound NAME KIND KEYFILE LENGTH FIELD:OFFSET[:d] ...
//   set NAME ORDER OWNER OWNEROFFSET [timestamped]
//   member RECORD OFFSET [SORTFIELD ...]
// Fields and compound keys belong to the record above them (its compound
// keys after its fields, outside its field count), members to the set above
// them; files and records are named or given by index; key
// numbers are given in field-table order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_dict.h"

struct dbd_schema {
    dbe_dictionary dict;
    std::vector<std::string> record_names, field_names, set_names;
};

std::vector<uint8_t> dbd_encode(const dbd_schema &s);
// 0, or -1 with a message in err.
int dbd_write_file(const dbd_schema &s, const std::string &path, std::string *err);
// true on success; false with "line N: ..." in err.
bool dbd_parse_text(const std::string &text, dbd_schema &out, std::string *err);
