// The readable notation of a dump directory, for hand-written fixtures and
// for comparing dumps: dumpasm turns a .dumpsrc text into the four files,
// dumpdis prints a dump directory back in the same notation.
//
// A .dumpsrc holds a file-name line ("pass1_dump_file", "pass2_dump_file",
// "pass3_dump_file") before the records of that file, one record a line
// ("[ kind field ... ]", the kind in hex or by name), blank lines and
// '#' comments.  A field is copied as written, except:
//   "text"          a shared string (stored once; \" \\ \n \r \t \xHH)
//   ~"text"         a raw string (stored anew every time)
//   bytes:0aff      a byte count and the raw string of the escaped bytes
//   @name           the symbolic oid of name (1 to 8 of [A-Za-z0-9_])
//   value:4:text    a value of that kind, checked and stored in its text
//                   form (the text may be quoted)
// dumpdis prints the fields of each kind by its layout table: strings
// inline, escaped bytes as bytes:, symbolic oids as @name, anything it
// cannot place as the raw token.  With canon it also masks what a load
// renumbers or regenerates and sorts the record runs a load reorders, so
// that two dumps of the same content compare equal as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "include/tbs_uuid.h"

namespace dump_notation {

// The four files of src in dir (which must exist); false with a message
// naming the line.
bool assemble(const std::string &src, const std::string &dir, std::string *err);
// The notation of the dump in dir; the format is read from its header.
// false when pass 1 cannot be read.
bool disassemble(const std::string &dir, bool canon, std::string *out, std::string *err);

// The oid @name stands for; false when name is not 1 to 8 of
// [A-Za-z0-9_].
bool symbolic_oid(std::string_view name, tbs_oid_t *oid);
// The name of a symbolic oid; empty for any other oid.
std::string symbolic_name(const tbs_oid_t &oid);

// The layout of a kind's fields, in the table's notation; null when the
// kind has none.
const char *layout_of(int32_t kind);

}  // namespace dump_notation
