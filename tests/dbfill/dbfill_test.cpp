// dbfill as a process: its command line, loads of dumps that hold only
// their headers and end records (the states, the pre-passes), one
// hand-written dump per way a load fails, and the directory's schema
// version file, which only a load that succeeded leaves in place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lib/db/api/db_open.h"
#include "tests/common/run_cmd.h"
#include "tests/dbfill/support/dbfill_run.h"
#include "tests/tools/dump_notation.h"

namespace {

namespace fs = std::filesystem;
using dbfill_test::dbfill_env;
using dbfill_test::lines_of;
using dbfill_test::run_result;

class Dbfill : public ::testing::Test {
protected:
    // A dump assembled (dumpasm's notation) from the header (format,
    // schema in hex) and the given pass files' records; pass 3 only when
    // given.
    void dump(const std::string &header, const std::string &p1, const std::string &p2,
              const std::string *p3 = nullptr) {
        std::string src = "pass1_dump_file\n[ 1 " + header + " ]\n" + p1 + "pass2_dump_file\n" + p2;
        if (p3) src += "pass3_dump_file\n" + *p3;
        std::string err;
        ASSERT_TRUE(dump_notation::assemble(src, env.dump_dir(), &err)) << err;
        if (!p3) fs::remove(env.dump_dir() + "/pass3_dump_file");
    }
    run_result fill(const std::vector<std::string> &opts = {}, const std::vector<std::string> &envs = {},
                    int kill_ms = 120000) {
        std::vector<std::string> args = opts;
        args.push_back(env.db_dir());
        return env.run(args, envs, kill_ms);
    }
    // Whether the database directory opens (without transactions).
    bool opens() {
        db_handle_t *h = nullptr;
        testing::internal::CaptureStderr();
        const db_status_t st = db_open_db_no_trans(nullptr, env.db_dir().c_str(), 2, 512, 0, &h);
        testing::internal::GetCapturedStderr();
        if (st == 0) EXPECT_EQ(db_close_db(h), 0);
        return st == 0;
    }
    std::map<std::string, std::string> files_of(const std::string &dir) {
        std::map<std::string, std::string> out;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) out[e.path().string()] = dbfill_test::read_file(e.path().string());
        return out;
    }
    dbfill_env env;
};

std::string usage_line() { return std::string("dbfill: Error: Usage: ") + DBFILL + " db_dir_pname"; }

TEST_F(Dbfill, VersionQueries) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-Ver"}, {"-VERALL"}, {"-version", "x"}}) {
        SCOPED_TRACE(args[0]);
        run_result r = env.run(args);
        EXPECT_EQ(r.status, 0);
        const auto lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0].substr(0, 34), "dbfill" + std::string(27, ' ') + " ") << lines[0];
        EXPECT_NE(lines[0].find(" ("), std::string::npos);
        EXPECT_EQ(lines[0].back(), ')');
    }
}

// Each bad command line: exit 1, nothing made, exactly these lines on
// standard error (the command-line layer's own messages end without a
// newline, so the usage message follows on their line).
TEST_F(Dbfill, CommandLineErrors) {
    const std::string db = env.db_dir(), usage = usage_line();
    struct {
        std::vector<std::string> args;
        std::vector<std::string> err;
    } cases[] = {
        {{}, {usage}},
        {{"--"}, {usage}},
        {{"-sch"}, {"dbfill: Error: Missing schema version", usage}},
        {{"-sch", "53", db}, {"dbfill: Error: Unsupported schema 53 specified on command line."}},
        {{"-sch", "80x", db}, {"dbfill: Error: Problem with schema arg", usage}},
        {{"-schema", "", db}, {"dbfill: Error: Problem with schema arg", usage}},
        {{"-bogus", db}, {"dbfill: Error: Unrecognized option \"-bogus\"" + usage}},
        {{"-sche", "80", "-sch", "80", db}, {"dbfill: Error: Illegal duplicate use of flag \"-sch[ema]\"" + usage}},
    };
    for (const auto &c : cases) {
        std::string name;
        for (const std::string &a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        run_result r = env.run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err), c.err) << r.err;
        EXPECT_TRUE(fs::is_empty(db)) << "nothing made";
    }
}

// Format 39 (0x27), schema 80 (0x50): states 1, 5, 6, 7, 8; the database
// of the schema asked for ("0x50" is 80) opens.
TEST_F(Dbfill, HeadersAndEndRecordsOnly) {
    const std::string p3 = "[ 2 ]\n";
    dump("27 50", "[ 2 ]\n", "[ 2 ]\n", &p3);
    run_result r = fill({"-sch", "0x50"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"Dumped schema version is 80", "0 events loaded.",
                                                          "1 pass 2 actions performed.",
                                                          "1 pass 3 actions performed.", "Loader done."}))
        << r.out;
    EXPECT_EQ(dbfill_test::read_file(env.db_dir() + "/vob_db_schema_version").substr(0, 2), "80");
    EXPECT_FALSE(fs::exists(env.db_dir() + "/vob_db_schema_version.loading"));
    EXPECT_TRUE(opens());
}

// Format 35 into schema 54 goes straight to pass 1; into 80 it first asks
// whether the VOB is a project VOB.
TEST_F(Dbfill, Format35AndThePvobTest) {
    dump("23 36", "[ 2 ]\n", "[ 2 ]\n");
    run_result r = fill({"-sch", "54"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"Dumped schema version is 54", "0 events loaded.",
                                                          "1 pass 2 actions performed.", "Loader done."}));
    EXPECT_EQ(dbfill_test::read_file(env.db_dir() + "/vob_db_schema_version").substr(0, 2), "54");
    EXPECT_TRUE(opens());
    fs::remove_all(env.db_dir());
    fs::create_directory(env.db_dir());
    r = fill();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out),
              (std::vector<std::string>{"Dumped schema version is 54", "Determining if VOB is a project VOB...",
                                        "VOB is not a project VOB.", "0 events loaded.",
                                        "1 pass 2 actions performed.", "Loader done."}));
    EXPECT_TRUE(opens());
}

// A project VOB of format 35 runs the well-known and the object-type
// pre-passes (with its progress every 3000 pass-2 records), with the types
// kept in the database or in memory; its pass 1 stops at its first object
// record for want of a reader.
TEST_F(Dbfill, AProjectVobRunsThePrePasses) {
    std::string p2;
    for (int i = 1; i <= 3500; ++i) p2 += "[ DUMP_OBJ_TYPE " + std::to_string(i) + ".0.0.0000000000000001 @type ]\n";
    p2 += "[ 2 ]\n";
    for (const char *in_memory : {"", "ZEPH_LOADER_OBJ_TYPE_IN_MEMORY=1"}) {
        SCOPED_TRACE(in_memory);
        fs::remove_all(env.db_dir());
        fs::create_directory(env.db_dir());
        dump("23 36", "[ f 0 0 ]\n[ DUMP_OBJECT 1 @vob 1 \"vob\" 100000 ]\n[ DUMP_WK_OBJ 1 @vob ]\n[ 2 ]\n", p2);
        std::vector<std::string> envs;
        if (*in_memory) envs.push_back(in_memory);
        run_result r = fill({}, envs);
        EXPECT_EQ(r.status, 1);
        const auto out = lines_of(r.out);
        ASSERT_EQ(out.size(), 7u) << r.out;
        EXPECT_EQ(out[1], "Determining if VOB is a project VOB...");
        EXPECT_EQ(out[2], "VOB is a project VOB.");
        EXPECT_EQ(out[3], "Populating well-known object cache...");
        EXPECT_EQ(out[4], "Done populating well-known object cache.");
        EXPECT_EQ(out[5].rfind("3000 pass 2 records scanned (3000 obj types found)... (", 0), 0u) << out[5];
        EXPECT_EQ(out[5].substr(out[5].size() - 11), "% complete)") << out[5];
        EXPECT_EQ(out[6], "Object type pre-pass done.");
        const auto err = lines_of(r.err);
        ASSERT_GE(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0].rfind("dbfill: Error: Internal error in \"lib/db/db__load\" line ", 0), 0u) << r.err;
        EXPECT_EQ(err.back(), "dbfill: Error: The database in '" + env.db_dir() +
                                  "' is incomplete and must be created again.");
        EXPECT_FALSE(opens());
    }
}

// Each way a dump fails: exit 1 with exactly its message, then the libdb
// status line and the incomplete database's line; the directory no longer
// opens.
TEST_F(Dbfill, EachFailureEndsWithItsMessage) {
    const std::string oid = "1.0.0.0000000000000001";
    struct {
        const char *what;
        std::string header, p1, p2;
        std::vector<std::string> opts;
        std::string message;
        bool strings = true;
    } cases[] = {
        {"format 36", "24 50", "[ 2 ]\n", "[ 2 ]\n", {}, "Unexpected dump file format (36)"},
        {"format 38 into 54", "26 50", "[ 2 ]\n", "[ 2 ]\n", {"-sch", "54"},
         "Invalid schema 54 specified for dump file format 38."},
        {"garbage in pass 2", "26 50", "[ 2 ]\n", "[ 2 ]\n[ 2 ]\n", {},
         "Garbage at end of \"pass2_dump_file\" starting at dump record #2"},
        {"kind 9 in pass 1", "26 50", "[ 9 ]\n[ 2 ]\n", "[ 2 ]\n", {},
         "Dump record #2 in \"pass1_dump_file\" is of an unexpected kind (9)"},
        {"kind 80 in pass 2", "26 50", "[ 2 ]\n", "[ 50 " + oid + " ]\n[ 2 ]\n", {},
         "Dump record #1 in \"pass2_dump_file\" is of an unexpected kind (80)"},
        {"a field after the end", "26 50", "[ 2 x ]\n", "[ 2 ]\n", {},
         "Cannot read/decode dump record #2 in \"pass1_dump_file\" at line "},
        {"no end record", "26 50", "", "[ 2 ]\n", {}, "Unexpected end-of-file in \"pass1_dump_file\""},
        {"no end record in pass 2", "26 50", "[ 2 ]\n", "", {}, "Unexpected end-of-file in \"pass2_dump_file\""},
        {"no string file", "26 50", "[ 2 ]\n", "[ 2 ]\n", {}, "", false},
        // One update a link: a count beyond the dump's bytes, at once.
        {"a link count beyond the dump", "26 50", "[ 2 ]\n", "[ 1b " + oid + " " + oid + " 7fffffff ]\n[ 2 ]\n", {},
         "Cannot read/decode dump record #1 in \"pass2_dump_file\" at line "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(env.dump_dir());
        fs::create_directory(env.dump_dir());
        fs::remove_all(env.db_dir());
        fs::create_directory(env.db_dir());
        dump(c.header, c.p1, c.p2);
        if (!c.strings) {
            fs::remove(env.dump_dir() + "/string_dump_file");
            c.message = "Unable to open file \"" + env.dump_dir() + "/string_dump_file\": No such file or directory.";
        }
        // Each fails at once: one going on is killed.
        run_result r = fill(c.opts, {}, 20000);
        EXPECT_EQ(r.status, 1);
        const auto err = lines_of(r.err);
        ASSERT_EQ(err.size(), 3u) << r.err;
        EXPECT_EQ(err[0].rfind("dbfill: Error: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(err[1], "dbfill: Error: Error from libdb (1)");
        EXPECT_EQ(err[2], "dbfill: Error: The database in '" + env.db_dir() + "' is incomplete and must be created again.");
        EXPECT_FALSE(fs::exists(env.db_dir() + "/vob_db_schema_version"));
        EXPECT_TRUE(fs::exists(env.db_dir() + "/vob_db_schema_version.loading"));
        EXPECT_FALSE(opens());
    }
}

// A directory that holds a database, loaded or not, is refused and left
// byte for byte as it was.
TEST_F(Dbfill, ADatabaseAlreadyThereIsLeftAlone) {
    dump("27 50", "[ 2 ]\n", "[ 2 ]\n[ 2 ]\n");
    const std::string p3 = "[ 2 ]\n";
    env.write("pass3_dump_file", p3);
    ASSERT_EQ(fill().status, 1);  // an unfinished database
    auto before = files_of(env.db_dir());
    run_result r = fill();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{"dbfill: Error: Cannot create database in '" + env.db_dir() +
                                                         "': File exists"}))
        << r.err;
    EXPECT_EQ(files_of(env.db_dir()), before);
    fs::remove_all(env.db_dir());
    fs::create_directory(env.db_dir());
    dump("27 50", "[ 2 ]\n", "[ 2 ]\n", &p3);
    ASSERT_EQ(fill().status, 0);
    before = files_of(env.db_dir());
    r = fill();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files_of(env.db_dir()), before);
    EXPECT_TRUE(opens());
}

// ---- damaged dumps: cut files and a mutation loop ----

// One dump of several kinds in both pass files (dumpasm's notation).
const char kSmallDump[] = R"(pass1_dump_file
[ 1 23 36 ]
[ seq_state 7 2 2 40 4 50 ]
[ object 1 @rep 18 "rep" 0 ]
[ wk_obj 15 @rep ]
[ object 2 @vob 1 "vob" 0 ]
[ wk_obj 1 @vob ]
[ event 5 @vob 0.0.0.0000000000000000 1 "u" "g" "f" "h" 100 0 "c" 0.0.0.0000000000000000 0 ]
[ object 7 @elem 2 "elem" 0 ]
[ object 8 @main b "main" 0 ]
[ object 9 @v0 8 "" 0 ]
[ object a @v1 8 "" 0 ]
[ branch @main 1 @elem @v0 2 ]
[ version @v0 @main 0 "a/b" 0 100 5 ]
[ version @v1 @main 1 "a/b" 1 0 0 ]
[ checkout 1 @v1 @main 0 "view1" "/views/view1" @view1 1 3 ]
[ object b @sl 7 "sl" 0 ]
[ slink_text @sl "../target" ]
[ object c @at f "colour" 0 ]
[ atype_default @at 4 0 0 ]
[ config_rec 33 1 0 5 6 1 0 1 bytes:80ff81 22061 @do1 11 12 ]
[ 2 ]
pass2_dump_file
[ elem_info @elem 1 0.0.0.0000000000000000 ]
[ next_ver_num @main 2 ]
[ attr_value @v0 @at 4 value:4:"red" ]
[ master @elem @rep ]
[ oplog_entry @rep 7 1 10 bytes:616263 0.0.0.0000000000000000 2 0 5 ]
[ 2 ]
)";

class DbfillDamaged : public Dbfill {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(dump_notation::assemble(kSmallDump, env.dump_dir(), &err)) << err;
        fs::remove(env.dump_dir() + "/pass3_dump_file");
        for (const char *f : {"pass1_dump_file", "pass2_dump_file", "string_dump_file"})
            good[f] = dbfill_test::read_file(env.dump_dir() + "/" + f);
    }
    // A run on a new database directory with one file replaced.
    run_result fill_with(const std::string &file, const std::string &bytes) {
        fs::remove_all(env.db_dir());
        fs::create_directories(env.db_dir());
        for (const auto &[name, content] : good) env.write(name, name == file ? bytes : content);
        return fill();
    }
    std::map<std::string, std::string> good;
};

// The dump as written loads; each pass file cut at every record boundary
// ends with 18 naming it, cut inside a record with 18 or 15 naming it
// (15 with the line that was cut); the string file cut short gives 20
// and then 34.  Every failure leaves a directory that does not open.
TEST_F(DbfillDamaged, CutFiles) {
    run_result whole = fill_with("", "");
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_TRUE(opens());
    for (const char *file : {"pass1_dump_file", "pass2_dump_file"}) {
        const std::string &text = good[file];
        std::vector<size_t> cuts;
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\n') cuts.push_back(i + 1);
        cuts.push_back(0);
        const size_t boundaries = cuts.size();
        // Inside records: after the kind and just before the closing "]".
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] == ']' && i > 0) cuts.push_back(i - 1);
        for (size_t k = 0; k < cuts.size(); ++k) {
            const size_t at = cuts[k];
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(at));
            run_result r = fill_with(file, text.substr(0, at));
            EXPECT_EQ(r.status, 1) << r.err;
            const long line = long(std::count(text.begin(), text.begin() + long(at), '\n')) + 1;
            const std::string early = "Unexpected end-of-file in \"" + std::string(file) + "\"";
            const std::string decode = "Cannot read/decode dump record #" + std::to_string(line) + " in \"" + file + "\"";
            if (k < boundaries) EXPECT_NE(r.err.find(early), std::string::npos) << r.err;
            else EXPECT_TRUE(r.err.find(early) != std::string::npos || r.err.find(decode) != std::string::npos)
                << r.err;
            EXPECT_FALSE(opens());
        }
    }
    run_result r = fill_with("string_dump_file", good["string_dump_file"].substr(0, 40));
    EXPECT_EQ(r.status, 1);
    const size_t a = r.err.find("string_dump_file"), b = r.err.find("Error while processing dump record #");
    EXPECT_NE(a, std::string::npos) << r.err;
    EXPECT_NE(b, std::string::npos) << r.err;
    EXPECT_LT(a, b) << r.err;
    EXPECT_FALSE(opens());
}

// A string dump file of random bytes (the other files as written): every
// run ends with the loader's own error naming "string_dump_file" (a
// damaged string, or one the file cannot deliver), and nothing is logged
// as an internal error.  (The two versions share the name at offset 1.)
TEST_F(DbfillDamaged, RandomBytesForTheStringFile) {
    const size_t size = good["string_dump_file"].size();
    uint32_t x = 0x2545f491u;
    for (int seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::string bytes(size, '\0');
        for (char &c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x >> 24);
        }
        fs::remove(dbfill_env::error_log());
        run_result r = fill_with("string_dump_file", bytes);
        EXPECT_EQ(r.status, 1) << r.err;
        const bool damaged = r.err.find("Damaged string at offset ") != std::string::npos &&
                             r.err.find(" of \"string_dump_file\": ") != std::string::npos;
        const bool undelivered = r.err.find("Unable to read file \"string_dump_file\"") != std::string::npos;
        EXPECT_TRUE(damaged || undelivered) << r.err;
        EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("INTERNAL ERROR"), std::string::npos) << r.err;
        EXPECT_EQ(dbfill_test::read_file(dbfill_env::error_log()), "");
        EXPECT_FALSE(opens());
        if (HasFailure()) break;
    }
}

// A seeded mutation loop over all four files (bounded in count and
// time): every run exits 0 or 1, never by a signal, and a failed one
// leaves a directory that does not open.
TEST_F(DbfillDamaged, MutationsNeverCrash) {
    good["pass3_dump_file"] = "[ 2 ]\n";  // read only by format 39
    const std::vector<std::string> files{"pass1_dump_file", "pass2_dump_file", "pass3_dump_file",
                                         "string_dump_file"};
    const char alphabet[] = "0123456789abcdefx[] \n\"@.-ff";
    uint32_t x = 0x9e3779b9u;
    auto rnd = [&](uint32_t k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return k ? x % k : 0;
    };
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60); ++i) {
        const std::string &file = files[rnd(uint32_t(files.size()))];
        std::string bytes = good[file];
        const uint32_t edits = 1 + rnd(4);
        for (uint32_t e = 0; e < edits && !bytes.empty(); ++e) {
            const size_t at = rnd(uint32_t(bytes.size()));
            switch (rnd(3)) {
            case 0: bytes[at] = alphabet[rnd(sizeof alphabet - 1)]; break;
            case 1: bytes.erase(at, 1 + rnd(8)); break;
            default: bytes.insert(at, std::string(1 + rnd(3), alphabet[rnd(sizeof alphabet - 1)])); break;
            }
        }
        SCOPED_TRACE("mutation " + std::to_string(i) + " of " + file);
        run_result r = fill_with(file, bytes);
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.err;
        if (r.status == 1) EXPECT_FALSE(opens());
        if (HasFailure()) break;
    }
}

// Two dbfill started at once into one empty directory, 40 times (the
// second let go 0 to 475 microseconds after the first):
// exactly one loads (its database checks clean with dbinspect -a -k and
// holds what a load alone makes), the other is refused before it writes
// anything (its only message the refusal of the create).
TEST_F(Dbfill, TwoAtOnceIntoOneEmptyDirectory) {
    std::string asm_err;
    ASSERT_TRUE(dump_notation::assemble(kSmallDump, env.dump_dir(), &asm_err)) << asm_err;
    fs::remove(env.dump_dir() + "/pass3_dump_file");
    auto names_of = [&] {
        std::vector<std::string> names;
        for (const auto &e : fs::recursive_directory_iterator(env.db_dir()))
            names.push_back(fs::relative(e.path(), env.db_dir()).string());
        std::sort(names.begin(), names.end());
        // The logs of the tasks are named by their process.
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [](const std::string &n) { return n.rfind("logs/", 0) == 0; }),
                    names.end());
        return names;
    };
    ASSERT_EQ(fill().status, 0);
    const std::vector<std::string> alone = names_of();
    const std::string refused = "dbfill: Error: Cannot create database in '" + env.db_dir() + "': ";
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(env.db_dir());
        fs::create_directory(env.db_dir());
        // Each waits at its own gate; the second is let through a little
        // later each round, so that some rounds have both in the create at
        // once.
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        const auto a = env.start({env.db_dir()}, {}, "a", gate[0]);
        int late[2];
        ASSERT_EQ(pipe(late), 0);
        const auto b = env.start({env.db_dir()}, {}, "b", late[0]);
        close(gate[0]);
        close(late[0]);
        close(gate[1]);
        usleep(useconds_t(25 * (round % 20)));
        close(late[1]);
        const run_result ra = env.finish(a), rb = env.finish(b);
        ASSERT_TRUE((ra.status == 0 && rb.status == 1) || (ra.status == 1 && rb.status == 0))
            << ra.status << " " << ra.err << "\n" << rb.status << " " << rb.err;
        const run_result &loser = ra.status ? ra : rb;
        EXPECT_EQ(loser.out, "") << loser.out;
        const auto lines = lines_of(loser.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(refused, 0), 0u) << loser.err;
        for (const std::string &l : lines)
            EXPECT_TRUE(l.rfind(refused, 0) == 0 || l.find("Unable to access \"" + env.db_dir() + "\"") != std::string::npos)
                << loser.err;
        EXPECT_EQ(names_of(), alone);
        EXPECT_TRUE(opens());
        const orvo_test::program_result check =
            orvo_test::run_program(DBINSPECT, "dbinspect", {"-a", "-k", env.db_dir() + "/vob_db"}, env.root());
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("0 errors were encountered"), std::string::npos) << check.out;
        if (HasFailure()) break;
    }
}

// dbfill killed in pass 1 leaves a directory that does not open.
// A build fast enough to finish in time gets a dump four times as long.
TEST_F(Dbfill, KilledInPass1) {
    const std::string event = "[ event 0 @vob 0.0.0.0000000000000000 1 \"u\" \"g\" \"f\" \"h\" 100 0 \"c\" "
                              "0.0.0.0000000000000000 0 ]\n";
    run_result r;
    for (int n = 50000, tries = 0; tries < 3; n *= 4, ++tries) {
        std::string events;
        events.reserve(event.size() * size_t(n));
        for (int i = 0; i < n; ++i) events += event;
        fs::remove_all(env.db_dir());
        fs::create_directories(env.db_dir());
        dump("23 36", "[ object 1 @rep 18 \"rep\" 0 ]\n[ wk_obj 15 @rep ]\n[ object 2 @vob 1 \"vob\" 0 ]\n"
                      "[ wk_obj 1 @vob ]\n" + events + "[ 2 ]\n",
             "[ 2 ]\n");
        r = env.run({env.db_dir()}, {}, 800);
        if (r.status != 0) break;
    }
    ASSERT_EQ(r.status, -1000) << "still loading when killed: " << r.out;
    EXPECT_FALSE(opens());
}

}  // namespace
