// The operations of each pool kind, by kind (scrub_pool_ops): row 0 none,
// 1 source, 2 derived objects (scrub_do.h), 3 cleartext.
//
// Source pools are never scrubbed: setup 0, ok-to-scrub no, scrub 1001,
// print nothing.  Cleartext pools: every file may go; a file is removed as
// an entry of its directory (opened below the pool's directory, no link
// followed) unless it is in use: another process has it open, which a
// refused write lease on it tells (where leases cannot be taken the file
// counts as not in use).  A file in use or gone is left and counted
// neither as deleted nor in the sizes (SCRUB_FILE_SKIPPED).
#pragma once

#include "etc/scrubber/scrub_records.h"

tbs_status_t error_setup_op(scrub_pool_t *pool);
int error_ok_to_scrub_op(scrub_pool_t *pool, scrub_file_t *file);
tbs_status_t error_scrub_op(scrub_pool_t *pool, scrub_file_t *file);
void error_print_op(scrub_pool_t *pool);

tbs_status_t generic_setup_op(scrub_pool_t *pool);
int generic_ok_to_scrub_op(scrub_pool_t *pool, scrub_file_t *file);
tbs_status_t generic_scrub_op(scrub_pool_t *pool, scrub_file_t *file);
void generic_print_op(scrub_pool_t *pool);
