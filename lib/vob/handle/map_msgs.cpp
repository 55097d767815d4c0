#include "lib/vob/handle/map_msgs.h"

#include "include/tbs_status.h"

namespace {

constexpr imsg_msg_def kDefs[] = {
    {1, "Unable to find pathname to root of versioned object base storage.\n"},  // 0
    {2, "Unable to find mounted pathname to root of versioned object base.\n"},  // 1
    {3, "Versioned object base not found: \"%s\".\n"},  // 2
    {4, "Unable to locate versioned object base with object id: \"%s\".\n"},  // 3
    {5, "Trouble interpreting versioned object base file: \"%s\".\n"},  // 4
    {6, "Not a versioned object base: \"%s\".\n"},  // 5
    {7, "Unable to find local pathname for versioned object base storage: \"%s\".\n"},  // 6
    {8, "Improperly nested transactions.\n"},  // 7
    {9, "Trouble closing VOB database: \"%s\".\n"},  // 8
    {10, "Trouble opening VOB database: \"%s\".\n"},  // 9
    {11, "Error from VOB database: \"%s\".\n"},  // 10
    {12, "Something not found in VOB database: \"%s\".\n"},  // 11
    {13, "Database deadlock detected -- aborting transaction: \"%s\".\n"},  // 12
    {14, "Database timed out -- aborting transaction: \"%s\".\n"},  // 13
    {15, "Unable to access database (format too old): \"%s\".\n"},  // 14
    {16, "Unable to access database (format too new): \"%s\".\n"},  // 15
    {17, "Previous transaction incomplete; database in unknown state: \"%s\".\n"},  // 16
    {18, "Database identifier (dbid) not found in database: \"%s\".\n"},  // 17
    {19, "Unrecognized error from VOB database (%ld): \"%s\".\n"},  // 18
    {23, "Cannot reset intent during transaction.\n"},  // 19
    {24, "Attempt to access two database areas simultaneously (%d and %d).\n"},  // 20
    {25, "Transaction in progress -- forcing abort: \"%s\".\n"},  // 21
    {26, "Attempt to start a transaction when transaction already in progress.\n"},  // 22
    {27, "Transaction in progress -- cannot close database: \"%s\".\n"},  // 23
    {28, "Cannot get database handle -- no transaction in progress.\n"},  // 24
    {29, "Unable to find host name for versioned object base \"%s\": %s.\n"},  // 25
    {30, "Trouble accessing versioned object base file: \"%s\": %s.\n"},  // 26
    {31, "Null VOB handle passed to libvob routine.\n"},  // 27
    {32, "vob name cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 28
    {33, "vob mtype cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 29
    {34, "vob wkobj cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 30
    {35, "Unable to fetch predefined VOB object: %d.\n"},  // 31
    {38, "Database \"%s\" needs recovery; run \"korvctl vobrevive\".\n"},  // 32
    {40, "Permission denied: not VOB owner or privileged user.\n"},  // 33
    {41, "vob poolkind cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 34
    {42, "Unable to register VOB \"%s\": %s.\n"},  // 35
    {43, "Lock on VOB database \"%s\" prevents all write operations.\n"},  // 36
    {44, "vob oid/dbid cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 37
    {45, "Trouble communicating with VOB database: \"%s\".\n"},  // 38
    {46, "Check database log on VOB host \"%s\".\n"},  // 39
    {48, "Abort transaction failed: \"%s\".\n"},  // 40
    {49, "VOB generation number has changed -- aborting transaction: \"%s\".\n"},  // 41
    {50, "VOB object id has changed -- aborting transaction: \"%s\".\n"},  // 42
    {51, "Invalid VOB handle passed to libvob routine: 0x%lx.\n"},  // 43
    {52, "Incompatible versions of Korvel software and/or databases: \"%s\".\n"},  // 44
    {53, "Database \"%s\" does not need recovery.\n"},  // 45
    {54, "vob storage item (%d) has no name.\n"},  // 46
    {56, "Replica id missing for VOB: \"%s\".\n"},  // 47
    {57, "master id/dbid cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 48
    {58, "No transaction in progress despite nonzero transaction count: %d.\n"},  // 49
    {59, "Must be VOB owner to make replica file.\n"},  // 50
    {60, "Unable to get VOB object registry information for vob \"%s\": %s\n"},  // 51
    {61, "Unable to get VOB object registry information for replica uuid \"%s\": %s\n"},  // 52
    {62, "Unable to get VOB tag registry information for replica uuid \"%s\": %s\n"},  // 53
    {63, "Unable to get registry default region information: %s\n"},  // 54
    {64, "VOB is not mounted\n"},  // 55
    {65, "Invalid VOB pool path translation \"%s\".\n"},  // 56
    {66, "Problem reading pool id info \"%s\": %s.\n"},  // 57
    {67, "Insufficient data in pool id file \"%s\".\n"},  // 58
    {68, "Premature EOF in pool id file \"%s\".\n"},  // 59
    {69, "Unrecognized poolkind (\"%s\") in pool id file \"%s\".\n"},  // 60
    {70, "Malformed pool oid (\"%s\") in pool id file \"%s\".\n"},  // 61
    {71, "Malformed replica uuid (\"%s\") in pool id file \"%s\".\n"},  // 62
    {72, "Malformed vob oid (\"%s\") in pool id file \"%s\".\n"},  // 63
    {73, "Problem reading poolkind directory \"%s\": %s.\n"},  // 64
    {74, "Unable to commit transaction: \"%s\" (db status: %ld).\n"},  // 65
    {76, "Name is too long to return in buffer provided: \"%s\".\n"},  // 66
    {77, "Unable to find replica in registry for VOB with object ID:\"%s\"\n"},  // 67
    {78, "Unable to contact VOB with global storage pathname \"%s\"\n"},  // 68
    {79, "Object can't be deleted because it's in use by other object(s): \"%s\".\n"},  // 69
    {80, "Unable to find tag for versioned object base.\n"},  // 70
    {81, "userobj cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 71
    {82, "objflags id/flags cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 72
    {83, "objtype objid/typeid cache: hits=%d  probes=%d  rate=%d%%\n"},  // 73
    {84, "Unable to get VOB object registry information for replica uuid \"%s\" (%s:%s): %s\n"},  // 74
    {85, "Unable to get VOB object registry information for vob family uuid \"%s\": %s\n"},  // 75
    {86, "Unable to get replica uuid from VOB object registry information for VOB family uuid \"%s\": %s\n"},  // 76
    {87, "Unable to get local storage path from VOB object registry information for VOB family uuid \"%s\": %s\n"},  // 77
    {88, "Unable to get local storage path from VOB tag registry information for replica uuid \"%s\": %s\n"},  // 78
    {89, "Unable to get global storage path from VOB tag registry information for replica uuid \"%s\": %s\n"},  // 79
    {90, "Unable to get hostname from VOB tag registry information for replica uuid \"%s\": %s\n"},  // 80
    {91, "Unable to get mount directory pathname from VOB tag registry information for replica uuid \"%s\": %s\n"},  // 81
    {92, "Unable to get family uuid from VOB object registry information for VOB family uuid \"%s\": %s\n"},  // 82
    {93, "fstat cache: hits=%d  probes=%d  rate=%d%%\n"},  // 83
    {95, "Given originator OID does not match the stored OID\n"},  // 84
    {96, "Vob object already exists: \"%s\".\n"},  // 85
    {97, "Unable to contact KVFS server for VOB \"%s:%s\".\n"},  // 86
    {98, "Unable to get local host's platform information.\n"},  // 87
    {99, "There are open cursors -- cannot close database: \"%s\".\n"},  // 88
    {105, "Permission denied: VOB owner or privileged user not local.\n"},  // 89
    {106, "Unable to get DB credentials for objectd.\n"},  // 90
    {108, "eacl cache: hits=%d  probes=%d  rate=%d%%\n"},  // 91
    {109, "No permission to perform operation in VOB: \"%s\".\n"},  // 92
    {110, "objperm id/perm cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 93
    {111, "Unable to fetch permission for object dbid: %d.\n"},  // 94
    {112, "vob tsop_wc_mgr cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 95
    {113, "verelem ver_id/elem_id cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 96
    {114, "verbranch ver_id/branch_id cache:  hits=%d  probes=%d  rate=%d%%\n"},  // 97
};
IMSG_DEFINE_TABLE(kMapTable, "vob_lib", "vob/map", 23, kDefs);
static_assert(sizeof kDefs / sizeof kDefs[0] == 98);

}  // namespace

const imsg_msg_table_t *_map_vob_msg_table_adr() { return &kMapTable; }

void map__error(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, "vob/map", &kMapTable, index, ap);
    va_end(ap);
}

void map__output(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_OUTPUT, "vob/map", &kMapTable, index, ap);
    va_end(ap);
}

void map__tbs_error(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_ERROR, "vob/map", _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}

void map__tbs_warning(int index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(IMSG_TYPE_WARNING, "vob/map", _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}

int map__tracing(int level) { return imsg_should_trace("vob/map", level); }

void map__trace(int level, const char *format, ...) {
    if (!imsg_should_trace("vob/map", level)) return;
    va_list ap;
    va_start(ap, format);
    imsg_print_sharedv(IMSG_TYPE_TRACE, "vob/map", format, -1, ap);
    va_end(ap);
}
