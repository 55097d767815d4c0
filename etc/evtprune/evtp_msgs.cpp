/*
 * Keeps the program's own message texts and shapes them at compile time into the table that the
 * message library reads. The texts sit in an array indexed by evtp_msg; a constexpr constructor
 * copies their pointers and numbers them, and the table points into that store. evtp_print, the
 * template in the header, reaches the table through its accessor. evtp_print_tbs serves the texts
 * borrowed from the basic types' table and has to carry its arguments as a va_list.
 */
#include "etc/evtprune/evtp_msgs.h"

#include <cstdarg>

#include "include/tbs_status.h"

namespace {

// The position is the only link between a text and its evtp_msg name, so a new text goes in at the
// same place in both lists. A surplus entry fails to compile, but one too few only leaves a null
// pointer at the end. Adjacent literals without a comma form one entry, as in the usage text; a
// comma lost elsewhere would shift every later message by one. The conversions fix the argument
// types callers pass: "%10lu" takes an unsigned long, "%.2f" a double.
constexpr const char *kTexts[EVTP_MSG_COUNT] = {
    "evtprune ran out of memory, exiting.\n",
    "Delete transaction size is invalid or missing, assuming 1.\n",
    "No event and no oplog scrubbing specified, there is nothing to do, exiting.\n",
    "Delete event transaction size is too big, reducing it to %d deletions per transaction.\n",
    "Delete event transaction size cannot be less than 1, changing it to 1.\n",
    "VOB %s was not scrubbed becuse the user is not privileged.\n",
    "VOB %s was not scrubbed because it is not hosted locally.\n",
    "The following input flags are present:\n",
    "\t-long\n",
    "\t-lvobs\n",
    "\t-stats_only\n",
    "\t-nlog\n",
    "\t-ndelete\n",
    "\t-nkview\n",
    "\t-dump\n",
    "\t-debug\n",
    "\t-noevent\n",
    "\t-nooplog\n",
    "\t-trsize %d\n",
    "Usage: %s [-long] [-stats_only] [-nlog]\n"
    "                      {-lvobs | vob-storage-dir-pname ...}\n",
    "evtprune started at %s.\n\n",
    "Scrubbing VOBs:\n",
    "The following VOBs are locked: %s; continuing checking them silently for %d more minutes.\n",
    "The VOB %s was not scrubbed due to it being locked.\n",
    "VOB %s will not be scrubbed because it has been locked for more than a week.\n",
    "The following VOBs were not scrubbed due to errors: %s.\n",
    "evtprune done at %s (exit status %d).\n\n\n",
    "Errors in vob scrubbing parameters file \"%s\".\n",
    "(line %d) Unrecognized keyword: \"%s\".\n",
    "(line %d) Unrecognized operation: \"%s\".\n",
    "(line %d) Unsupported operation: \"%s\".\n",
    "(line %d) Duplicate operation: \"%s\".\n",
    "(line %d) Unrecognized option: \"%s\".\n",
    "(line %d) Duplicate option: \"%s\".\n",
    "(line %d) Number of days required.\n",
    "(line %d) Invalid number of days: \"%s\".\n",
    "(line %d) -keep_all is required.\n",
    "(line %d) -keep_last number of days should be >= -keep_all days.\n",
    "(line %d) -keep is required.\n",
    "evtprune paramerters are:\n",
    "event %s  %s %d  %s %d\n",
    "Using scrubbing parameters: \"%s\"\n",
    "Doing %s clean-up\n",
    "Skipping %s clean-up\n",
    "Started VOB \"%s\" at %s.\n",
    "Completed event deletion\n",
    "Event scrubbing done.\n",
    "Event scrubbing not done.\n",
    "Event statistics done.\n",
    "Event statistics not done.\n",
    "Event scrubbing for VOB storage %s took %d seconds.\n",
    "Event deletion for VOB storage %s took %d seconds, which is %.2f percent of total event "
    "scrubbing for this VOB.\n",
    "Deleting %d events\n",
    "Number of   Events      Events      Events      Kind of event\n"
    "objects     before      deleted     after       by meta-type\n",
    "Number of   Events      Events      Events      Kind of event by meta-type,\n"
    "objects     before      deleted     after       by event kind, by operation\n",
    "Number of   Number of   Kind of event\n"
    "objects     events      by meta-type\n",
    "Number of   Number of   Kind of event by meta-type,\n"
    "objects     events      by event kind, by operation\n",
    "----------  ----------  ----------  ----------  -------------------------------\n",
    "----------  ----------  -------------------------------\n",
    "%10lu  ",
    "            ",
    "%s\n",
    "  %s\n",
    "    %s\n",
    "unknown operation\n",
    "total in VOB\n",
    "%lu on %lu: %s, %s, %s",
    " (%s)",
    "  %s (age %lu)",
    ", last",
    "  \"%s\"\n",
    "Oplog scrubbing not done.\n",
    "%d Oplog entries created before %s have been deleted.\n",
    "Oplog scrubbing done.\n",
    "Permission denied to delete export rows.\n",
    "%d Export rows created before %s have been deleted.\n",
    "Finished VOB \"%s\" at %s.\n\n",
    "\n",
};

struct table_store {
    const char *formats[EVTP_MSG_COUNT];
    int16_t ids[EVTP_MSG_COUNT];
    // Both arrays are zeroed first because a constexpr constructor before C++20 must initialize
    // every member; the loop then fills them.
    constexpr table_store() : formats{}, ids{} {
        for (int i = 0; i < EVTP_MSG_COUNT; ++i) {
            formats[i] = kTexts[i];
            // The id follows from the position: EVTP_USAGE is index 19 and so gets id 20.
            // Inserting a text in the middle renumbers those after it.
            ids[i] = static_cast<int16_t>(i + 1);
        }
    }
};
constexpr table_store kStore;
// Holds pointers into kStore, not copies, so kStore must keep static storage and be declared
// before it.
constexpr imsg_msg_table_t kTable = {"evtprune_etc", "scrub_events", 1, EVTP_MSG_COUNT, kStore.formats,
                                     kStore.ids};

}  // namespace

const imsg_msg_table_t *_evtprune_msg_table_adr() { return &kTable; }

// The compiler cannot check the variable arguments against the text chosen by index, so callers
// pass plain C values in the order the text expects: c_str() and never a std::string. The va_list
// is handed on unread, and va_end has to run before the return.
void evtp_print_tbs(int type, evtp_tbs index, ...) {
    va_list ap;
    va_start(ap, index);
    imsg_print_sharedv(type, "scrub_events", _tbs_cmsg_tbs_msg_table_adr(), index, ap);
    va_end(ap);
}
