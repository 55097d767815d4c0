// Message catalogues: files of numbered sets of numbered texts that replace
// the built-in texts of the message tables (set = table number, message =
// the message's id in its table).
//
// File format (little-endian, offsets from the start of the file):
//   header, 32 bytes: "*nazgul*", major version 1, minor, flags,
//     number of sets (> 0), offset of the first set record (64-bit)
//   set record, 48 bytes, chained: number, reserved, next (64), message
//     records (64), text block (64), text block size, message count,
//     deleted flag, reserved
//   message record, 24 bytes, contiguous: number, reserved, text offset in
//     the block (64, low 32 bits used), deleted flag, reserved
// Texts are NUL-terminated inside their block; sets and messages ascend.
//
// Every offset, count and text is checked against what the file holds: a
// set whose block, records or texts do not fit is absent (lookups give the
// default), a chain that leaves the file makes the file unusable.
//
// A catalogue is not thread-safe; the message system uses it under its lock.
#pragma once

#include <cstddef>

struct imsg_cat_t;

// The result for an empty name or exhausted memory.
#define IMSG_CAT_NOMEM (reinterpret_cast<imsg_cat_t *>(-1))

// Load modes: 1 reads every set at open and closes the file; any other
// value reads a set at its first lookup and keeps the file open.
enum : int { IMSG_CAT_LOAD_LAZY = 0, IMSG_CAT_LOAD_ALL = 1 };

// The catalogue of a library name, or of a path (a name with '/'): a
// catalogue, null (none found, or unusable), or IMSG_CAT_NOMEM.  The search
// list is NLSPATH, then <OrvoMsgHome>/bin/resdll/%N_%L.cat, then the same
// under the product home; elements are separated by ';', %N is the name, %L
// the language (imsg_cat_language); expanded elements longer than 1023
// bytes are skipped.
imsg_cat_t *imsg_cat_open(const char *name, int mode);
imsg_cat_t *imsg_cat_open_file(const char *path, int mode);
// The same decoder over bytes in memory; label names the catalogue in the
// messages.  The bytes must outlive a lazily loaded catalogue.
imsg_cat_t *imsg_cat_open_buffer(const void *data, size_t size, const char *label, int mode);
// The text of (set, message), or dflt when the catalogue is null or
// IMSG_CAT_NOMEM or lacks it.  The text lives as long as the catalogue.
const char *imsg_cat_gets(imsg_cat_t *cat, int set, int message, const char *dflt);
void imsg_cat_close(imsg_cat_t *cat);

// The three-letter interface language from LANG ("ENU" when it is unset or
// not known), into out (4 bytes).
void imsg_cat_language(char out[4]);
