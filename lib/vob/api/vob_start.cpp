/*
 * Fills one table of object reads and one of upcalls, and hands their addresses to the layers
 * below. Both tables are constexpr, so they are complete before the static initializer here calls
 * vob_start.
 */
#include "lib/vob/api/vob_start.h"

#include "lib/vob/access/acc_acl.h"
#include "lib/vob/access/acc_locks.h"
#include "lib/vob/access/acc_reads.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/model/branch.h"
#include "lib/vob/model/elem.h"
#include "lib/vob/model/event.h"
#include "lib/vob/model/hlink.h"
#include "lib/vob/model/lbtype.h"
#include "lib/vob/model/ob_scan.h"
#include "lib/vob/model/obj_attrs.h"
#include "lib/vob/model/obj_fstat.h"
#include "lib/vob/model/obj_hlinks.h"
#include "lib/vob/model/obj_ident.h"
#include "lib/vob/model/obj_master.h"
#include "lib/vob/model/obj_perm.h"
#include "lib/vob/model/replica.h"
#include "lib/vob/model/type.h"
#include "lib/vob/model/ver_ckout.h"
#include "lib/vob/model/ver_ident.h"
#include "lib/vob/pools/pool.h"
#include "lib/vob/pools/tsop.h"

namespace {

// ACC_READS expands to one entry per read, and the macro keeps the name and drops the parameters.
// Entries are matched to members by position.
constexpr acc_reads_t kReads = {
#define VOB_START_READ(name, params) name,
    ACC_READS(VOB_START_READ)
#undef VOB_START_READ
};

// Also matched by position, so the order must follow the members of map_upcalls_t.
constexpr map_upcalls_t kUpcalls = {
    acc_check_open_vob, acc_clear_type_locked, tsop_find_mgr_name, ob_next_objs, pool_get_pname,
};

// The comma expression gives the void call a value, so that a variable's initializer can run it.
[[maybe_unused]] const bool g_started = (vob_start(), true);

}  // namespace

extern "C" void vob_start() {
    acc_set_reads(&kReads);
    map_set_upcalls(&kUpcalls);
}
