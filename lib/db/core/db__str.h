// The string table: every text and variable-length value a record holds
// lies in a STRING record (record type 5 in both schemas), and the record
// holds its string id, the STRING record's engine address.  Id 0 is the
// empty string and the absence of a string; no record stands for it.
//
// A STRING record holds the length, the hash of the whole string
// (db__misc_hash; key 5001, stored for shared strings only), a use count,
// the offset of the tail in the string file (0 without one), its own
// address and the first 89 bytes.  The bytes from 89 on are the tail, in
// one piece of the string file (db__str_file.h).
//
// Shared strings are found by hash and bytes: storing one equal to a stored
// shared string raises that string's use count instead.  Unshared strings
// are never found and always get a record of their own.  Deleting drops one
// use; the last use deletes the record and queues its tail.
//
// Every operation on an id other than 0 first makes it current and refuses
// any record that is no STRING record.  Stored lengths of 2^31 or more and
// tails outside the string file are refused as damaged stored data before
// anything is sized by them.  Result buffers come from stg_malloc and go
// back through db__str_free_str.
//
// A shared store compares lengths, inline bytes and tails of the strings
// its hash finds.  The last delete queues the tail on the handle
// (deferred_frees, newest first).  A length of 2^31 or more or a tail offset
// below 0 is refused (message 24); a tail the file does not hold (fstat: a
// truncated file), an id that is no STRING record and a use count below 0
// are read failures (message 112).
#pragma once

#include <cstdint>

#include "lib/db/core/db__build.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/engine/dbe_config.h"

// A string id: the STRING record's engine address (one 32-bit word in the
// schema-53 build); 0 none.
typedef db_address db__str_id_t;

// Bytes of a string held in its record (schema 53: 65).
inline constexpr int32_t DB__STR_INLINE = 89;
template <class S>
inline constexpr int32_t db__str_inline = int32_t(sizeof(S::STRING_t::head));

// Stores length bytes as a shared string and returns its id (a null pointer
// or a length of 0 gives 0 and touches nothing).
template <class S>
db__str_id_t db__str_store_str(db_handle_t *h, const void *bytes, int32_t length);
DB__BUILDS(db__str_store_str);
// The same for a string that is never shared: always a new record.
template <class S>
db__str_id_t db__str_store_unshared_str(db_handle_t *h, const void *bytes, int32_t length);
DB__BUILDS(db__str_store_unshared_str);
// A NUL-terminated text as a shared string (its length without the NUL);
// null gives 0.
template <class S>
db__str_id_t db__str_store_ascii_str(db_handle_t *h, const char *text);
DB__BUILDS(db__str_store_ascii_str);

// The id of a shared string equal to length bytes, or 0.
template <class S>
db__str_id_t db__str_find_str(db_handle_t *h, const void *bytes, int32_t length);
DB__BUILDS(db__str_find_str);
template <class S>
db__str_id_t db__str_find_ascii_str(db_handle_t *h, const char *text);
DB__BUILDS(db__str_find_ascii_str);

// A new buffer of length + 1 bytes: the string and a NUL (id 0: only the
// NUL, length 0).
template <class S>
void db__str_get_str(db_handle_t *h, db__str_id_t id, char **out, int32_t *out_length);
DB__BUILDS(db__str_get_str);
template <class S>
char *db__str_get_ascii_str(db_handle_t *h, db__str_id_t id);
DB__BUILDS(db__str_get_ascii_str);
// Copies the string into buffer (capacity bytes) without a NUL; a string
// longer than capacity is refused.  Id 0 gives length 0.
template <class S>
void db__str_get_str_no_alloc(db_handle_t *h, db__str_id_t id, int32_t capacity, void *buffer,
                              int32_t *out_length);
DB__BUILDS(db__str_get_str_no_alloc);
// Frees a buffer of the getters (null accepted) and nulls the pointer.
template <class S>
void db__str_free_str(char **buffer);
DB__BUILDS(db__str_free_str);

// Drops one use of a string; id 0 does nothing.
template <class S>
void db__str_delete_str(db_handle_t *h, db__str_id_t id);
DB__BUILDS(db__str_delete_str);

// A value a record keeps partly in a fixed field of its own: the first
// min(length, fixed_size) bytes go into fixed, the rest (if any) is stored
// as a shared string whose id is returned (0 when everything fit).
template <class S>
db__str_id_t db__str_store_ovf_str(db_handle_t *h, const void *bytes, int32_t length, void *fixed,
                                   int32_t fixed_size);
DB__BUILDS(db__str_store_ovf_str);
// Where such a value lies.
struct db__str_ovf_t {
    db_handle_t *h;
    db__str_id_t id;
    int32_t total;      // the whole value's length
    const void *fixed;  // the record's fixed field
    int32_t fixed_size;
};
// A new NUL-terminated buffer of the whole value.  An id where the value
// fits the fixed field, none where it does not, or a stored rest whose
// length is not total - fixed_size is refused.
template <class S>
char *db__str_get_ovf_str(const db__str_ovf_t *value);
DB__BUILDS(db__str_get_ovf_str);

// Prints every STRING record in record order to standard output; returns 1
// when there is none, else 0.
template <class S>
int32_t db__str_dump_str_table(db_handle_t *h);
DB__BUILDS(db__str_dump_str_table);
