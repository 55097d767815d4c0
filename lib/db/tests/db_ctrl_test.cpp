// Database control over both schemas: create (results, the files and
// records a new database starts with, logs reused or refused, a failure
// that leaves nothing open), the schema version file at open, the
// dictionary check, the warden's open limit, task user ids and logs, the
// page cache of the first task, close, delete of a database's own files
// only, the supported schemas and the replica uuid cache.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "lib/db/core/db__ctrl.h"
#include "lib/db/core/db__objcache.h"
#include "lib/db/core/db__cursor.h"
#include "lib/db/core/db__dict.h"
#include "lib/db/core/db__misc.h"
#include "lib/db/core/db__seq.h"
#include "lib/db/core/db__str_file.h"
#include "lib/db/api/db_conf.h"
#include "lib/db/api/db_open.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_lock.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/dbe_trx.h"
#include "lib/db/tests/support/db_fixture.h"
#include "lib/ks/date.h"
#include "lib/ks/stg.h"
#include "lib/tbs/tbs_product.h"
#include "tests/common/peer.h"

namespace fs = std::filesystem;

namespace {

using db_test::msg;

// The text of a basic-types message as the library prints it.
template <class... A>
std::string tbs_msg(int index, A... args) {
    char buf[2048];
    imsg_snprintf(buf, sizeof buf, _tbs_cmsg_tbs_msg_table_adr(), index, args...);
    return buf;
}
std::string errtext(int e) { return imsg_strerror(e); }

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
void put(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}
bool exists(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}
mode_t mode_of(const std::string &p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The engine files a schema's dictionary names.
std::vector<std::string> engine_files(int schema) {
    std::vector<std::string> out;
    for (const dbe_file_row &f : db__dict_build(schema).dict.files) out.push_back(f.name);
    return out;
}

int64_t g_now = 0;
int64_t fixed_now() { return g_now; }

struct handle {
    db_handle_t h{};
    std::string dir;
};

class Ctrl : public ::testing::Test {
protected:
    void SetUp() override {
        db_test::host_root();
        dbe_reset_for_tests();
        db__ctrl_reset_for_tests();
        unsetenv("DBTAF");
        dir_ = new_dir();
    }
    void TearDown() override {
        for (handle &o : open_)
            if (o.h.task) close(&o);
        date_set_now_source(nullptr);
        dbe_reset_for_tests();
        db_conf_set_defaults();
        std::error_code ec;
        for (const std::string &d : dirs_) fs::remove_all(d, ec);
    }
    std::string new_dir() {
        static int serial = 0;
        std::string d = db_test::host_root() + "/ctrl_" + std::to_string(getpid()) + "_" +
                        std::to_string(serial++);
        fs::create_directories(d);
        dirs_.push_back(d);
        return d;
    }
    // The create's result; -1 when it unwound the call.  err: what it printed.
    int create(const std::string &dir, int32_t schema, std::string *err = nullptr) {
        int32_t r = -1;
        int c = 0;
        std::string e = db_test::stderr_of([&] { c = db_test::call([&] { r = db__ctrl_create_db(dir.c_str(), schema); }); });
        if (err) *err = e;
        else EXPECT_EQ(e, "");
        return c ? -1 : r;
    }
    // Opens dir in a new handle; the open's result (-1: unwound).
    int open(handle **out, const std::string &dir, int32_t no_trans = 1, int32_t cache = 0,
             std::string *err = nullptr) {
        handle &o = open_.emplace_back();
        o.dir = dir;
        o.h.magic = DB_HANDLE_MAGIC;
        o.h.directory = o.dir.data();
        int32_t r = -1;
        int c = 0;
        std::string e = db_test::stderr_of(
            [&] { c = db_test::call([&] { r = db__ctrl_open_db(o.dir.c_str(), cache, no_trans, &o.h); }); });
        if (err) *err = e;
        else EXPECT_EQ(e, "");
        *out = &o;
        return c ? -1 : r;
    }
    void close(handle *o) {
        EXPECT_EQ(db_test::call([&] { EXPECT_EQ(db__ctrl_close_db(&o->h), 1); }), 0);
        EXPECT_EQ(o->h.task, nullptr);
        EXPECT_EQ(o->h.log_path, nullptr);
    }
    // Commits one object record with the dbid.
    void write_object(handle *o, tbs_dbid_t dbid) {
        S80::OBJECT_t obj{};
        obj.dbid = dbid;
        const dbe_lock_item lock{S80::OBJECT, 'w'};
        ASSERT_EQ(d_begin_trans("t", &o->h.task), 0);
        ASSERT_EQ(d_lock_group(1, &lock, &o->h.task, -1), 0);
        ASSERT_EQ(d_create_record(S80::OBJECT, &obj, &o->h.task, -1), 0);
        ASSERT_EQ(d_commit_trans(&o->h.task), 0);
    }
    // The dbids of the object records, read under a read lock.
    std::vector<tbs_dbid_t> objects(handle *o) {
        std::vector<tbs_dbid_t> out;
        const dbe_lock_item lock{S80::OBJECT, 'r'};
        EXPECT_EQ(d_lock_group(1, &lock, &o->h.task, -1), 0);
        for (int32_t st = d_first_of_type(S80::OBJECT, &o->h.task, -1); st == 0;
             st = d_next_of_type(&o->h.task, -1)) {
            S80::OBJECT_t obj{};
            EXPECT_EQ(d_read_record(&obj, &o->h.task, -1), 0);
            out.push_back(obj.dbid);
        }
        EXPECT_EQ(d_free_all_locks(&o->h.task), 0);
        return out;
    }
    int remove_db(const std::string &dir, std::string *err = nullptr) {
        int32_t r = -1;
        std::string e = db_test::stderr_of([&] { EXPECT_EQ(db_test::call([&] { r = db__ctrl_delete_db(dir.c_str()); }), 0); });
        if (err) *err = e;
        else EXPECT_EQ(e, "");
        return r;
    }
    std::string dir_;
    std::list<handle> open_;
    std::vector<std::string> dirs_;
};

// ---- create ----

// What a create of each schema gives: its result, message 85 for an
// unsupported schema, and the version file only after success.
TEST_F(Ctrl, CreateResultsBySchema) {
    const struct {
        int32_t asked;
        int result;
        const char *version;  // null: no version file
    } rows[] = {
        {80, 0, "80\n"}, {54, 0, "54\n"}, {0x7fffffff, 0, "80\n"},
        {70, 1, nullptr}, {55, 1, nullptr}, {79, 1, nullptr},
        {90, 6, nullptr}, {81, 6, nullptr}, {50, 5, nullptr}, {53, 5, nullptr}, {0, 5, nullptr},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.asked);
        std::string dir = new_dir(), err;
        EXPECT_EQ(create(dir, w.asked, &err), w.result);
        if (w.version) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(slurp(dir + "/vob_db_schema_version"), w.version);
            EXPECT_EQ(db__ctrl_get_schema_version(dir.c_str()), std::stoi(w.version));
        } else {
            EXPECT_TRUE(has(err, msg(85, int(w.asked)))) << err;
            EXPECT_FALSE(exists(dir + "/vob_db_schema_version"));
            EXPECT_FALSE(exists(dir + "/vob_db.dbd"));
        }
    }
    EXPECT_TRUE(dbe_state.tasks.empty());
}

// A new database of either schema: the dictionary copy 0640, logs 0770
// whatever the umask, an empty string file, and the initial records: both
// areas at transaction id 1 and unlocked, generation 2 with every counter
// at 0 as the one member of the control set, one free piece {all, 0}.
TEST_F(Ctrl, ANewDatabaseHoldsItsFilesAndInitialRecords) {
    for (int schema : {80, 54}) {
        SCOPED_TRACE(schema);
        std::string dir = new_dir();
        mode_t old = umask(0);
        EXPECT_EQ(create(dir, schema), 0);
        umask(old);
        EXPECT_EQ(mode_of(dir + "/vob_db.dbd"), 0640u);
        EXPECT_EQ(mode_of(dir + "/logs"), 0770u);
        EXPECT_EQ(slurp(dir + "/vob_db.dbd"), slurp(db_test::dict_template(schema)));
        EXPECT_TRUE(exists(dir + "/vob_db.str_file"));
        EXPECT_EQ(fs::file_size(dir + "/vob_db.str_file"), 0u);
        for (const std::string &f : engine_files(schema)) EXPECT_TRUE(exists(dir + "/" + f)) << f;
        // Nothing of the engine's activity in the database directory.
        EXPECT_FALSE(exists(dir + "/kestrel.taf"));

        handle *o;
        ASSERT_EQ(open(&o, dir), 0);
        db_handle_t *h = &o->h;
        int32_t gen = 0, tid1 = 0, tid2 = 0, lock1 = -1, lock2 = -1, members = 0;
        std::vector<int32_t> seqs;
        std::vector<std::pair<int64_t, int64_t>> pieces;
        int areas1 = 0, areas2 = 0;
        ASSERT_EQ(db_test::call([&] {
            gen = DB__BY_SCHEMA(h, db__misc_get_db_gen_num)(h);
            tid1 = DB__BY_SCHEMA(h, db__misc_next_tid)(h, 1);
            tid2 = DB__BY_SCHEMA(h, db__misc_next_tid)(h, 2);
            DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, 1, 0, &lock1);
            DB__BY_SCHEMA(h, db__misc_access_area_lock)(h, 2, 0, &lock2);
            for (int32_t i = 0; i < DB_SEQ_COUNT; ++i) seqs.push_back(DB__BY_SCHEMA(h, db__seq_get_seq_state)(h, i));
        }), 0);
        EXPECT_EQ(gen, 2);
        EXPECT_EQ(tid1, 1);
        EXPECT_EQ(tid2, 1);
        EXPECT_EQ(lock1, 0);
        EXPECT_EQ(lock2, 0);
        EXPECT_EQ(seqs, std::vector<int32_t>(DB_SEQ_COUNT, 0));
        static_assert(S80::STRING_FREE == S54::STRING_FREE && S80::AREA1_CTRL == S54::AREA1_CTRL &&
                      S80::SET_DB_CTRL == S54::SET_DB_CTRL);
        for (int32_t st = d_first_of_type(S80::STRING_FREE, &h->task, -1); st == 0; st = d_next_of_type(&h->task, -1)) {
            S80::STRING_FREE_t p{};
            ASSERT_EQ(d_read_record(&p, &h->task, -1), 0);
            pieces.emplace_back(p.length, p.offset);
        }
        for (int32_t st = d_first_of_type(S80::AREA1_CTRL, &h->task, -1); st == 0; st = d_next_of_type(&h->task, -1)) ++areas1;
        for (int32_t st = d_first_of_type(S80::AREA2_CTRL, &h->task, -1); st == 0; st = d_next_of_type(&h->task, -1)) ++areas2;
        for (int32_t st = d_first_member(S80::SET_DB_CTRL, &h->task, -1); st == 0; st = d_next_member(S80::SET_DB_CTRL, &h->task, -1)) ++members;
        EXPECT_EQ(pieces, (std::vector<std::pair<int64_t, int64_t>>{{INT64_MAX, 0}}));
        EXPECT_EQ(areas1, 1);
        EXPECT_EQ(areas2, 1);
        EXPECT_EQ(members, 1);
        close(o);
    }
}

// An existing logs directory is reused as it is; a logs that is not a
// directory stops the create before the engine files are made.
TEST_F(Ctrl, LogsIsReusedOrRefused) {
    fs::create_directories(dir_ + "/logs");
    chmod((dir_ + "/logs").c_str(), 0750);
    put(dir_ + "/logs/keep", "x");
    EXPECT_EQ(create(dir_, 80), 0);
    EXPECT_EQ(slurp(dir_ + "/logs/keep"), "x");
    EXPECT_EQ(mode_of(dir_ + "/logs"), 0750u);

    std::string dir = new_dir(), err;
    put(dir + "/logs", "not a directory");
    EXPECT_EQ(create(dir, 54, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + tbs_msg(25, (dir + "/logs").c_str(), errtext(ENOTDIR).c_str()));
    EXPECT_FALSE(exists(dir + "/vob_db_schema_version"));
    EXPECT_FALSE(exists(dir + "/" + engine_files(54)[0]));
}

// A directory that already holds a database, or what is left of one (its
// dictionary, its version file, even as a link), is never created over:
// result 1, a message naming the directory, every file as it was.
TEST_F(Ctrl, CreateNeverOverwritesADatabase) {
    ASSERT_EQ(create(dir_, 80), 0);
    handle *o;
    ASSERT_EQ(open(&o, dir_), 0);
    write_object(o, 4711);
    close(o);
    auto snapshot = [](const std::string &dir) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file() && !e.is_symlink()) files.emplace_back(e.path().string(), slurp(e.path().string()));
        std::sort(files.begin(), files.end());
        return files;
    };
    std::string only_dict = new_dir(), only_version = new_dir(), linked = new_dir(), outside = new_dir();
    put(only_dict + "/vob_db.dbd", "a dictionary of someone's");
    put(only_version + "/vob_db_schema_version", "54\n");
    put(outside + "/target", "t");
    fs::create_symlink(outside + "/target", linked + "/vob_db_schema_version");
    for (const std::string *dir : {&dir_, &only_dict, &only_version, &linked}) {
        for (int schema : {80, 54}) {
            SCOPED_TRACE(*dir + " " + std::to_string(schema));
            auto before = snapshot(*dir);
            std::string err;
            EXPECT_EQ(create(*dir, schema, &err), 1);
            EXPECT_EQ(err, "noname: Error: " + tbs_msg(25, dir->c_str(), errtext(EEXIST).c_str()));
            EXPECT_EQ(snapshot(*dir), before);
            EXPECT_FALSE(exists(*dir + "/logs") && *dir != dir_);
        }
    }
    EXPECT_EQ(slurp(outside + "/target"), "t");
    // The live database still holds its record.
    ASSERT_EQ(open(&o, dir_), 0);
    EXPECT_EQ(objects(o), std::vector<tbs_dbid_t>{4711});
    close(o);
}

// Creates of one directory take turns: a create that finds the
// directory's lock held (another create running) is refused untouched;
// two processes creating at the same moment, again and again, give one
// database that opens and one refusal.
TEST_F(Ctrl, CreatesOfOneDirectoryAreExclusive) {
    {
        const int held = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        std::string err;
        EXPECT_EQ(create(dir_, 80, &err), 1);
        EXPECT_EQ(err, "noname: Error: " + tbs_msg(25, dir_.c_str(), errtext(EBUSY).c_str()));
        EXPECT_TRUE(fs::is_empty(dir_));
        ::close(held);
        EXPECT_EQ(create(dir_, 80), 0);
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string dir = new_dir();
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t kids[2];
        for (pid_t &kid : kids) {
            kid = fork();
            ASSERT_GE(kid, 0);
            if (kid == 0) {
                ::close(gate[1]);
                char go;
                if (read(gate[0], &go, 1) < 0) _exit(9);
                dbe_reset_for_tests();
                db__ctrl_reset_for_tests();
                int32_t r = -1;
                db_test::stderr_of([&] { db_test::call([&] { r = db__ctrl_create_db(dir.c_str(), 80); }); });
                _exit(r == 0 ? 0 : r == 1 ? 1 : 2);
            }
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int made = 0, refused = 0;
        for (pid_t kid : kids) {
            int status = -1;
            ASSERT_EQ(waitpid(kid, &status, 0), kid);
            ASSERT_TRUE(WIFEXITED(status)) << status;
            made += WEXITSTATUS(status) == 0;
            refused += WEXITSTATUS(status) == 1;
        }
        EXPECT_EQ(made, 1);
        EXPECT_EQ(refused, 1);
        EXPECT_EQ(slurp(dir + "/vob_db_schema_version"), "80\n");
        handle *o;
        ASSERT_EQ(open(&o, dir), 0);
        write_object(o, 7);
        EXPECT_EQ(objects(o), std::vector<tbs_dbid_t>{7});
        close(o);
        if (HasFailure()) break;
    }
}

// A create that fails after the engine files were opened (the string file
// cannot be made) unwinds the call, leaves no task open and writes no
// version file; the directory can be created again once the obstacle goes.
TEST_F(Ctrl, AFailedCreateLeavesNothingOpen) {
    fs::create_directories(dir_ + "/vob_db.str_file");
    std::string err;
    EXPECT_EQ(create(dir_, 80, &err), -1);
    EXPECT_TRUE(has(err, "Trouble opening in strings file")) << err;
    EXPECT_TRUE(dbe_state.tasks.empty());
    EXPECT_FALSE(exists(dir_ + "/vob_db_schema_version"));
    fs::remove(dir_ + "/vob_db.str_file");
    EXPECT_EQ(create(dir_, 80), 0);
    handle *o;
    EXPECT_EQ(open(&o, dir_), 0);
}

// ---- open ----

// The schema version file at open: supported schemas open, others give 5
// or 6 with message 85, an unreadable or missing one message 77 and 1.
TEST_F(Ctrl, OpenReadsTheSchemaVersionFile) {
    std::string d80 = new_dir(), d54 = new_dir();
    ASSERT_EQ(create(d80, 80), 0);
    ASSERT_EQ(create(d54, 54), 0);
    const std::string vf = "/vob_db_schema_version";
    const struct {
        const char *name;
        const std::string *dir;
        const char *content;  // null: no file
        int result;
        std::vector<std::string> printed;
    } rows[] = {
        {"80", &d80, "80\n", 0, {}},
        {"54 without newline", &d54, "54", 0, {}},
        {"blanks and CR LF", &d80, " \t80\r\n", 0, {}},
        {"trailing text", &d80, "80 schema\n", 0, {}},
        {"leading zeros", &d80, "+00000000000000000000000000000080\n", 0, {}},
        {"60", &d80, "60\n", 6, {msg(85, 60)}},
        {"79", &d80, "79\n", 6, {msg(85, 79)}},
        {"53", &d80, "53\n", 5, {msg(85, 53)}},
        {"negative", &d80, "-54\n", 5, {msg(85, -54)}},
        {"zero", &d80, "0\n", 1, {msg(77, d80.c_str(), "vob_db_schema_version")}},
        {"empty", &d80, "", 1,
         {tbs_msg(20, (d80 + vf).c_str(), errtext(EINVAL).c_str()), msg(77, d80.c_str(), "vob_db_schema_version")}},
        {"no number", &d80, "eighty\n", 1, {tbs_msg(20, (d80 + vf).c_str(), errtext(EINVAL).c_str())}},
        {"too long", &d80, "99999999999\n", 1, {tbs_msg(20, (d80 + vf).c_str(), errtext(ERANGE).c_str())}},
        {"too long after zeros", &d80, "00000000000000000000000000000080000000000000\n", 1,
         {tbs_msg(20, (d80 + vf).c_str(), errtext(ERANGE).c_str())}},
        {"missing", &d80, nullptr, 1,
         {tbs_msg(18, (d80 + vf).c_str(), errtext(ENOENT).c_str()), msg(77, d80.c_str(), "vob_db_schema_version")}},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.name);
        if (w.content) put(*w.dir + vf, w.content);
        else fs::remove(*w.dir + vf);
        handle *o;
        std::string err;
        EXPECT_EQ(open(&o, *w.dir, 1, 0, &err), w.result);
        for (const std::string &p : w.printed) EXPECT_TRUE(has(err, p)) << err;
        if (w.printed.empty()) {
            EXPECT_EQ(err, "");
        }
        if (w.result == 0) {
            close(o);
        } else {
            EXPECT_EQ(o->h.task, nullptr);
            EXPECT_EQ(o->h.log_path, nullptr);
        }
    }
    EXPECT_TRUE(dbe_state.tasks.empty());
}

// A dictionary that is not the one of the schema the version file names
// is refused with message 1 before any record is read through it.
TEST_F(Ctrl, ADictionaryOfAnotherLayoutIsRefused) {
    ASSERT_EQ(create(dir_, 54), 0);
    put(dir_ + "/vob_db_schema_version", "80\n");
    handle *o;
    std::string err;
    EXPECT_EQ(open(&o, dir_, 1, 0, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + msg(1, 80, 80));
    EXPECT_EQ(o->h.task, nullptr);
    EXPECT_TRUE(dbe_state.tasks.empty());
    // Shared, the same.
    db_test::warden();
    EXPECT_EQ(open(&o, dir_, 0, 0, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + msg(1, 80, 80));
}

// The engine's failure report shows the text of errno only for a failure
// that came from a system call: not the one a handled call left before
// (the engine's search for its optional country table leaves ENOENT).
TEST_F(Ctrl, AnEngineFailureShowsOnlyItsOwnSystemError) {
    const struct {
        const char *what;
        void (*damage)(const std::string &dir);
        const char *line;
        int32_t no_trans = 1;  // 0: shared, the files named to the warden at the open
    } rows[] = {
        {"a dictionary of other bytes", [](const std::string &d) { put(d + "/vob_db.dbd", std::string(3000, 'x')); },
         "KESTRLDB error -21\n"},
        {"a directory for the dictionary",
         [](const std::string &d) {
             fs::remove(d + "/vob_db.dbd");
             fs::create_directory(d + "/vob_db.dbd");
         },
         "KESTRLDB error -4 (errno == \"Is a directory\")\n"},
        {"a data file missing", [](const std::string &d) { fs::remove(d + "/vob_db.d01"); },
         "KESTRLDB error -905 (errno == \"No such file or directory\")\n", 0},
    };
    db_test::warden();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string dir = new_dir();
        ASSERT_EQ(create(dir, 80), 0);
        r.damage(dir);
        handle *o;
        std::string err;
        EXPECT_EQ(open(&o, dir, r.no_trans, 0, &err), 1);
        const size_t at = err.find("KESTRLDB error ");
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.substr(at, err.find('\n', at) + 1 - at), r.line) << err;
    }
}

// Without its string file a database does not open, and nothing stays open.
TEST_F(Ctrl, AMissingStringFileFailsTheOpen) {
    ASSERT_EQ(create(dir_, 80), 0);
    fs::remove(dir_ + "/vob_db.str_file");
    handle *o;
    std::string err;
    EXPECT_EQ(open(&o, dir_, 1, 0, &err), -1);
    EXPECT_TRUE(has(err, msg(114, dir_.c_str(), errtext(ENOENT).c_str()))) << err;
    EXPECT_EQ(o->h.task, nullptr);
    EXPECT_TRUE(dbe_state.tasks.empty());
    // Not left counted as open: the delete goes ahead.
    EXPECT_EQ(remove_db(dir_), 0);
}

// The modes: without transactions the string file is not written through
// and each write is synced by the engine; shared, the journal is on.
TEST_F(Ctrl, OpenModes) {
    ASSERT_EQ(create(dir_, 80), 0);
    db_conf_set_defaults();
    handle *o;
    db_test::warden();
    ASSERT_EQ(open(&o, dir_, 0), 0);
    EXPECT_EQ(o->h.force_write, 1);
    EXPECT_EQ(o->h.str_dsync, 1);
    ASSERT_EQ(dbe_select(DBE_DB_NONE, &o->h.task), 0);
    EXPECT_EQ(dbe_cur().options & (DBE_OPT_FORCE_WRITE | DBE_OPT_SYNC_WRITES), DBE_OPT_FORCE_WRITE);
    EXPECT_EQ(dbe_cur().open_mode, 's');
    close(o);
    EXPECT_EQ(suppress_str_file_dsync, 0);
    ASSERT_EQ(open(&o, dir_, 1), 0);
    EXPECT_EQ(suppress_str_file_dsync, 1);
    EXPECT_EQ(o->h.str_dsync, 0);
    ASSERT_EQ(dbe_select(DBE_DB_NONE, &o->h.task), 0);
    EXPECT_EQ(dbe_cur().options & (DBE_OPT_FORCE_WRITE | DBE_OPT_SYNC_WRITES), DBE_OPT_SYNC_WRITES);
    EXPECT_EQ(dbe_cur().open_mode, 'x');
}

// The activity files lie in the host's db directory unless DBTAF names one.
TEST_F(Ctrl, TheActivityFilesLieInOneHostWideDirectory) {
    char host_db[1024];
    tbs_product_host_priv_dir(host_db, "db");
    ASSERT_EQ(create(dir_, 80), 0);
    handle *o;
    ASSERT_EQ(open(&o, dir_), 0);
    close(o);
    EXPECT_TRUE(exists(std::string(host_db) + "/kestrel.taf"));
    EXPECT_FALSE(exists(dir_ + "/kestrel.taf"));
    std::string taf = new_dir();
    setenv("DBTAF", taf.c_str(), 1);
    ASSERT_EQ(open(&o, dir_), 0);
    close(o);
    unsetenv("DBTAF");
    EXPECT_TRUE(exists(taf + "/kestrel.taf"));
}

// Past the warden's open limit the engine answers 5: message 49, then 2;
// once a database closes the next open goes through.
TEST_F(Ctrl, TheWardensOpenLimit) {
    std::string d2 = new_dir();
    ASSERT_EQ(create(dir_, 80), 0);
    ASSERT_EQ(create(d2, 54), 0);
    db_test::warden().stop();
    for (const char *bad : {"0", "32768", "x"}) {
        warden_proc refused;
        EXPECT_FALSE(refused.start("warden", {"-f", bad})) << bad;
    }
    warden_proc limited;
    ASSERT_TRUE(limited.start("warden", {"-f", "1"}));
    handle *a, *b;
    ASSERT_EQ(open(&a, dir_, 0), 0);
    EXPECT_EQ(limited.command("opens"), "ok opens 1");
    std::string err;
    EXPECT_EQ(open(&b, d2, 0, 0, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + msg(49) + "noname: Error: " + msg(2, d2.c_str()));
    EXPECT_EQ(b->h.task, nullptr);
    close(a);
    ASSERT_EQ(open(&b, d2, 0), 0);
    close(b);
    limited.stop();
}

// A task the engine cannot open for lack of rights: messages 2 and 105
// with the directory and the login name (run as an unprivileged user).
TEST_F(Ctrl, PermissionDeniedNamesTheUser) {
    ORVO_NEEDS_ROOT("opens the database as another user");
    ASSERT_EQ(create(dir_, 80), 0);
    // Everything but the dictionary is reachable by others.
    chmod(db_test::host_root().c_str(), 0755);
    fs::permissions(dir_, fs::perms::all);
    char host_db[1024];
    tbs_product_host_priv_dir(host_db, "db");
    chmod(host_db, 0777);
    chmod((std::string(host_db) + "/..").c_str(), 0755);
    chmod((dir_ + "/vob_db_schema_version").c_str(), 0644);
    chmod((dir_ + "/vob_db.dbd").c_str(), 0600);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 2);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        db_handle_t h{};
        h.directory = dir_.data();
        int32_t r = -1;
        db_test::call([&] { r = db__ctrl_open_db(dir_.c_str(), 0, 1, &h); });
        std::fflush(stderr);
        _exit(r == 1 && !h.task ? 0 : 4);
    }
    ::close(pipefd[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, size_t(n));
    ::close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(has(err, msg(2, dir_.c_str()))) << err;
    // The runtime's name of the account, in its case.
    std::string lower = err;
    for (char &ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::string want = msg(105, dir_.c_str(), "nobody");
    for (char &ch : want) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(has(lower, want)) << err;
}

// Task user ids: the time in seconds in hex, or the last stamp + 1 when
// the clock has not moved on (or went back), then the pid; each task logs
// to its own file, removed at close unless the log is to be kept.
TEST_F(Ctrl, TasksGetDistinctUserIdsAndLogs) {
    std::string d2 = new_dir(), d3 = new_dir();
    for (const std::string *d : {&dir_, &d2, &d3}) ASSERT_EQ(create(*d, 80), 0);
    db__ctrl_reset_for_tests();
    date_set_now_source(fixed_now);
    const std::string pid = std::to_string(getpid());
    handle *a, *b, *c;
    g_now = 0x1000;
    ASSERT_EQ(open(&a, dir_), 0);
    ASSERT_EQ(open(&b, d2), 0);
    g_now = 0x10;  // set back
    ASSERT_EQ(open(&c, d3), 0);
    EXPECT_EQ(std::string(a->h.log_path), dir_ + "/logs/1000" + pid + ".log");
    EXPECT_EQ(std::string(b->h.log_path), d2 + "/logs/1001" + pid + ".log");
    EXPECT_EQ(std::string(c->h.log_path), d3 + "/logs/1002" + pid + ".log");
    g_now = 0x2000;
    handle *s;
    close(a);
    db_test::warden();
    ASSERT_EQ(open(&s, dir_, 0), 0);
    EXPECT_EQ(std::string(s->h.log_path), dir_ + "/logs/2000" + pid + ".log");
    date_set_now_source(nullptr);

    // A committed transaction leaves the task's log; the close removes it,
    // or keeps it for recovery.
    const std::string log = s->h.log_path;
    tbs_dbid_t next = 7;
    auto write_one = [&](handle *o) { write_object(o, next++); };
    write_one(s);
    ASSERT_TRUE(exists(log));
    close(s);
    EXPECT_FALSE(exists(log));
    ASSERT_EQ(open(&s, dir_, 0), 0);
    const std::string kept = s->h.log_path;
    write_one(s);
    s->h.keep_log = 1;
    close(s);
    EXPECT_TRUE(exists(kept));
}

// A task of database a dies in a commit past its point of no return, its
// log listed in the host's one activity file.  Database b opens (without
// transactions and shared), reads and commits as usual and leaves the log
// alone; a's next opener replays it: a holds the last commit.
TEST_F(Ctrl, ADeadTasksLogWaitsForItsOwnDatabase) {
    const std::string a = dir_, b = new_dir();
    ASSERT_EQ(create(a, 80), 0);
    ASSERT_EQ(create(b, 80), 0);
    db_test::warden();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        handle *o;
        if (open(&o, a, 0) != 0) _exit(10);
        write_object(o, 41);
        S80::OBJECT_t obj{};
        obj.dbid = 42;
        const dbe_lock_item lock{S80::OBJECT, 'w'};
        if (d_begin_trans("dies", &o->h.task) || d_lock_group(1, &lock, &o->h.task, -1) ||
            d_create_record(S80::OBJECT, &obj, &o->h.task, -1))
            _exit(11);
        // Killed once the journal holds the commit, before the files do.
        dbe_commit_failpoint = [](int step) {
            if (step == 49) raise(SIGKILL);
        };
        d_commit_trans(&o->h.task);
        _exit(12);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::vector<std::string> logs;
    for (const auto &e : fs::directory_iterator(a + "/logs")) logs.push_back(e.path().string());
    ASSERT_EQ(logs.size(), 1u);
    const std::string a_log = slurp(logs[0]);
    char host_db[1024];
    tbs_product_host_priv_dir(host_db, "db");
    const std::string taf = std::string(host_db) + "/kestrel.taf";
    ASSERT_TRUE(has(slurp(taf), logs[0]));

    handle *o;
    ASSERT_EQ(open(&o, b), 0);
    EXPECT_TRUE(objects(o).empty());
    close(o);
    ASSERT_EQ(open(&o, b, 0), 0);
    EXPECT_TRUE(objects(o).empty());
    write_object(o, 7);
    EXPECT_EQ(objects(o), std::vector<tbs_dbid_t>{7});
    close(o);
    EXPECT_EQ(slurp(logs[0]), a_log);
    EXPECT_TRUE(has(slurp(taf), logs[0]));

    std::string err;
    ASSERT_EQ(open(&o, a, 0, 0, &err), 0) << err;
    EXPECT_TRUE(has(err, "Auto-recovery of " + logs[0])) << err;
    EXPECT_EQ(objects(o), (std::vector<tbs_dbid_t>{41, 42}));
    close(o);
    EXPECT_FALSE(has(slurp(taf), logs[0]));
}

// The page cache follows the first task of the process: cache pages - 4
// data pages above 64, else 60, and 4 key pages; later tasks change nothing.
// The memory of half the data pages (rounded down, at most 2048) goes to
// the object cache, whose table takes no more than that.
TEST_F(Ctrl, TheFirstTaskFixesThePageCache) {
    ASSERT_EQ(create(dir_, 80), 0);
    const struct {
        int32_t first, later;
        int data;
    } rows[] = {{0, 200, 60}, {200, 0, 196}, {64, 300, 60}, {65, 0, 61}};
    for (const auto &w : rows) {
        SCOPED_TRACE(w.first);
        db__ctrl_reset_for_tests();
        handle *a, *b;
        ASSERT_EQ(open(&a, dir_, 1, w.first), 0);
        const size_t cached = size_t(w.data / 2) * 4096;
        EXPECT_EQ(dio_cache.main_pages, w.data - w.data / 2);
        EXPECT_EQ(dio_cache.log_pages, 4);
        EXPECT_LE(db__objcache_stats().bytes, cached);
        EXPECT_GT(db__objcache_stats().bytes, cached - 4 * 48);
        close(a);
        ASSERT_FALSE(dio_cache.exists);
        EXPECT_EQ(db__objcache_stats().bytes, 0u);
        ASSERT_EQ(open(&b, dir_, 1, w.later), 0);
        EXPECT_EQ(dio_cache.main_pages, w.data - w.data / 2);
        EXPECT_LE(db__objcache_stats().bytes, cached);
        close(b);
    }
}

// A create's own short task fixes nothing: the open that follows it (as a
// load creates its database, then opens it with its cache size) sets the
// page cache.
TEST_F(Ctrl, ACreateLeavesThePageCacheToTheOpenAfterIt) {
    db__ctrl_reset_for_tests();
    ASSERT_EQ(create(dir_, 80), 0);
    ASSERT_FALSE(dio_cache.exists);
    handle *a;
    ASSERT_EQ(open(&a, dir_, 1, 8192), 0);
    EXPECT_EQ(dio_cache.main_pages, 8188 - 2048);
    EXPECT_LE(db__objcache_stats().bytes, size_t(2048) * 4096);
    close(a);
}

// The close closes the cursors of the handle's open iterations and frees
// their nodes.
TEST_F(Ctrl, CloseEndsTheOpenIterations) {
    ASSERT_EQ(create(dir_, 54), 0);
    handle *o;
    ASSERT_EQ(open(&o, dir_), 0);
    static int closed;
    closed = 0;
    for (int i = 0; i < 3; ++i) {
        auto *n = static_cast<db__iter_node_t *>(stg_malloc(sizeof(db__iter_node_t)));
        n->id = i;
        n->cursor = i == 1 ? nullptr : db__cursor_create(&o->h, nullptr);
        if (n->cursor) n->cursor->cursor_close_cb = [](db_handle_t *, db__cursor_t **) { ++closed; };
        n->next = o->h.iter_nodes;
        o->h.iter_nodes = n;
    }
    close(o);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(o->h.iter_nodes, nullptr);
}

// ---- schemas ----

TEST_F(Ctrl, SupportedSchemas) {
    EXPECT_EQ(db__ctrl_schema_version(), 80);
    const struct {
        int32_t schema, max, supported;
        std::vector<int32_t> values;
    } rows[] = {
        {80, 1, 1, {54}}, {54, 2, 1, {54, 80}}, {80, 5, 1, {54, 80}}, {0, 2, 0, {54, 80}},
        {60, 0, 0, {}}, {53, 1, 0, {54}}, {54, -3, 1, {}},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(std::to_string(w.schema) + " max " + std::to_string(w.max));
        int32_t supported = -1, count = -1, total = -1, values[3] = {-1, -1, -1};
        db__ctrl_get_schema_versions(w.schema, &supported, w.max, values, &count, &total);
        EXPECT_EQ(supported, w.supported);
        EXPECT_EQ(total, 2);
        EXPECT_EQ(std::vector<int32_t>(values, values + count), w.values);
        EXPECT_EQ(values[count], -1);  // nothing written past the count
    }
}

// ---- delete ----

// Delete removes the database's own files and nothing else: foreign files
// stay, links are removed without being followed, logs goes only when it
// holds nothing but logs.
TEST_F(Ctrl, DeleteRemovesTheDatabasesOwnFilesOnly) {
    for (int schema : {80, 54}) {
        SCOPED_TRACE(schema);
        std::string dir = new_dir(), outside = new_dir();
        ASSERT_EQ(create(dir, schema), 0);
        put(outside + "/a.log", "outside");
        put(outside + "/target", "outside");
        put(dir + "/replica_notes", "foreign");
        put(dir + "/logs/old.log", "log");
        fs::create_symlink(outside + "/a.log", dir + "/logs/link.log");
        fs::create_directories(dir + "/logs/dir.log");
        // A data file that is a link: the link goes, its target stays.
        const std::string data0 = engine_files(schema)[0];
        fs::remove(dir + "/" + data0);
        fs::create_symlink(outside + "/target", dir + "/" + data0);
        EXPECT_EQ(remove_db(dir), 0);
        for (const std::string &f : engine_files(schema)) EXPECT_FALSE(exists(dir + "/" + f)) << f;
        for (const char *f : {"vob_db_schema_version", "vob_db.dbd", "vob_db.str_file", "logs/old.log", "logs/link.log"})
            EXPECT_FALSE(exists(dir + "/" + f)) << f;
        EXPECT_EQ(slurp(dir + "/replica_notes"), "foreign");
        EXPECT_EQ(slurp(outside + "/a.log"), "outside");
        EXPECT_EQ(slurp(outside + "/target"), "outside");
        // Never recursive: logs keeps the directory named like a log.
        EXPECT_TRUE(fs::is_directory(dir + "/logs/dir.log"));
        fs::remove(dir + "/logs/dir.log");
        // Again: the version file is gone, so nothing more is touched.
        std::string err;
        EXPECT_EQ(remove_db(dir, &err), 1);
        EXPECT_EQ(err, "noname: Error: " + msg(77, dir.c_str(), "vob_db_schema_version"));
        EXPECT_TRUE(exists(dir + "/logs"));
    }
    // A plain database goes with its logs directory.
    ASSERT_EQ(create(dir_, 80), 0);
    EXPECT_EQ(remove_db(dir_), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A logs that is a link is removed as a link, its target's logs stay.
TEST_F(Ctrl, DeleteDoesNotFollowALinkedLogs) {
    std::string outside = new_dir();
    put(outside + "/x.log", "kept");
    fs::create_directory_symlink(outside, dir_ + "/logs");
    ASSERT_EQ(create(dir_, 80), 0);
    EXPECT_EQ(remove_db(dir_), 0);
    EXPECT_FALSE(exists(dir_ + "/logs"));
    EXPECT_EQ(slurp(outside + "/x.log"), "kept");
}

// Refusals: a directory without a version file, a database this process
// has open, a dictionary that cannot be read; names of the dictionary that
// are not plain names of the directory are left and reported.
TEST_F(Ctrl, DeleteRefusals) {
    std::string err;
    // Without a version file nothing is removed.
    ASSERT_EQ(create(dir_, 80), 0);
    fs::rename(dir_ + "/vob_db_schema_version", dir_ + "/saved");
    EXPECT_EQ(remove_db(dir_, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + msg(77, dir_.c_str(), "vob_db_schema_version"));
    EXPECT_TRUE(exists(dir_ + "/vob_db.dbd"));
    fs::rename(dir_ + "/saved", dir_ + "/vob_db_schema_version");

    // Open in this process: refused until closed.
    handle *o;
    ASSERT_EQ(open(&o, dir_), 0);
    EXPECT_EQ(remove_db(dir_ + "/", &err), 1);
    EXPECT_EQ(err, "noname: Error: " + tbs_msg(23, (dir_ + "/").c_str(), errtext(EBUSY).c_str()));
    EXPECT_TRUE(exists(dir_ + "/vob_db_schema_version"));
    close(o);

    // A dictionary that is no dictionary: nothing removed.
    put(dir_ + "/vob_db.dbd", "not a dictionary");
    EXPECT_EQ(remove_db(dir_, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + tbs_msg(20, (dir_ + "/vob_db.dbd").c_str(), errtext(EINVAL).c_str()));
    EXPECT_TRUE(exists(dir_ + "/vob_db_schema_version"));

    // Names outside the directory or below it stay where they are.
    std::string outside = new_dir();
    const std::string victim = outside + "/victim";
    put(victim, "v");
    fs::create_directories(dir_ + "/sub");
    put(dir_ + "/sub/x", "s");
    dbd_schema s;
    std::string perr;
    std::string text = "file vob_db.d01 d 512 4 100\nfile ../" + fs::path(outside).filename().string() +
                       "/victim d 512 4 100\nfile sub/x d 512 4 100\nrecord sys vob_db.d01 34 34 system\n";
    ASSERT_TRUE(dbd_parse_text(text, s, &perr)) << perr;
    ASSERT_EQ(dbd_write_file(s, dir_ + "/vob_db.dbd", &perr), 0) << perr;
    EXPECT_EQ(remove_db(dir_, &err), 1);
    EXPECT_TRUE(has(err, tbs_msg(23, ("../" + fs::path(outside).filename().string() + "/victim").c_str(),
                                 errtext(EINVAL).c_str())))
        << err;
    EXPECT_TRUE(has(err, tbs_msg(23, "sub/x", errtext(EINVAL).c_str()))) << err;
    EXPECT_EQ(slurp(victim), "v");
    EXPECT_EQ(slurp(dir_ + "/sub/x"), "s");
    EXPECT_FALSE(exists(dir_ + "/vob_db.d01"));
    EXPECT_FALSE(exists(dir_ + "/vob_db_schema_version"));
}

// A database that another process has open, shared or without
// transactions, is not deleted: each delete entry refuses it with a message
// naming the directory and every file stays; once the holder has closed it
// goes.  An open while a delete holds the directory is refused.
TEST_F(Ctrl, DeleteRefusesADatabaseOpenInAnotherProcess) {
    db_test::warden();
    const struct {
        const char *what;
        int32_t no_trans;
        int (*remove)(const char *dir);
    } rows[] = {
        {"shared, db_delete_db", 0, [](const char *d) { return int(db_delete_db("c", d)); }},
        {"no transactions, db_delete_db_log", 1, [](const char *d) { return int(db_delete_db_log("c", d, "tester")); }},
        {"no transactions, db__ctrl_delete_db", 1, [](const char *d) { return int(db__ctrl_delete_db(d)); }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string dir = new_dir();
        ASSERT_EQ(create(dir, 80), 0);
        int up[2], down[2];
        ASSERT_EQ(pipe(up), 0);
        ASSERT_EQ(pipe(down), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dbe_reset_for_tests();
            db__ctrl_reset_for_tests();
            db_handle_t h{};
            h.magic = DB_HANDLE_MAGIC;
            h.directory = dir.data();
            int32_t st = -1;
            db_test::call([&] { st = db__ctrl_open_db(dir.c_str(), 0, r.no_trans, &h); });
            char c = st == 0 ? 'o' : 'x';
            if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(3);
            int closed = 0;
            db_test::call([&] { closed = db__ctrl_close_db(&h); });
            _exit(closed == 1 ? 0 : 4);
        }
        ::close(up[1]);
        ::close(down[0]);
        char c = 0;
        ASSERT_EQ(read(up[0], &c, 1), 1);
        ASSERT_EQ(c, 'o');
        std::vector<std::string> files = engine_files(80);
        files.insert(files.end(), {"vob_db.dbd", "vob_db_schema_version", "vob_db.str_file"});
        std::vector<std::string> before;
        for (const std::string &f : files) before.push_back(slurp(dir + "/" + f));
        int res = -1;
        std::string err = db_test::stderr_of([&] { res = r.remove(dir.c_str()); });
        EXPECT_EQ(res, 1);
        EXPECT_EQ(err, "noname: Error: " + tbs_msg(23, dir.c_str(), errtext(EBUSY).c_str()));
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(slurp(dir + "/" + files[i]), before[i]) << files[i];
        ASSERT_EQ(write(down[1], "c", 1), 1);
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ::close(up[0]);
        ::close(down[1]);
        db_test::stderr_of([&] { res = r.remove(dir.c_str()); });
        EXPECT_EQ(res, 0);
        EXPECT_FALSE(exists(dir + "/vob_db.dbd"));
    }

    // A delete's exclusive hold (here: a lock of the same byte, as a delete
    // takes it) refuses an open.
    ASSERT_EQ(create(dir_, 80), 0);
    int fd = ::open((dir_ + "/vob_db.dbd").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000000;
    fl.l_len = 1;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    handle *o;
    std::string err;
    EXPECT_EQ(open(&o, dir_, 1, 0, &err), 1);
    EXPECT_EQ(err, "noname: Error: " + msg(2, dir_.c_str()));
    EXPECT_TRUE(dbe_state.tasks.empty());
    ::close(fd);
    EXPECT_EQ(open(&o, dir_, 1), 0);
}

// The file names of a dictionary's table, and dictionaries that are cut
// or damaged.
TEST_F(Ctrl, DictionaryFileNames) {
    std::string t = slurp(db_test::dict_template(80));
    std::vector<uint8_t> b(t.begin(), t.end()), cut;
    std::vector<std::string> names;
    ASSERT_TRUE(db__ctrl_dict_file_names(b.data(), b.size(), &names));
    EXPECT_EQ(names, engine_files(80));
    const size_t rows_end = size_t(DBD_HEADER_BYTES) + names.size() * size_t(DBD_FILE_ROW);
    cut.assign(b.begin(), b.begin() + long(rows_end));
    EXPECT_TRUE(db__ctrl_dict_file_names(cut.data(), cut.size(), &names));
    cut.pop_back();
    EXPECT_FALSE(db__ctrl_dict_file_names(cut.data(), cut.size(), &names));
    EXPECT_FALSE(db__ctrl_dict_file_names(b.data(), size_t(DBD_HEADER_BYTES) - 1, &names));
    std::vector<uint8_t> bad = b;
    bad[0] = 'X';
    EXPECT_FALSE(db__ctrl_dict_file_names(bad.data(), bad.size(), &names));
    bad = b;
    bad[9] = 0x80;  // a negative count
    EXPECT_FALSE(db__ctrl_dict_file_names(bad.data(), bad.size(), &names));
    // A name without its NUL is cut at the field; '\' reads as '/'.
    bad = b;
    std::fill(bad.begin() + DBD_HEADER_BYTES, bad.begin() + DBD_HEADER_BYTES + DBD_FILE_ROW, uint8_t('a'));
    bad[DBD_HEADER_BYTES + 1] = '\\';
    ASSERT_TRUE(db__ctrl_dict_file_names(bad.data(), bad.size(), &names));
    EXPECT_EQ(names[0], "a/" + std::string(size_t(DBD_FILE_NAME_BYTES) - 3, 'a'));
}

// ---- replica uuid ----

// The replica uuid is read once and served from the cache while the file's
// modification time stays; a rewrite is read again; a text that is no uuid
// is reported and read again next time.
TEST_F(Ctrl, ReplicaUuidCache) {
    const std::string path = dir_ + "/replica_uuid";
    const char *u1 = "0123abcd.456789ab.cdef.01:23:45:67:89:ab";
    const char *u2 = "fedcba98765432100123456789abcdef";
    tbs_uuid_t want1{}, want2{}, got{};
    ASSERT_EQ(tbs_str_to_uuid(u1, &want1), 0);
    ASSERT_EQ(tbs_str_to_uuid(u2, &want2), 0);
    std::string err;
    auto read = [&](tbs_uuid_t *u) {
        int32_t r = -1;
        err = db_test::stderr_of([&] { r = db__ctrl_read_replica_uuid(dir_.c_str(), u); });
        return r;
    };
    // No file: 1 without a message.
    EXPECT_EQ(read(&got), 1);
    EXPECT_EQ(err, "");
    put(path, std::string(u1) + "\n");
    ASSERT_EQ(read(&got), 0);
    EXPECT_TRUE(tbs_uuid_eq(&got, &want1));
    // Rewritten behind the cache's back with the old time: still the cache.
    fs::file_time_type t1 = fs::last_write_time(path);
    put(path, u2);
    fs::last_write_time(path, t1);
    ASSERT_EQ(read(&got), 0);
    EXPECT_TRUE(tbs_uuid_eq(&got, &want1));
    // A new time: read again.
    fs::last_write_time(path, t1 + std::chrono::seconds(1));
    ASSERT_EQ(read(&got), 0);
    EXPECT_TRUE(tbs_uuid_eq(&got, &want2));
    // Not a uuid: message 34; fixed with the same time, it is read again.
    fs::file_time_type t2 = t1 + std::chrono::seconds(2);
    put(path, "not a uuid at all");
    fs::last_write_time(path, t2);
    EXPECT_EQ(read(&got), 1);
    EXPECT_TRUE(has(err, "Internal Error detected in \"lib/db/db__ctrl\" line")) << err;
    put(path, u1);
    fs::last_write_time(path, t2);
    ASSERT_EQ(read(&got), 0);
    EXPECT_TRUE(tbs_uuid_eq(&got, &want1));
    // Only the first 51 bytes are read; the uuid at their start counts.
    put(path, std::string(u1) + std::string(5000, 'x'));
    ASSERT_EQ(read(&got), 0);
    EXPECT_TRUE(tbs_uuid_eq(&got, &want1));
    // A path that does not fit: message 34.
    std::string longdir(1020, 'd');
    int32_t r = -1;
    err = db_test::stderr_of([&] { r = db__ctrl_read_replica_uuid(longdir.c_str(), &got); });
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(has(err, "Internal Error detected in \"lib/db/db__ctrl\" line")) << err;
}

// The parser of the version file's text, as "%ld" reads it.
TEST_F(Ctrl, SchemaNumberText) {
    const struct {
        const char *text;
        int32_t result, value;
    } rows[] = {
        {"80", 1, 80}, {"  \n\t54\n", 1, 54}, {"+80", 1, 80}, {"-1", 1, -1}, {"2147483647", 1, INT32_MAX},
        {"-2147483648", 1, INT32_MIN}, {"2147483648", -1, 0}, {"99999999999999999999999", -1, 0},
        {"", 0, 0}, {"   ", 0, 0}, {"+", 0, 0}, {"x80", 0, 0}, {"- 80", 0, 0}, {"80x", 1, 80},
    };
    for (const auto &w : rows) {
        SCOPED_TRACE(w.text);
        int32_t v = 0;
        EXPECT_EQ(db__ctrl_parse_schema_version(w.text, std::strlen(w.text), &v), w.result);
        if (w.result == 1) {
            EXPECT_EQ(v, w.value);
        }
    }
    // Bounded by its length, not by a NUL.
    int32_t v = 0;
    EXPECT_EQ(db__ctrl_parse_schema_version("8012", 2, &v), 1);
    EXPECT_EQ(v, 80);
}

}  // namespace
