// dbinspect's reporter: the error table, the problem lines under their
// record or node, per-item progress, the per-file percentages and the
// summary and counts.
#include <cinttypes>
#include <cstdio>

#include "dbutil/dbinspect/dbinspect_state.h"
#include "lib/db/engine/dbe_task.h"

namespace {

// Turns error numbers and progress events into the text of the report. dbinspect_report looks the
// number up in kErrors, keeps the totals in g_dbi, and prints the row's text in the form its kind
// asks for, with names taken from the dictionary tables and "" where there is no name.
// dbinspect_progress starts each file's section and clears the last reported location, so the next
// problem prints a new heading. The report goes to standard output, while delete chain notes and
// percentages go to standard error. The summary and counts print what g_dbi has gathered by the
// end of the run.
struct row { int16_t kind, severity; const char *text; };

// A row's place is its error number less one: error 8 is kErrors[7], "member's next-pointer is
// invalid". A row put in the middle would renumber all that follow. The kind picks the case in
// dbinspect_report, so the conversions in the text must fit the arguments that case passes; kind
// 17, for example, passes two ints. Severity 1 marks a warning, which is printed but not counted.
const row kErrors[54] = {
    {0, 2, "record's lock bit is set\n"},
    {1, 2, "record's id-number=%d is out of range or inappropriate for its file\n"},
    {3, 2, "record's dba is inconsistent: %s\n"},
    {0, 2, "record's timestamp(s) are invalid\n"},
    {4, 2, "set's timestamp is invalid\n"},
    {5, 2, "invalid first-pointer"},
    {5, 2, "invalid last-pointer"},
    {5, 2, "member's next-pointer is invalid"},
    {6, 2, "member record is deleted"},
    {6, 2, "member record has invalid record-id and/or inconsistent dba"},
    {7, 2, "member's record-id=%d is invalid member type for this set"},
    {6, 2, "set has more members than it should; terminating scan at"},
    {6, 2, "first member does not have NULL previous pointer"},
    {6, 2, "last member does not have NULL next pointer"},
    {6, 2, "member's previous-pointer does not point to previous member"},
    {6, 2, "member's owner-pointer does not point to correct owner"},
    {8, 2, "incorrect member-count:  owner's-count=%ld  actual=%ld\n"},
    {9, 2, "member's owner-pointer is invalid"},
    {9, 2, "member's owner record is deleted"},
    {9, 2, "member's owner record invalid record-id and/or inconsistent dba"},
    {11, 2, "member's owner record-id=%d is invalid owner type for this set"},
    {4, 2, "owner-pointer is null, but next and previous are not\n"},
    {4, 2, "member has null previous-pointer but is not first member\n"},
    {4, 2, "member has null next-pointer but is not last member\n"},
    {12, 2, "missing optional key\n"},
    {12, 2, "optional key with missing record bit\n"},
    {12, 2, "has a missing key\n"},
    {1, 2, "page's slot-count=%d is out of range\n"},
    {0, 2, "deleted page found on the b-tree\n"},
    {13, 2, "key-prefix=%d is out of range\n"},
    {13, 2, "key-prefix=%d does not belong in this file\n"},
    {15, 2, "record-dba=%s is invalid\n"},
    {15, 2, "record-dba=%s is deleted\n"},
    {15, 2, "record-dba=%s has invalid record-id and/or inconsistent dba"},
    {15, 2, "data does not match record-dba=%s data\n"},
    {17, 2, "b-tree level=%d is deeper than theoretical-maximum=%d\n"},
    {0, 2, "child pointers at this node are not either all null or all non-null\n"},
    {0, 2, "null child pointers are not all at the same b-tree level\n"},
    {16, 2, "child-pointer=%ld is invalid\n"},
    {18, 2, "b-tree traceback at level=%d\n"},
    {18, 2, "b-tree is unordered; b-tree level=%d\n"},
    {15, 2, "record-dba=%s has duplicate entries in the b-tree\n"},
    {0, 2, "node is not referenced by either the b-tree or delete chain\n"},
    {0, 2, "node is the child of more than one parent\n"},
    {2, 2, "delete chain's next-pointer=%ld is out of range\n"},
    {0, 2, "node is not deleted, but is on delete chain\n"},
    {0, 2, "record is not deleted, but is on delete chain\n"},
    {0, 2, "node is deleted, but is not on delete chain\n"},
    {0, 2, "record is deleted, but is not on delete chain\n"},
    {0, 2, "node is at the start and end of a loop in delete chain\n"},
    {0, 2, "record is at the start and end of a loop in delete chain\n"},
    {0, 1, "warning: non-null data after the logical end of file\n"},
    {3, 2, "unexpected error in dio_read of dba=%s\n"},
    {2, 2, "unexpected error in dio_get of page=%ld\n"},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
// The format is often a table text chosen at run time, so the compiler cannot check the arguments
// against it. Callers therefore cast each number to the int or long that the text names.
template <class... A> void out(const char *fmt, A... a) { std::printf(fmt, a...); }
#pragma GCC diagnostic pop

// Opens a message about a set; the caller prints the indented detail lines after it.
void set_head(int set) { out("set %s(%d) error:\n", dbi_set_name(set), set); }

// The result is never null, so it can go straight to %s. A negative or too large index, a table
// that was not read and a null entry all give "".
const char *safe(const char *const *names, size_t count, int i) {
    if (!names || i < 0 || size_t(i) >= count || !names[i]) return "";
    return names[i];
}

}  // namespace

const char *dbi_record_name(int rec) {
    return safe(g_dbi.names.record_names, dbe_cur().records.size(), rec);
}
const char *dbi_field_name(int field) {
    return safe(g_dbi.names.field_names, dbe_cur().fields.size(), field);
}
const char *dbi_set_name(int set) { return safe(g_dbi.names.set_names, dbe_cur().sets.size(), set); }

// The text lives in one static buffer that the next call overwrites, so a single print can show
// only one address. File 2, slot 17 reads [2:17].
const char *dbinspect_address_text(db_address a) {
    static char buf[64];
    std::snprintf(buf, sizeof buf, "[%d:%ld]", lay_addr_file<dbi_lay>(a), long(lay_addr_slot<dbi_lay>(a)));
    return buf;
}

// Numbers outside 1 to 54 are ignored, which keeps the table index in range. The caller fills only
// the parts of arg that the row's kind uses.
void dbinspect_report(int64_t location, int error, const dbi_arg &arg) {
    if (error < 1 || error > 54) return;
    const row &r = kErrors[error - 1];
    bool counted = r.severity != 1;
    if (counted) ++g_dbi.errors;
    // The heading is printed when the location changes, and faulty counts locations where errors
    // counts problems. Three errors in a row at record 12 give one heading, add 3 to errors and
    // add 1 to faulty.
    if (location != g_dbi.last_location) {
        g_dbi.last_location = location;
        if (counted) ++g_dbi.faulty;
        out("\nProblems at %s %ld:\n", g_dbi.key_file ? "node" : "record", long(location));
    }
    out("  * ");
    const dbi_key_entry *e = arg.entry;
    // Kinds whose text is plain words pass it through %s and add their own line end. Kinds 7, 8
    // and 11 have a conversion inside the text, so the text itself must be the format and the
    // message is printed in pieces.
    switch (r.kind) {
    case 0: out("%s", r.text); break;
    // The number is narrowed to 16 bits before printing, so a stored 65535 shows as -1.
    case 1: out(r.text, int(int16_t(arg.n1))); break;
    case 2: out(r.text, long(arg.n1)); break;
    case 3: out(r.text, dbinspect_address_text(arg.addr)); break;
    case 4: out("set %s(%d) error:\n    %s", dbi_set_name(arg.set), arg.set, r.text); break;
    case 5: set_head(arg.set); out("    %s:\n    pointer-dba=%s\n", r.text, dbinspect_address_text(arg.addr)); break;
    case 6: set_head(arg.set); out("    %s:\n    member-dba=%s\n", r.text, dbinspect_address_text(arg.addr)); break;
    case 7:
        set_head(arg.set);
        out("    ");
        out(r.text, int(int16_t(arg.n1)));
        out(":\n    member-dba=%s\n", dbinspect_address_text(arg.addr));
        break;
    case 8: set_head(arg.set); out("    "); out(r.text, long(arg.n1), long(arg.n2)); break;
    case 9: set_head(arg.set); out("    %s:\n    owner-dba=%s\n", r.text, dbinspect_address_text(arg.addr)); break;
    case 11:
        set_head(arg.set);
        out("    ");
        out(r.text, int(int16_t(arg.n1)));
        out(":\n    owner-dba=%s\n", dbinspect_address_text(arg.addr));
        break;
    case 12: out("key field %s(%d) error: %s", dbi_field_name(arg.field), arg.field, r.text); break;
    case 13:
    case 15:
        // The key and b-tree kinds read slot, prefix, child or level from the entry, and skip
        // those details when the caller passed none.
        if (e) {
            // A prefix outside the key table names no field: it stands in.
            if (e->field < 0) out("key field (%d) error:\n    ", e->prefix);
            else out("key field %s(%d) error:\n    ", dbi_field_name(e->field), e->field);
            out("slot %d's ", e->slot_index);
            if (r.kind == 13) out(r.text, e->prefix);
            else out(r.text, dbinspect_address_text(e->record));
        }
        break;
    case 16:
        if (e) { out("slot %d's ", e->slot_index); out(r.text, long(e->child)); }
        break;
    case 17: out(r.text, int(arg.n1), int(arg.n2)); break;
    case 18:
        if (e) { out("slot %d: ", e->slot_index); out(r.text, e->level); }
        break;
    default: out("dbinspect internal error:  invalid error type %d\n", int(r.kind)); break;
    }
}

// Item 0 stands for the start of a file and its delete chain, item 1 for the first node or record;
// later items only move the percentage. chain_entries must be known by item 1, which prints it.
void dbinspect_progress(int64_t item) {
    const dbe_task &t = dbe_cur();
    int f = g_dbi.cur_file;
    const dbi_file_info &fi = g_dbi.files[size_t(f)];
    const char *kind = g_dbi.key_file ? "key" : "data";
    const char *unit = g_dbi.key_file ? "node" : "record";
    int64_t total = fi.highest;
    // With the key structure check, nodes on the delete chain are left out of the total. With 500
    // nodes and 100 on the chain the total is 400, so item 200 is 50%.
    if (g_dbi.key_file && g_dbi.opt.key_structure && fi.highest - g_dbi.chain_entries >= 1)
        total = fi.highest - g_dbi.chain_entries;
    if (item == 0) {
        const std::string &path = t.files[size_t(f)].name;
        size_t cut = path.find_last_of("/\\");
        std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
        out("\n\n------------------------------------");
        out("------------------------------------\n\n");
        out("Processing %s file: %s(%d), total of %ld %s%s\n", kind, base.c_str(), f, long(fi.highest), unit,
            fi.highest == 1 ? "" : "s");
        // Flushed here so that the file's heading comes out ahead of the progress text on standard
        // error.
        std::fflush(stdout);
    }
    // Done before the early returns, so it also happens when progress is switched off with -1.
    g_dbi.last_location = -1;
    if (g_dbi.opt.report_interval == -1 || fi.highest == 0) return;
    if (item == 0) {
        std::fprintf(stderr, "\n\nProcessing delete chain:  ");
        return;
    }
    if (item == 1) {
        std::fprintf(stderr, "%ld %s%s on delete chain.\n", long(g_dbi.chain_entries), unit,
                     g_dbi.chain_entries == 1 ? "" : "s");
        std::fprintf(stderr, "Processing %ss:\n", unit);
        g_dbi.last_percent = -1;
    }
    int interval = g_dbi.opt.report_interval;
    // An interval of 0 means one dot per item and no percentages.
    if (interval == 0) {
        std::fputc('.', stderr);
        return;
    }
    if (total <= 0) return;
    int p = int(item * 100 / total);
    // Many items share one percentage in a large file, and last_percent lets it print once. With
    // an interval of 5 the output runs +10%+20% and so on, since tens are written out and other
    // steps are a plus sign.
    if (p == g_dbi.last_percent || p % interval != 0) return;
    g_dbi.last_percent = p;
    if (p % 10 == 0) std::fprintf(stderr, p == 100 ? "%d%%\n" : "%d%%", p);
    else std::fputc('+', stderr);
}

void dbinspect_file_percent(int file, int64_t item, int64_t total) {
    if (total <= 0) return;
    int64_t p = item * 100 / total;
    // For a total of 1000, items 100 to 109 are all 10%, but only item 100 is a multiple of 10, so
    // the line appears once. Totals under 100 count every item as a step, which also keeps total /
    // 100 from being a zero divisor. The interval is a divisor too and must not be 0.
    bool step = total < 100 || item % (total / 100) == 0 || item == total;
    if (step && (p % g_dbi.opt.file_percent_interval == 0 || p == 100))
        out("File %d: %d%% complete\n", file, int(p));
}

void dbinspect_print_summary() {
    if (g_dbi.db_status == 0) out("\n\nDatabase consistency check completed\n");
    else {
        out("\n\nDatabase consistency check prematurely terminated");
        out("\n   Last db_status = %d\n\n", int(g_dbi.db_status));
    }
    // Singular and plural are chosen apart for the two numbers: 2 errors in 1 record read "2
    // errors were encountered in 1 record/node".
    long e = long(g_dbi.errors), l = long(g_dbi.faulty);
    out("\n%ld error%s %s encountered in %ld record%s/node%s\n", e, e == 1 ? "" : "s", e == 1 ? "was" : "were", l,
        l == 1 ? "" : "s", l == 1 ? "" : "s");
}

void dbinspect_print_counts() {
    const dbe_task &t = dbe_cur();
    out("\n\nRecord occurrence counts:\n");
    for (size_t r = 0; r < g_dbi.rec_counts.size(); ++r)
        out("%8ld   %s(%03d)\n", long(g_dbi.rec_counts[r]), dbi_record_name(int(r)), int(r));
    out("\n\nSet member counts:\n");
    for (size_t s = 0; s < g_dbi.set_counts.size(); ++s)
        out("%8ld   %s(%03d)\n", long(g_dbi.set_counts[s]), dbi_set_name(int(s)), int(s));
    out("\n\nKey occurrence counts:\n");
    // Keys are listed by key number and named through their field. A number that no field uses has
    // field -1 and prints an empty name.
    for (size_t k = 0; k < g_dbi.key_counts.size(); ++k)
        out("%8ld   %s(%03d)\n", long(g_dbi.key_counts[k]), dbi_field_name(g_dbi.keys[k].field), int(k));
    (void)t;
    std::fflush(stdout);
}
