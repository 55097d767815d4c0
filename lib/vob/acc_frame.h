// The access-check frame: what every access check shares (calling
// identity, order of the partial checks, result statuses) and the
// "vob/acc" message catalogue.  A stub (stubs.tab) until the module is
// built.
#pragma once

#include "lib/ks/credutl.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_vob_xdr.h"
#include "lib/vob/vobinfo.h"

const imsg_msg_table_t *_acc_vob_msg_table_adr();
