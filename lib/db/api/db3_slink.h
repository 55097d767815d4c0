// Exported calls of symbolic-link texts and the print of the string table
// (db_cursor_close, which ends any iteration early, is the frame's:
// db_frame.h).  Each runs in the call frame around the record code of the
// handle's schema; refusals name lib\db\db3.
//
// db_slink_get_text copies the text and a NUL only into a buffer longer
// than the text (else 1, the buffer untouched, no message);
// db_slink_set_text refuses a null text.  db_debug_dump_str_table prints
// with the C library's stdio (not the message tables) and gives 0 after
// printing, 2 for an empty table.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/api/db_handle.h"

// Update call: stores text (NUL-terminated) as the link's new string and
// drops the old one.  8 for an unknown link.
db_status_t db_slink_set_text(db_handle_t *h, tbs_dbid_t slink, const char *text);
// Read call: the text and a NUL into buffer; 1, buffer untouched and no
// message, when size is not more than the text's length.
db_status_t db_slink_get_text(db_handle_t *h, tbs_dbid_t slink, int32_t size, char *buffer);
// Read call: prints every string of the table on standard output
// ("String strid == <id>, string == '<text>'"), in record order; 0 after
// printing, 2 when the table holds no string.
db_status_t db_debug_dump_str_table(db_handle_t *h);
