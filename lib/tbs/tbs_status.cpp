// Status codes: the library's catalogues, status texts and the mapping
// between statuses and error numbers.
#include "include/tbs_status.h"

#include "include/ks_errno.h"
#include "lib/ks/imsg.h"
#include "lib/tbs/tbs_tls.h"

#include <array>
#include <cstring>

namespace {

#define EMPH_ON "\x01\x01" "1B"
#define EMPH_OFF "\x01\x01" "0B"

struct msg_row {
    int16_t index;
    int16_t id;
    tbs_status_t status;  // 0: not a status text
    const char *text;
};

// Main catalogue, set 1.  Rows with a status give that status's text.
constexpr msg_row main_rows[] = {
    {0, 1, 0, "%s"},
    {1, 2, 0, "\n"},
    {2, 3, 0, "%s\n"},
    {3, 4, 0, "\"%s\""},
    {4, 5, 0, " "},
    {5, 6, 0, ","},
    {6, 7, 0, ", "},
    {7, 8, 0, "\t"},
    {8, 9, 0, "("},
    {9, 10, 0, ")"},
    {10, 11, 1001, "error detected by Korvel subsystem"},
    {11, 12, 1002, "Korvel object not found"},
    {12, 13, 1003, "not a Korvel object"},
    {13, 14, 1004, "timed out trying to communicate with Korvel remote server"},
    {14, 15, 1005, "reference to non-existent Korvel object"},
    {15, 16, 0, "Option requires an argument (-%c).\n"},
    {16, 17, 0, "Duplicate option (-%c).\n"},
    {17, 18, 0, "Conflicting options (-%c and -%c).\n"},
    {18, 19, 0, "Unable to open file \"%s\": %s.\n"},
    {19, 20, 0, "Unable to close file \"%s\": %s.\n"},
    {20, 21, 0, "Unable to read file \"%s\": %s.\n"},
    {21, 22, 0, "Unable to write file \"%s\": %s.\n"},
    {22, 23, 0, "Unable to unlink file \"%s\": %s.\n"},
    {23, 24, 0, "Unable to remove \"%s\": %s.\n"},
    {24, 25, 0, "Unable to copy \"%s\" to \"%s\": %s.\n"},
    {25, 26, 0, "Unable to access \"%s\": %s.\n"},
    {26, 27, 0, "Unable to create directory \"%s\": %s.\n"},
    {27, 28, 0, "Unable to create symbolic link to \"%s\" at \"%s\": %s.\n"},
    {28, 29, 0, "Unable to create pipe: %s.\n"},
    {29, 30, 0, "Unable to exec command \"%s\": %s.\n"},
    {30, 31, 0, "Unable to fork process: %s.\n"},
    {31, 32, 0, "Error in select system call: %s.\n"},
    {32, 33, 0, "Unable to read from pipe: %s.\n"},
    {33, 34, 0, EMPH_ON "INTERNAL ERROR" EMPH_OFF " detected and logged in \"%s\".\n"},
    {34, 35, 0, "Internal Error detected in \"%s\" line %d\n"},
    {35, 36, 0, "Unexpected error.\n"},
    {36, 37, 0, "Unexpected error (\"%s\":%d).\n"},
    {37, 38, 0, "Not yet implemented.\n"},
    {38, 39, 0, "Invalid input arguments to \"%s\".\n"},
    {39, 40, 0, "Unable to allocate storage.\n"},
    {40, 41, 0, "Unable to create storage (stg) area.\n"},
    {41, 42, 0, "Unable to create linked list.\n"},
    {42, 43, 0, "Unable to allocate hash table.\n"},
    {43, 44, 0, "Error deleting hash table.\n"},
    {44, 45, 0, "Error deleting storage (stg) area.\n"},
    {45, 46, 0, "String buffer too small.\n"},
    {46, 47, 0, "Operation \"%s\" failed: %s.\n"},
    {47, 48, 0, "Operation \"%s\" failed (\"%s\"): %s.\n"},
    {48, 49, 0, "Expected configuration record format %d, found %d.\n"},
    {49, 50, 0, "Unable to rename \"%s\" to \"%s\": %s.\n"},
    {50, 51, 0, "Unable to change permissions of \"%s\": %s.\n"},
    {51, 52, 0, "Unable to link file \"%s\": %s.\n"},
    {52, 53, 0, "Operation \"%s\" on object (dbid %d) failed: %s.\n"},
    {53, 54, 1014, "no version selected in configuration specification"},
    {55, 56, 1007, "incompatible versions of Korvel software and/or databases"},
    {56, 57, 1008, "unknown error in sightd"},
    {57, 58, 1009, "unknown error in VOB"},
    {58, 59, 1010, "unknown error in VOB database"},
    {59, 60, 1011, "unknown error in NIMFS file system"},
    {60, 61, 1012, "no configuration specification set"},
    {61, 62, 1013, "directory not selected in configuration specification"},
    {62, 63, 1015, "view cleartext fetch failure"},
    {63, 64, 1016, "VOB unknown to sightd"},
    {64, 65, 1017, "VOB has been renamed or recreated"},
    {65, 66, 1018, "view has been renamed or recreated"},
    {66, 67, 1019, "VOB database needs recovery"},
    {67, 68, 1020, "VOB database is locked"},
    {68, 69, 0, "Required command argument is missing.\n"},
    {69, 70, 0, "Conflicting arguments given.\n"},
    {70, 71, 0, "Too many arguments given.\n"},
    {71, 72, 0, "Invalid date/time format: \"%s\".\n"},
    {72, 73, 0, "Invalid wildcard syntax: \"%s\".\n"},
    {73, 74, 0, "Unable to open directory \"%s\": %s.\n"},
    {74, 75, 0, "Unable to close directory \"%s\": %s.\n"},
    {75, 76, 0, "Unable to read directory \"%s\": %s.\n"},
    {77, 78, 0, "..."},
    {78, 79, 0, "  "},
    {79, 80, 1022, "view database needs recovery"},
    {80, 81, 1023, "view database needs reformatting"},
    {81, 82, 1024, "VOB database needs reformatting"},
    {82, 83, 0, "Unrecognized command option: \"%s\".\n"},
    {83, 84, 0, "Unable to get current directory: %s.\n"},
    {84, 85, 0, "Option requires an argument (%s).\n"},
    {85, 86, 0, "Duplicate option (%s).\n"},
    {86, 87, 0, "Conflicting options (%s and %s).\n"},
    {87, 89, 0, "Unable to determine host:pathname for local pathname \"%s\".\n"},
    {88, 90, 0, "Unable to determine local pathname for \"%s:%s\".\n"},
    {89, 91, 0, "Unable to open mount table: %s.\n"},
    {90, 92, 0, "Unable to find name of host.\n"},
    {91, 93, 0, "Unable to remove directory \"%s\": %s.\n"},
    {92, 94, 0, "Unable to change directory to \"%s\": %s.\n"},
    {93, 95, 0, "Unable to create file \"%s\": %s.\n"},
    {94, 96, 0, ":"},
    {95, 97, 1025, "error in configuration specification"},
    {96, 98, 0, "Comments for \"%s\":\n"},
    {97, 99, 0, "Comment for all listed objects:\n"},
    {98, 100, 0, "Invalid integer value: \"%s\".\n"},
    {99, 101, 0, "Extra arguments: \"%s\"\n"},
    {100, 102, 0, "Internal error: no code for known flag.\n"},
    {101, 103, 0, "Comment text missing.\n"},
    {102, 104, 1026, "registry has been modified"},
    {103, 105, 1027, "replay of VOB operation already done"},
    {104, 106, 1028, "unable to replay VOB operation because of missing input"},
    {105, 107, 1029, "specified host is not a registry server"},
    {107, 109, 1031, "database timed out"},
    {108, 110, 0, "Unrecognized status \"%d\" (from a newer server?)"},
    {109, 111, 1032, "operation requires a view"},
    {110, 112, 0, "Hostname too long (\"%s\")\n"},
    {111, 113, 0, "Locale name too long (\"%s\")\n"},
    {112, 117, 0, "Bad command line syntax -- %s\n"},
    {113, 118, 0, "Bad command line syntax -- unknown type manager operation: \"%s\".\n"},
    {114, 119, 0, "This program should only be indirectly invoked through korvctl.\n"},
    {115, 120, 1033, "success, with exception"},
    {116, 121, 0, "Unable to replace \"%s\" with \"%s\": %s.\n"},
    {117, 122, 0, "Region \"%s\" not defined.\n"},
    {118, 123, 0, "Region name too long (\"%s\")\n"},
    {119, 124, 1034, "error detected by Korvel subsystem (container modified by another process)"},
    {120, 125, 1035, "error detected by Korvel subsystem (retryable during Farstead replay)"},
    {121, 126, 1036, "view storage directory or control files unavailable --\nadditional information may be present in the view server host's view log"},
    {122, 127, 1037, "view contact error - view unavailable"},
    {123, 128, 1038, "checkouts prevent the operation completing"},
    {124, 129, 1039, "the requested operation is denied"},
    {125, 130, 1040, "object locks prevent the operation completing"},
    {126, 131, 1041, "not the master of the object"},
    {127, 132, 0, "Unable to create tempfile: %s.\n"},
    {128, 133, 0, "Unable to create temporary directory: %s.\n"},
    {131, 136, 1043, "The feature level of the VOB family is not high enough to permit this operation.\n"},
    {132, 137, 0, "Copyright (C) 1992, %s Korvel Software.  All rights reserved.\n"},
    {133, 138, 0, "This program is protected by copyright law and international treaties.\n"},
    {134, 140, 0, "The %s_object registry for \"%s\" specifies incorrect hostname for server; expected hostname: %s actual hostname: %s. Use korvctl unregister/register -%s to correct.\n"},
    {135, 141, 0, "The pathname \"%s\" contains a nfs soft mount point. Use umount/mount to correct.\n"},
    {136, 142, 1044, "The replica that you are trying to connect to has been marked as not having IP connectivity."},
    {137, 143, 0, "Cannot access VOB containing replica " EMPH_ON "\"%s\"" EMPH_OFF ": %s\n"},
    {138, 144, 0, "(oid:%s)"},
    {139, 145, 0, "(dbid:%lu)"},
    {140, 149, 0, "File \"%s\" is greater than 2Gigabytes in length and too large for korvel.\n"},
    {141, 150, 1045, "object is a TQX object"},
    {142, 152, 0, "Please contact Korvel customer support for assistance.\n"},
    {143, 153, 1101, "error detected by synchronization management server"},
    {144, 154, 1102, "synchronization management server memory exhausted"},
    {145, 155, 1103, "internal error in synchronization management server"},
    {146, 156, 1105, "error detected by synchronization management server's database subsystem"},
    {147, 157, 1106, "could not find a required object in the synchronization management server's database"},
    {148, 158, 1107, "error in synchronization management server database: no more space in the filesystem holding its syncmgrdb directory"},
    {149, 159, 1108, "synchronization management server is not active"},
    {150, 160, 1109, "synchronization management server is shutting down"},
    {151, 161, 1110, "synchronization management server has reached the limit of export jobs that it can activate"},
    {152, 162, 1104, "internal error in synchronization management server due to an invalid function argument"},
    {153, 163, 100003, "config spec needs to be synchronized with the stream"},
    {154, 164, 100006, "must merge the latest version into the checkout before checking it in"},
    {155, 165, 100009, "checkout version is not LATEST on the branch"},
    {156, 166, 100004, "activity already exists"},
    {157, 167, 100011, "VOB was reformatted. Client version tree data is invalid"},
    {158, 168, 100007, "client is too old for this server. Please upgrade client software"},
    {159, 169, 100008, "client is too new for this server. Please revert client software"},
    {160, 170, 100005, "stream already exists"},
    {161, 171, 100012, "unable to start deliver - the list of activities to deliver is invalid"},
    {162, 172, 100013, "the proposed configuration change to the stream is invalid"},
    {163, 173, 100001, "cannot login to the server"},
    {164, 174, 100010, "version discordance detected"},
    {165, 175, 100002, "unable to process request: session expired"},
    {166, 176, 1046, "the operation was canceled while in progress"},
    {167, 177, 1047, "object mastership has transferred to the requesting replica"},
    {168, 178, 100014, "Deliver in progress"},
    {169, 179, 100015, "Deliver from project integration stream not allowed"},
    {170, 180, 1048, "object is not the last version on the branch"},
    {171, 181, 100022, "server too busy to perform the operation"},
    {172, 182, 100023, "unable to encode character"},
    {173, 183, 1049, "RPC XID stale - older than last seen on transport address"},
    {174, 184, 1111, "RPC reply too big for UDP transport"},
    {175, 185, 1112, "Access control list too long, storage pool file system misconfigured for ACLs, or unknown user/group in ACL"},
    {176, 186, 1113, "Access control list too long to send in RPC over UDP transport"},
    {177, 187, 1050, "database updated but a file system operation failed"},
};

// Second catalogue, set 3.
constexpr msg_row set3_rows[] = {
    {0, 1, 0, EMPH_ON "This product is not installed correctly." EMPH_OFF "\n"},
    {1, 2, 0, "Can't find logfile directory, tried: \"%s\".\n"},
    {2, 3, 0, "%s on line %d in type file \"%s\".\n"},
    {3, 4, 0, "Bad format output from '%s' command:\n\t%s.\n"},
    {4, 5, 0, "Magic value beyond %d bytes on line %d in type file \"%s\".\n"},
    {5, 6, 0, "block device"},
    {6, 7, 0, "character device"},
    {7, 8, 0, "directory"},
    {8, 9, 0, "named pipe"},
    {9, 10, 0, "symbolic link"},
    {10, 11, 0, "null"},
    {11, 12, 0, "file"},
    {12, 13, 0, "type %u"},
    {13, 14, 0, "Profile file syntax error at line %d in %s.\n"},
    {14, 15, 0, "The NIMFS file system is not installed or not loaded,\nor the 'viewroot' is not mounted or is inaccessible: %s.\n"},
    {15, 16, 0, "Unable to resolve magic (file typing) names:  %s\n"},
    {16, 17, 0, "Couldn't start the help system.  NT Error %d\n"},
    {17, 18, 0, "INTERNAL ERROR detected and logged with the NT Event Service.\nSee the Event Viewer for the error message.\n"},
    {18, 19, 0, "Search path buffer for default file typing path too small.\n"},
    {19, 20, 0, "Unable to get domain: %s.\n"},
    {20, 21, 0, "Operation \"%s\" unavailable for manager \"%s\"\n"},
    {21, 22, 0, "\t(Operation pathname was: \"%s\")\n"},
    {22, 23, 0, "Unable to invoke operation \"%s\" for manager \"%s\": %s\n"},
    {23, 24, 0, "Usage: %s <mgr name> <op name> <mgr args> ...\n"},
    {24, 25, 0, "Can't generate a UUID (possible network/adapter configuration problem) - UuidCreate error %d\n"},
    {25, 26, 0, "The UUID generator can't get the IEEE 802 (ethernet) address for this computer\n"},
    {29, 30, 0, "Web browser \"%s\" failed with exit status %d.\n"},
    {30, 31, 0, "Web browser \"%s\" terminated by signal %d.\n"},
    {31, 32, 0, "Unable to start Web browser \"%s\":  %s\n"},
    {32, 33, 0, "Unable to determine view root directory:  %s\n"},
    {33, 34, 0, "Unable to start Web browser \"%s\":  %s\n"},
    {34, 35, 0, "URL too long for buffer (size = %d):  %s\n"},
    {35, 39, 0, "Testfixes detected:\n"},
};

#undef EMPH_ON
#undef EMPH_OFF

// Index -> format and id arrays of a table, built from its rows.  Indexes
// without a row get an empty text and an id of 0.
template <size_t N, size_t R>
struct built_table {
    std::array<const char *, N> formats{};
    std::array<int16_t, N> ids{};
    constexpr explicit built_table(const msg_row (&rows)[R]) {
        for (auto &f : formats) f = "";
        for (const auto &r : rows) {
            formats[r.index] = r.text;
            ids[r.index] = r.id;
        }
    }
};

constexpr built_table<178, std::size(main_rows)> main_built(main_rows);
constexpr built_table<36, std::size(set3_rows)> set3_built(set3_rows);

constexpr bool rows_ascending(const msg_row *rows, size_t n, size_t count) {
    for (size_t i = 0; i < n; i++) {
        if (rows[i].index < 0 || size_t(rows[i].index) >= count) return false;
        if (i && (rows[i].index <= rows[i - 1].index || rows[i].id <= rows[i - 1].id))
            return false;
    }
    return true;
}
static_assert(rows_ascending(main_rows, std::size(main_rows), 178));
static_assert(rows_ascending(set3_rows, std::size(set3_rows), 36));

const imsg_msg_table_t main_table = {"tbs_lib", "tbs", 1, 178,
                                    main_built.formats.data(), main_built.ids.data()};
const imsg_msg_table_t set3_table = {"tbs_lib", "tbs", 3, 36,
                                    set3_built.formats.data(), set3_built.ids.data()};

constexpr int MSG_UNRECOGNIZED = 108;
constexpr size_t STATUS_BUF_SIZE = 512;

int status_index(tbs_status_t st) {
    for (const auto &r : main_rows)
        if (r.status == st && st != 0) return r.index;
    return -1;
}

struct errno_map { tbs_status_t status; int err; };

// Status -> error number, beyond the identity below 1000.
constexpr errno_map status_errno[] = {
    {-1, KS_EIO},
    {1012, KS_ENOENT}, {1014, KS_ENOENT}, {1052, KS_ENOENT},
    {1013, KS_WSAESTALE}, {1016, KS_WSAESTALE}, {1017, KS_WSAESTALE},
    {1087, KS_WSAESTALE},
    {1020, KS_EROFS}, {1022, KS_EROFS}, {1080, KS_EROFS},
    {1023, KS_EIO}, {1024, KS_EIO}, {1025, KS_EIO}, {1031, KS_EIO},
    {1055, KS_EIO},
    {1046, KS_ECANCELED},
    {1051, KS_EPERM},
    {1056, KS_ENXIO},
    {1062, KS_ENOMEM}, {1102, KS_ENOMEM},
    {1063, KS_EACCES},
    {1067, KS_EEXIST},
    {1068, KS_EXDEV},
    {1069, KS_ENODEV},
    {1070, KS_ENOTDIR},
    {1071, KS_EISDIR},
    {1072, KS_EINVAL}, {1104, KS_EINVAL},
    {1077, KS_EFBIG},
    {1078, KS_ENOSPC}, {1107, KS_ENOSPC},
    {1081, KS_EMLINK},
    {1083, KS_WSAELOOP},
    {1084, KS_ENAMETOOLONG},
    {1085, KS_ENOTEMPTY},
    {1088, KS_EBUSY},
    {1089, KS_WSAEPFNOSUPPORT},
};

// Error number -> status; anything else gives 1001.
constexpr errno_map errno_status[] = {
    {1051, KS_EPERM}, {1052, KS_ENOENT}, {1055, KS_EIO}, {1056, KS_ENXIO},
    {1062, KS_ENOMEM}, {1063, KS_EACCES}, {1088, KS_EBUSY},
    {1067, KS_EEXIST}, {1068, KS_EXDEV}, {1069, KS_ENODEV},
    {1070, KS_ENOTDIR}, {1071, KS_EISDIR}, {1072, KS_EINVAL},
    {1077, KS_EFBIG}, {1078, KS_ENOSPC}, {1080, KS_EROFS},
    {1081, KS_EMLINK}, {1084, KS_ENAMETOOLONG}, {1085, KS_ENOTEMPTY},
    {1046, KS_ECANCELED}, {1083, KS_ELOOP}, {1083, KS_WSAELOOP},
    {1089, KS_WSAEPFNOSUPPORT}, {1087, KS_WSAESTALE},
};

char *status_buffer() {
    tbs_tls_block_t *blk = tbs_tls_get_block();
    if (!blk->status_text) blk->status_text = static_cast<char *>(tbs_tls_alloc(blk, STATUS_BUF_SIZE));
    return blk->status_text;
}

}  // namespace

const imsg_msg_table_t *_tbs_cmsg_tbs_msg_table_adr() { return &main_table; }
const imsg_msg_table_t *_tbs_tbs_msg_table_adr() { return &set3_table; }

int tbs_status2errno(tbs_status_t st) {
    if (st == 0) return 0;
    for (const auto &m : status_errno)
        if (m.status == st) return m.err;
    if (st < 1000) return st;
    return KS_EIO;
}

tbs_status_t tbs_errno2status(int err) {
    for (const auto &m : errno_status)
        if (m.err == err) return m.status;
    return TBS_ST_ERROR;
}

const char *tbs_strerror(tbs_status_t st) {
    int idx = status_index(st);
    if (idx < 0 && (st < 1000 || (st >= 1050 && st <= 1089)))
        return imsg_strerror(tbs_status2errno(st));
    char *buf = status_buffer();
    if (idx >= 0)
        imsg_snprintf(buf, STATUS_BUF_SIZE, &main_table, idx);
    else
        imsg_snprintf(buf, STATUS_BUF_SIZE, &main_table, MSG_UNRECOGNIZED, int(st));
    return buf;
}
