// sidtrek's mapping file (and the dump file, which is read as one): any
// bytes read into the two mapping tables, with and without debug, each
// table written in dump form and read back, a walk table resolved against
// them, and every field read as a SID.  A line longer than the limit is
// skipped whole; a row once mapped keeps a target that differs from its
// old SID and is not DONTCARE; what the reader accepts (a file with a
// chain it refuses) reads back from its dump form as the same rows, in the
// same order, with the same SIDs, names and targets.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "include/tbs_status.h"
#include "sidtrek/sid_tables.h"

namespace {

const char kMap[] =
    "# a comment\n"
    "HOST\\alice,USER,NT:S-1-5-21-1-2-3-1001,HOST\\alice,USER,S-1-5-21-1-2-3-1001,3\n"
    "Account Unknown,USER,S-1-5-21-9-9-9-1,DELETE\n"
    "A,USER,UNIX:UID-1002,HOST\\alice\r\n"
    "B,GROUP,SID:3.0105000000000005000000150000000100000002000000030000020d,IGNORE,,\n"
    "C,LOCALGROUPONDC,UNIX:GID-100,HOST\\Staff,GROUP,NT:S-1-5-21-1-2-3-513\n"
    "NOBODY,USER,NOBODY,HOST\\alice,USER,NT:S-1-5-21-1-2-3-1001,7\n"
    "\n"
    "short,USER\n";
// A chain, in the order that a row replaced in place once turned into
// another order on reading back.
const char kChain[] =
    "A,USER,NT:S-1-1-1,X,USER,NT:S-1-1-7\n"
    "B,USER,NT:S-1-1-5,C,USER,NT:S-1-1-9\n"
    "A,USER,NT:S-1-1-1,B,USER,NT:S-1-1-5\n";

// The rows of a and b alike but for their counts (a row that several
// lines named counts them; its dump line is one).
void same_rows(const sidtrek_sid_table_t &a, const sidtrek_sid_table_t &b) {
    FUZZ_CHECK(a.rows.size() == b.rows.size());
    for (size_t i = 0; i < a.rows.size(); ++i) {
        const sidtrek_sid_entry_t &x = a.rows[i], &y = b.rows[i];
        FUZZ_CHECK(credutl_sid_eq(&x.old_sid, &y.old_sid));
        FUZZ_CHECK(x.mapped == y.mapped);
        FUZZ_CHECK(x.name == y.name);
        if (!x.mapped) continue;
        FUZZ_CHECK(credutl_sid_eq(&x.new_sid, &y.new_sid));
        FUZZ_CHECK(x.new_name == y.new_name);
    }
}

void check(const sidtrek_sid_table_t &t) {
    for (const sidtrek_sid_entry_t &r : t.rows) {
        if (!r.mapped) continue;
        FUZZ_CHECK(!credutl_sid_eq(&r.new_sid, &r.old_sid));
        FUZZ_CHECK(r.new_sid.type != CREDUTL_SID_TYPE_DONTCARE);
    }
}

std::string dump_of(const sidtrek_sid_table_t &t, bool is_group, bool raw) {
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    if (!f) return "";
    sidtrek_write_dump(f, t, is_group, raw, true);
    std::fclose(f);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    return {fuzz_bytes(kMap, kMap + sizeof kMap - 1), fuzz_bytes(kChain, kChain + sizeof kChain - 1)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = [] {
        fuzz_product_host();
        fuzz_quiet_messages();
        return true;
    }();
    (void)ready;
    credutl_sid_credentials_t ids{};
    credutl_str_to_sid("NT:S-1-5-21-1-2-3-1001", &ids.user);
    credutl_str_to_sid("NT:S-1-5-21-1-2-3-513", &ids.group);
    const char *text = reinterpret_cast<const char *>(data);
    for (bool debug : {false, true}) {
        sidtrek_sid_table_t users, groups;
        const tbs_status_t st = sidtrek_read_map_text(text, size, "fuzz", ids, debug, &users, &groups);
        FUZZ_CHECK(st == 0 || st == 1001);
        check(users);
        check(groups);
        // The tables written in dump form read back as they are.
        const std::string again = dump_of(users, false, debug) + "\n" + dump_of(groups, true, !debug);
        sidtrek_sid_table_t users2, groups2;
        const tbs_status_t back = sidtrek_read_map_text(again.data(), again.size(), "dump", ids, debug, &users2, &groups2);
        check(users2);
        check(groups2);
        if (st == 0) {
            FUZZ_CHECK(back == 0);
            same_rows(users, users2);
            same_rows(groups, groups2);
        }
        // A walk table of the SIDs the file named, resolved against it.
        sidtrek_sid_table_t walk_users, walk_groups;
        sidtrek_vob_identity_t identity;
        sidtrek_init_tables(ids, debug, &walk_users, &walk_groups, &identity);
        for (const sidtrek_sid_entry_t &r : users.rows) sidtrek_enter_sid(&walk_users, r.old_sid, 5, debug);
        for (const sidtrek_sid_entry_t &r : groups.rows) sidtrek_enter_sid(&walk_groups, r.old_sid, 9, debug);
        sidtrek_resolve_table(&walk_users, users, false, debug, !debug, debug);
        sidtrek_resolve_table(&walk_groups, groups, true, !debug, debug, debug);
        check(walk_users);
        check(walk_groups);
    }
    // Every comma-separated field as a SID.
    std::string field;
    for (size_t i = 0; i <= size && i < 65536; ++i) {
        const char c = i < size ? text[i] : ',';
        if (c == ',' || c == '\n' || c == '\0') {
            credutl_sid_t s{};
            sidtrek_parse_sid(field.c_str(), &s);
            field.clear();
        } else if (field.size() < 4096) {
            field += c;
        }
    }
    return 0;
}
