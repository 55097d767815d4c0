// Test support of the dump writer: a dump driven as the dump program
// drives it (1024-byte text, every non-empty text a line of its own, on
// the next-area flag a new read transaction in area 2), the dump's files
// read back as records, and the order rules every dump keeps.
#pragma once

#include <string>
#include <vector>

#include "lib/db/api/db_handle.h"

namespace db_test {

// What one dump gave.
struct dump_run {
    int open = -1, close = -1;
    std::vector<int> more;            // each call's result
    std::vector<std::string> texts;   // each call's text ("" included)
    std::vector<int> next_area;       // each call's next-area flag
    int done = 0;
    std::string output;               // the non-empty texts, a line each
    std::string err;                  // standard error
};

// Dumps h's database (no transaction open) into dir, a new directory.  At
// most max_calls calls; the session is closed after the first failed one.
dump_run run_dump(db_handle_t *h, const std::string &dir, int replica = 0, int max_calls = 200);

// The dump of the database in db_dir, open on h (no transaction open),
// into dir, a new directory: when the environment's DBSPILL names an
// executable, that program run in dir with db_dir as its argument (its
// exit status 0 is done, its output and standard error kept; a DBSPILL
// that is no program fails the test), else run_dump in this process.
dump_run dump_database(db_handle_t *h, const std::string &db_dir, const std::string &dir);

// One record of a pass file.
struct dump_record {
    int kind = 0;
    std::vector<std::string> fields;
    std::string line;
};

// A dump directory read back.
struct dump_dir {
    std::vector<dump_record> pass[3];
    bool has[3] = {};
    std::string strings;  // the string dump file's bytes
    // The string at a field's offset ("(null)" for 0).
    std::string str(const std::string &field) const;
    // The records of a kind in one pass (0..2).
    std::vector<dump_record> of(int pass_index, int kind) const;
    // Every record of a kind in whichever pass holds it.
    std::vector<dump_record> all(int kind) const;
};

dump_dir read_dump(const std::string &dir);

// The rules every complete dump keeps: the header first, the sequence
// state second; a pass-1 record names only objects written before it;
// configuration records come before the records naming them; every pass
// file ends with its one end record.  Empty when all hold.
std::vector<std::string> dump_problems(const dump_dir &d);

// The null oid's text.
inline const char kNullOid[] = "0.0.0.0000000000000000";

}  // namespace db_test
