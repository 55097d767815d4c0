// Coding helpers of the generated operation-log entry records.
//
// oplog_xdr_counted: a counted array whose count travels as its own field
// before it.  Encoding sends `count` as the array's length, then the
// elements.  Decoding reads the length, fails when it differs from
// `count` or the stream cannot hold that many units, and allocates (C
// heap) only then; a length of 0 decodes to a null array.  A failed
// element decode frees what the array held at once and nulls it.  Free
// releases `count` elements and the array, and nulls it.
#pragma once

#include <cstdint>

#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"

int oplog_xdr_counted(ks_xdr_t *x, void **arrp, uint32_t count, uint32_t elsize,
                      xdr_zq_proc_t proc);
// One element of a string array: a 32-bit length (-1 null), the bytes.
int oplog_xdr_string_elem(ks_xdr_t *x, void *sp, void *arg);
