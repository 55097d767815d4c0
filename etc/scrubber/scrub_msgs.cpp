// The scrubber's catalogue and the helpers that print its rows.
#include "etc/scrubber/scrub_msgs.h"

#include <cstdarg>
#include <cstdio>

#include "lib/ks/imsg.h"
#include "lib/ks/pfm.h"

namespace {

// Holds the scrubber's message texts in one table and prints them by index. The helpers for
// output, warnings, errors and traces start the argument list and hand it to print, which passes
// it on with kTable to the message library; scrub_trace first asks whether its line is wanted, and
// scrub_warn_text brings its own format instead of a row. Arguments travel as C varargs, so a
// caller must itself match the types of the row's conversions.
constexpr const char kNoPoolDir[] = "Unable to access Pool storage directory %s: %s\n";
constexpr const char kNameTooLong[] = "name too long for buffer\n";
constexpr const char kNoReplica[] = "Unable to determine host/storage pname for local pname %s\n";
constexpr const char kNoFsStats[] = "Unable to get file system statistics for pname %s failed\n";
constexpr const char kStatFailed[] = "stat failed on %s/%s: %s\n";
constexpr const char kStrandedRefs[] = "unable to delete %d stranded refcounts in VOB %s: %s\n";

// A row's place, not its leading number, is what a scrub_msg value stands for: SM_USAGE is 2 and
// means the third row, numbered 3. A row put in or moved here needs the same change in the enum,
// or calls would print another row's text with arguments that do not fit it.
constexpr imsg_msg_def kDefs[] = {
    {1, "unknown Pool kind %s\n"},
    {2, kNameTooLong},
    {3, "usage: %s [-r read_trans_size][-w write_trans_size][-e|-f|-o] [-p pool,...|-k kind,...] "
        "[-a | vob_stg_dir ... ]\n"},
    {4, "Scrubber started at %s\n"},
    {5, "No scrub required (scrub optimization succeeded)\n"},
    {6, "Scrubber finished at %s"},
    {7, "%s exiting with status %d\n\n"},
    {8, "cl_parse_argv failed: %s\n"},
    {9, "%s '%s'\n"},
    {10, "Unable to contact registry: %s\n"},
    {11, "Unable to get VOB information from vob object registry: %s\n"},
    {12, kNoReplica},
    {13, "Unable to get VOB information for %s from vob object registry: %s\n"},
    {14, "VOB %s not local to this host\n"},
    {15, "Skipping VOB %s because the user is not privileged.\n"},
    {16, "skipping VOB %s due to earlier errors\n"},
    {17, kNoReplica},
    {18, "Started VOB %s:%s at %s"},
    {19, "unable to access VOB %s: %s\n"},
    {20, "Finished VOB %s:%s at %s"},
    {21, "unable to allocate storage\n"},
    {22, kNoFsStats},
    {23, "Unable to determine mount point name for pname %s: %s\n"},
    {24, "Forcing full scrub: %s: %s\n"},
    {25, "Forcing full scrub. Info file %s does not exist.\n"},
    {26, "Forcing full scrub due to bad info file\n"},
    {27, "Unable to save free space info in %s: %s\n"},
    {28, kNoFsStats},
    {29, "vob_ob_next_pools failed, VOB %s: %s\n"},
    {30, "unable to get Pool name for VOB %s, Pool dbid 0x%x: %s\n"},
    {31, "unable to get Pool info for VOB %s Pool %s: %s\n"},
    {32, "unable to get storage pathname for VOB %s Pool %s: %s\n"},
    {33, "File system under limit for VOB %s Pool %s, no scrub needed\n"},
    {34, "Start scrub VOB %s Pool %s\n"},
    {35, kNoPoolDir},
    {36, kNoPoolDir},
    {37, "opendir failed on dir %s: %s\n"},
    {38, kStatFailed},
    {39, "readdir failed on dir %s: %s\n"},
    {40, "Unable to remove subdirectory %s: %s\n"},
    {41, kNameTooLong},
    {42, "Pool %s under size limit\n"},
    {43, kStatFailed},
    {44, "unable to scrub file %s in Pool %s: %s\n"},
    {45, "unable to scrub Pool %s below reclaim size: current %I64u kbytes, reclaim %d kbytes\n"},
    {46, "unable to scrub Pool %s below maximum size: current %I64u kbytes, max %d kbytes\n"},
    {47, "Stats for VOB %s Pool %s:\n\n"},
    {48, " Get cntr tm %3d.%06d\n"},
    {49, " Setup tm    %3d.%06d\n"},
    {50, " Scrub tm    %3d.%06d\n"},
    {51, " Total tm    %3d.%06d\n"},
    {52, " Start size %I64u  Deleted   %I64u  Limit size %8u\n"},
    {53, " Start files %7d  Deleted   %8d  Subdir dels %7d\n"},
    {54, kNoPoolDir},
    {55, "unable to remove file %s: %s\n"},
    {56, kNoPoolDir},
    {57, "can't get pool pname: %s\n"},
    {58, "Unable to delete shared DO (0x%x) with missing filesystem container: %s\n"},
    {59, "VOB_ob_next_do_oid_refs of VOB %s failed: %s\n"},
    {60, "VOB_do_oids_get_containers of VOB %s failed: %s\n"},
    {61, kStrandedRefs},
    {62, kStrandedRefs},
    {63, "Unable to delete stranded CRs: %s\n"},
    {64, "Statistics for scrub of DO Pool %s:\n"},
    {65, " DO's       %8d  Scrubs     %8d  Strands   %8d\n"},
    {66, " Lost refs  %8d  No DO's    %8d\n"},
    {67, " No fscntrs %8d\n"},
    {68, kNameTooLong},
};
IMSG_DEFINE_TABLE(kTable, "scrubber_etc", "scrubber", 1, kDefs);
// Only the number of rows is checked: a row added on one side alone does not compile, but two rows
// swapped still do.
static_assert(sizeof kDefs / sizeof kDefs[0] == SM_COUNT);

// The caller keeps the va_start and va_end pair; ap is used up here and must not be read again
// afterwards.
void print(int type, int index, va_list ap) {
    imsg_print_sharedv(type, "scrubber", &kTable, index, ap);
}

}  // namespace

const imsg_msg_table_t *_scrubber_scrubber_msg_table_adr() { return &kTable; }

void scrub_out(int index, ...) {
    va_list ap;
    va_start(ap, index);
    print(IMSG_TYPE_OUTPUT, index, ap);
    va_end(ap);
}

void scrub_warn(int index, ...) {
    va_list ap;
    va_start(ap, index);
    print(IMSG_TYPE_WARNING, index, ap);
    va_end(ap);
}

void scrub_warn_text(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // Index -1 goes with a source built from the format itself, so no catalogue row is named; the
    // arguments must fit format.
    imsg_print_sharedv(IMSG_TYPE_WARNING, "scrubber", imsg_src(format), -1, ap);
    va_end(ap);
}

void scrub_error(int index, ...) {
    va_list ap;
    va_start(ap, index);
    print(IMSG_TYPE_ERROR, index, ap);
    va_end(ap);
}

void scrub_trace(int level, int index, ...) {
    // Leaves before va_start when the line is not wanted. Both tests must pass: at level 3, a
    // verbosity of 2 ends the call without asking about "scrubber".
    if (imsg_get_desired_verbosity() < level || !imsg_should_trace("scrubber", level)) return;
    va_list ap;
    va_start(ap, index);
    print(IMSG_TYPE_TRACE, index, ap);
    va_end(ap);
}

// A null argument makes fflush write out all open output streams, not just one.
void scrub_flush() { std::fflush(nullptr); }

void scrub_no_memory() {
    // The message goes out first, because pfm_panic must not come back: this function is declared
    // noreturn, and returning from it would be undefined behaviour.
    scrub_error(SM_NO_MEMORY);
    pfm_panic(__FILE__, __LINE__);
}
