/*
 * Runs a dump of a database, either through the db_dump calls in this process or through an
 * external program, and checks what the dump wrote. Both ways of running fill the same dump_run,
 * so a test can compare them field by field where both set it. read_dump then turns the directory
 * into a dump_dir of parsed records and raw string bytes. dump_problems walks those records in
 * file order and returns one text per broken rule.
 */
#include "lib/db/tests/support/dump_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "lib/db/api/db4_dl.h"
#include "lib/db/api/db_trans.h"
#include "lib/db/tests/support/db_fixture.h"
#include "tests/common/run_cmd.h"

namespace db_test {

namespace fs = std::filesystem;

dump_run run_dump(db_handle_t *h, const std::string &dir, int replica, int max_calls) {
    dump_run run;
    fs::create_directories(dir);
    // Everything runs inside stderr_of, so err holds what the whole session printed, the close
    // included.
    run.err = stderr_of([&] {
        EXPECT_EQ(db_start_trans(h, 1, 1), 0);
        int32_t id = 0;
        run.open = db_dump_open(h, dir.c_str(), replica, &id);
        // A failed open leaves no session to close: close keeps its -1, and only the transaction
        // is ended.
        if (run.open != 0) {
            if (h->trans_kind) db_end_trans(h);
            return;
        }
        for (int i = 0; i < max_calls && !run.done; ++i) {
            char text[1024];
            // The non-zero fill makes an empty text one that the call itself wrote, not a zero
            // left over in the buffer.
            std::memset(text, 'x', sizeof text);
            int32_t next_area = 0, done = 0;
            const int r = db_dump_more(h, id, sizeof text, text, &next_area, &done);
            run.more.push_back(r);
            run.texts.emplace_back(r == 0 ? text : "");
            run.next_area.push_back(next_area);
            // The result is pushed before this test, so the last element of more is the failing
            // code and the three vectors stay equally long.
            if (r != 0) break;
            if (text[0]) run.output += std::string(text) + "\n";
            run.done = done;
            // The session id stays the same across the change of transaction; only the read area
            // moves from 1 to 2.
            if (next_area) {
                EXPECT_EQ(db_end_trans(h), 0);
                EXPECT_EQ(db_start_trans(h, 1, 2), 0);
            }
        }
        run.close = db_dump_close(h, &id);
        if (h->trans_kind) db_end_trans(h);
    });
    return run;
}

dump_run dump_database(db_handle_t *h, const std::string &db_dir, const std::string &dir) {
    const char *program = std::getenv("DBSPILL");
    if (!program || !*program) return run_dump(h, dir);
    if (access(program, X_OK) != 0) {
        ADD_FAILURE() << "DBSPILL names " << program << ", which is no program";
        return run_dump(h, dir);
    }
    fs::create_directories(dir);
    warden();
    // A user id of its own: the test process has "dbtest".
    static int serial = 0;
    // The serial keeps two dumps of one test process apart: with pid 70 the ids are spill70x0,
    // then spill70x1.
    const orvo_test::program_result p = orvo_test::run_program(
        program, "dbspill", {db_dir}, dir,
        {"DBUSERID=spill" + std::to_string(getpid()) + "x" + std::to_string(serial++)});
    dump_run run;
    // Only the exit status is known here, so open and close share it, and more, texts and
    // next_area stay empty. Exit status 3 gives open 1, close 1, done 0 and a last line in err.
    run.open = run.close = p.status == 0 ? 0 : 1;
    run.done = p.status == 0;
    run.output = p.out;
    run.err = p.err + (p.status == 0 ? "" : "dbspill exit status " + std::to_string(p.status) + "\n");
    return run;
}

namespace {

// Splits each line at blanks: "[ 1e a b ]" becomes kind 30 with the fields a and b, since kinds
// are hexadecimal. A line with no hexadecimal second token makes stoul throw.
std::vector<dump_record> read_pass(const std::string &path) {
    std::vector<dump_record> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        dump_record r;
        r.line = line;
        std::istringstream ss(line);
        std::string tok;
        ss >> tok;  // "["
        ss >> tok;
        r.kind = int(std::stoul(tok, nullptr, 16));
        while (ss >> tok && tok != "]") r.fields.push_back(tok);
        out.push_back(r);
    }
    return out;
}

bool is_oid(const std::string &f) { return std::count(f.begin(), f.end(), '.') == 3; }

}  // namespace

// The field is a hexadecimal offset into the string file, and the string runs to the next NUL:
// "1f" reads from byte 31.
std::string dump_dir::str(const std::string &field) const {
    const uint64_t at = std::stoull(field, nullptr, 16);
    if (at == 0) return "(null)";
    if (at >= strings.size()) return "(bad offset)";
    return std::string(strings.c_str() + at);
}

std::vector<dump_record> dump_dir::of(int p, int kind) const {
    std::vector<dump_record> out;
    for (const dump_record &r : pass[p])
        if (r.kind == kind) out.push_back(r);
    return out;
}

std::vector<dump_record> dump_dir::all(int kind) const {
    std::vector<dump_record> out;
    for (int p = 0; p < 3; ++p) {
        auto v = of(p, kind);
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

dump_dir read_dump(const std::string &dir) {
    dump_dir d;
    const char *names[3] = {"pass1_dump_file", "pass2_dump_file", "pass3_dump_file"};
    for (int p = 0; p < 3; ++p) {
        const std::string path = dir + "/" + names[p];
        // has tells a pass file that is absent from one that is present but empty; both give an
        // empty record list.
        d.has[p] = fs::exists(path);
        if (d.has[p]) d.pass[p] = read_pass(path);
    }
    std::ifstream in(dir + "/string_dump_file", std::ios::binary);
    d.strings.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return d;
}

std::vector<std::string> dump_problems(const dump_dir &d) {
    std::vector<std::string> bad;
    const auto &p1 = d.pass[0];
    if (p1.size() < 2 || p1[0].kind != 1 || p1[1].kind != 0xf) bad.push_back("header and sequence state not first");
    for (int p = 0; p < 3; ++p) {
        if (!d.has[p]) continue;
        const auto &v = d.pass[p];
        // The whole line is compared, so an end record with extra fields counts as no end.
        if (v.empty() || v.back().line != "[ 2 ]") bad.push_back("pass " + std::to_string(p + 1) + " lacks its end");
        for (size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i].kind == 2) bad.push_back("an end record before the last in pass " + std::to_string(p + 1));
    }
    // Objects are known from their object record on; records of pass 1
    // that name objects name known ones.
    std::set<std::string> known{kNullOid}, crs;
    for (const dump_record &r : p1) {
        // An index past the record's fields is passed over, so a short record is not reported
        // here.
        auto need = [&](size_t i) {
            if (i < r.fields.size() && !known.count(r.fields[i]))
                bad.push_back("unknown object " + r.fields[i] + " in " + r.line);
        };
        switch (r.kind) {
        // One walk both learns and checks, so an object named ahead of its own record is reported.
        case 4: known.insert(r.fields.at(1)); break;
        case 3: case 0x50: need(1); need(2); break;
        case 5: case 6: case 7: case 0xa: case 0xb: case 0x1e: case 0x1f: case 0x20: case 0x23: case 0x28:
        case 0x2b:
            need(0);
            if (r.kind == 6) need(2);
            if (r.kind == 7) need(1);
            break;
        case 0xe: need(1); break;
        case 0x13: {
            const size_t dos = std::stoul(r.fields.at(1), nullptr, 16), ins = std::stoul(r.fields.at(2), nullptr, 16);
            // The lists are found from the end of the record. With 12 fields, 2 derived objects, 1
            // input and 1 trailing pair, first is 12 - 2 - 1 - 2 = 7: fields 7 and 8, then input
            // 9, then the pair.
            const size_t first = r.fields.size() - std::stoul(r.fields.at(5), nullptr, 16) * 2 - ins - dos;
            for (size_t i = 0; i < ins; ++i)
                if (!crs.count(r.fields.at(first + dos + i)))
                    bad.push_back("input CR not yet written in " + r.line);
            // A record is known by its first derived object, and is added after its inputs are
            // checked so that it cannot satisfy itself.
            crs.insert(r.fields.at(first));
            break;
        }
        default: break;
        }
    }
    // Pass 1 has been read to its end by now, so its order relative to the oplog does not matter.
    for (const dump_record &r : d.pass[1])
        if (r.kind == 0x31 && r.fields.at(6) != kNullOid && !crs.count(r.fields.at(6)))
            bad.push_back("oplog CR not written in " + r.line);
    (void)is_oid;
    return bad;
}

}  // namespace db_test
