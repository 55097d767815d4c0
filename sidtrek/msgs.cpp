// sidtrek's message table and usage text.
#include "sidtrek/msgs.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Ids rise with the index; each row stands at its enumerator.
constexpr imsg_msg_def kDefs[] = {
    {1, "Missing profile-path\n"},  // ST_MISSING_PROFILE
    {2, "Missing mapfile-path\n"},  // ST_MISSING_MAPFILE
    {3, "Missing logfile-path\n"},  // ST_MISSING_LOGFILE
    {4, "-t[ype] mtype[:mtype]\tSpecify the meta type or the range of meta types:\n"},  // ST_TYPE_HELP
    {5, " \"%s\"\n"},  // ST_TYPE_NAME
    {6, "Invalid meta type\n"},  // ST_INVALID_MTYPE
    {7, "Missing max_objs\n"},  // ST_MISSING_MAX_OBJS
    {8, "Missing VOB tag\n"},  // ST_MISSING_TAG
    {9, "Missing dump-path\n"},  // ST_MISSING_DUMP
    {10, "Dumpfile \"%s\" already exists!\n"},  // ST_DUMP_EXISTS
    {11, "Failed to enter ACL RECOVERY MODE"},  // ST_ACL_RECOVERY
    {12, "Unable to resolve VOB tag \"%s\": %s\n"},  // ST_RESOLVE_TAG
    {13, "Unable to resolve VOB feature level \"%s\": %s\n"},  // ST_FEATURE_LEVEL
    {14, "Can not allocate memory\n"},  // ST_NO_MEMORY
    {15, "Unable to determine VOB's hostname for \"%s\": %s\n"},  // ST_HOSTNAME
    {16, "You must run this command on the host \"%s\"\n"},  // ST_WRONG_HOST
    {17, "Unable to get VOB owner SID for \"%s\": %s\n"},  // ST_OWNER_SID
    {18, "Unable to get VOB owner for \"%s\": %s\n"},  // ST_OWNER
    {19, "Insufficient permission to fix protection: %s\n"},  // ST_PERMISSION
    {20, "Can't determine whether VOB is replicated: %s\n"},  // ST_IS_REPLICATED
    {21, "Can't get VOB's replica object: %s"},  // ST_REPLICA_OBJ
    {22, "Can't get VOB's replica information: %s\n"},  // ST_REPLICA_INFO
    {23, "Purging VOB's supplementary groups may cause the import failures\nif you have not run sidtrek on all replicas.\n"},  // ST_PURGE_WARN
    {24, "You'll need to run sidtrek again with -delete_groups option\nafter fixing all replicas.\n"},  // ST_RUN_AGAIN
    {25, "Do you really want to proceed with fixing the identity preserving replica?"},  // ST_PROCEED
    {26, "Can not hold an administrative lock on VOB \"%s\"\n"},  // ST_ADMIN_LOCK
    {27, "There is an administrative lock on VOB \"%s\"\nThe lock is held by process id %d\n"},  // ST_ADMIN_LOCK_HELD
    {28, "Can not stop poold for VOB \"%s\"\n"},  // ST_STOP_POOLD
    {29, "Unable to open dumpfile \"%s\": %s\n"},  // ST_OPEN_DUMP
    {30, "VOB Tag: %s (%s:%s)\n\n"},  // ST_VOB_TAG
    {31, "\nTotal number of objects found: %lu\n\n"},  // ST_TOTAL
    {32, "Unable to recover the file-system protections on \"%s\"\n"},  // ST_RECOVER_FS
    {33, "Unable to open profile \"%s\": %s\n"},  // ST_OPEN_PROFILE
    {34, "\nCan not profile VOB \"%s\": %s\n"},  // ST_PROFILE
    {35, "Unable to open logfile \"%s\": %s\n"},  // ST_OPEN_LOG
    {36, "Unable to change directory to \"%s\": %s\n"},  // ST_CHDIR
    {37, "\nUnable to fix protections of \"%s\": %s\n"},  // ST_FIX
    {38, "Unable to recover the VOB's supplementary group list on \"%s\"\n"},  // ST_RECOVER_GROUPS
    {39, "\nUnable to close DB: %s\n"},  // ST_CLOSE_DB
    {40, "\nSuccessfully processed VOB \"%s\".\n"},  // ST_SUCCESS
    {41, "Unable to open mapfile \"%s\": %s\n"},  // ST_OPEN_MAPFILE
    {42, "Illegal mapping: VOB owner -> VOB owner\n"},  // ST_ILLEGAL_OWNER
    {43, "Illegal mapping: VOB group -> VOB group\n"},  // ST_ILLEGAL_GROUP
    {44, "Illegal mapping: %s,%s -> %s,%s\n"},  // ST_ILLEGAL
    {45, "\nUser SIDs Mapping Table\n======================\n"},  // ST_USER_MAP_HEAD
    {46, "\nGroup SIDs Mapping Table\n======================\n"},  // ST_GROUP_MAP_HEAD
    {47, "Illegal SID History mapping: %s,%s -> %s\n"},  // ST_ILLEGAL_HISTORY
    {48, "Can not map a privileged group named \"%s\"\n"},  // ST_PRIV_GROUP
    {49, "Can not find a group named \"%s\"\n"},  // ST_NO_PRIV_GROUP
    {50, "Meta-type \"%s\" ... "},  // ST_META
    {51, "Meta-type \"%s\" (%d) ...\n"},  // ST_META_DEBUG
    {52, "Can't get objects from VOB: %s\n"},  // ST_NEXT_OBJS
    {53, "Can not start a DB read transaction: %s\n"},  // ST_START_READ
    {54, "Can't get object's fstat (%lu): %s\n"},  // ST_FSTAT
    {55, "Can't get element's type (%lu)\n"},  // ST_ELEM_TYPE
    {56, "Can't get rolemap for (%lu): %s\n"},  // ST_ROLEMAP
    {57, "Can't get version's element (%lu)\n"},  // ST_VER_ELEM
    {58, "Can't get pool kind for (%lu)\n"},  // ST_POOL_KIND
    {59, "Can't get pool pathname for (%lu)\n"},  // ST_POOL_PNAME
    {60, "Can't get type's manager name (%lu): %s\n"},  // ST_MGR_NAME
    {61, "Can't get ACL object: %s"},  // ST_ACL_OBJ
    {62, "Can't map policy ace and sid: %s"},  // ST_POLICY_ACE
    {63, "Can't map rolemap ace and sid: %s"},  // ST_ROLEMAP_ACE
    {64, "***  Unix SID: dbid:%u\n"},  // ST_UNIX_SID
    {65, "***  DONTCARE SID: dbid:%u\n"},  // ST_DONTCARE_SID
    {66, "Can not end a DB read transaction: %s\n"},  // ST_END_READ
    {67, "  %lu object(s)\n"},  // ST_COUNT
    {68, "Can't determine if the file system on which \"%s\" lives supports acls\n"},  // ST_FS_ACL
    {69, "Too many groups in the VOB group list for \"%s\"\n"},  // ST_TOO_MANY
    {70, "Unable to fix protections of \"%s\": %s\n"},  // ST_FIX_IDS
    {71, "Can not update policy\n"},  // ST_UPDATE_POLICY
    {72, "Can not update rolemap\n"},  // ST_UPDATE_ROLEMAP
    {73, "Can't get effective ACL from rolemap dbid:%d - %s\n"},  // ST_EACL
    {74, "*** Protecting: %s\n"},  // ST_PROTECTING
    {75, "*** Skip to set ownership to: %s\n"},  // ST_SKIP
    {76, "*** Setting ownership to: %s\n"},  // ST_SETTING
    {77, "Unable to recover the VOB ownership of \"%s\": %s\n"},  // ST_RECOVER_OWNER
    {78, "Unable to get VOB ownership of \"%s\": %s\n"},  // ST_GET_OWNERSHIP
    {79, "Unable to fix the protections of \"%s\": %s\n"},  // ST_FIX_TREE
    {80, "Too many groups were found in \"%s\"\n.The VOB's group list will be truncated!\n"},  // ST_TOO_MANY_FOUND
    {81, "Unable to recover the VOB group list of \"%s\": %s\n"},  // ST_RECOVER_LIST
    {82, "Chained mappings in \"%s\": line %d maps %s to %s, line %d maps %s to %s; nothing was changed\n"},  // ST_CHAINED
    {83, "Log-only run: the ACLs of %lu policies and %lu rolemaps were rewritten, nothing else\n"},  // ST_ACLS_REWRITTEN
};
static_assert(sizeof kDefs / sizeof kDefs[0] == ST_COUNT_OF_MESSAGES);
IMSG_DEFINE_TABLE(kTable, "sidtrek", "sidtrek", 1, kDefs);
constexpr const char *kUsage[] = {
    "                   { -p[rofile] profile-path",
    "                   | [ -s[idhistory] ] [ -u[nknown] ]",
    "                     [ -m[ap] mapfile-path ]",
    "                     [ -l[og] logfile-path ]",
    "                     [ -e[xecute] ] [ -delete[_groups] ]",
    "                   | -recover[_filesystem]",
    "                   } vob-tag dumpfile-path",
    "",
    " -verbose    Generate the verbose output",
    " -profile    Generate the ownership profile file",
    "             A comma-separated text file (CSV)",
    " -sidhistory Automatically generate SIDHistory mapping",
    "             Map sIDHistory attribute of an account to its objectSid",
    " -unknown    Automatically generate unknown SID mapping",
    "             Map unknown user or group SID to VOB owner or primary group SID",
    " -map        Path of the ownership mapping file",
    "             A comma-separated text file (CSV)",
    " -log        Path of the log file generated",
    "             A comma-separated text file (CSV)",
    " -raw_sid    Generate the dumpfile in the raw SID-string form",
    " -execute    Execute",
    " -delete_groups (only meaningful for an identity preserving replica)",
    "             Purge mapped supplementary groups",
    " -recover_filesystem",
    "             Recover the file-system protections",
    "",
    "Mapping file format:",
    "<Old-Name>,<Type>,<SID-String>,<New-Name>,<Type>,<SID-String>",
    " Old-Name: <Domain-Name>\\<Account-Name> | Account Unknown",
    " New-Name: <Domain-Name>\\<Account-Name> | IGNORE | DELETE",
    " Type: USER | GROUP | LOCALGROUPONDC | GLOBALGROUP | LOCALGROUP",
    "",
    "Dump file format:",
    "<Name>,<Type>,<SID-String>,<New-Name>,<Type>,<SID-String>,<Count>",
    " Name: <Domain-Name>\\<Account-Name> | Account Unknown",
    " New-Name: <Domain-Name>\\<Account-Name> | IGNORE",
    " Type: USER | GROUP",
    "",
    "Logfile format:",
    "<Meta-Type>,<dbid>,<Container>,<Old-SID>,<reserved>,<New-SID>,<reserved>",
    "",
    "Profile format:",
    "<Meta-Type>,<dbid>,<User-Name>,<User-SID>,<Group-Name>,<Group-SID>,\\",
    "  <Mode>,<Container>,[<Container>]",
};

}  // namespace

const imsg_msg_table_t *sidtrek_msgs() { return &kTable; }

void sidtrek_say(int type, int msg, ...) {
    va_list ap;
    va_start(ap, msg);
    char buf[4096];
    imsg_vsnprintf(buf, sizeof buf, &kTable, msg, ap);
    va_end(ap);
    imsg_print(type, "%s", -1, buf);
    if (type == IMSG_TYPE_OUTPUT) std::fflush(stdout);
}

void sidtrek_usage(const char *prog) {
    std::fprintf(stderr, "Usage: %s [ -v[erbose] ] [ -raw[_sid] ]\n", prog);
    for (const char *line : kUsage) std::fprintf(stderr, "%s\n", line);
}
