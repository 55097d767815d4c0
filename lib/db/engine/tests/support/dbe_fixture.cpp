/*
 * Gives each engine test a private directory under /tmp and a cleared engine state. SetUp creates
 * the directory, resets the shared engine globals and makes the directory the file path; TearDown
 * closes descriptors first, then resets the globals, then deletes the files. A test writes its
 * dictionaries with write_dict before it calls open, which reads them. The capture functions work
 * as a pair: engine_errors ends what capture_engine_output began.
 */
#include "lib/db/engine/tests/support/dbe_fixture.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_status.h"

// Field offsets count from the start of the record: in obj the 16 bytes of name at 42 end at 58,
// where size begins, and its 4 bytes end at 62, where when begins. Compound nk is 20 long for 16 +
// 4.
const char *const kSchemaA = R"(
file a.d01 d 512 4 100
file a.k01 k 512 10 40
record sys a.d01 34 34 system
record obj a.d01 82 42 timestamped
field name c 16 42 key=u:a.k01
field size l 4 58
field when l 4 62
compound nk d a.k01 20 name:0 size:16:d
set objs n sys 10
member obj 18 name
)";

const char *const kSchemaB = R"(
file b.d01 d 1024 8 100
file b.k01 k 1024 20 40
record bsys b.d01 34 34 system
record item b.d01 74 34
field id l 4 34 key=d:b.k01
field code c 8 38
compound ck u b.k01 12 id:0 code:4
set items f bsys 10
member item 10 id
)";

void DbeTest::SetUp() {
    char tmpl[] = "/tmp/dbe_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    dbe_services_reset();
    dbe_set_clock(nullptr);
    ASSERT_EQ(d_set_file_path(dir_.c_str(), nullptr), 0);
}

void DbeTest::TearDown() {
    if (dbe_state.used) {
        dbe_task &t = dbe_cur();
        for (size_t f = 0; f < t.files.size(); ++f) dio_close(int(f));
        dbe_cur().open_state = 0;
    }
    // Covers the rows of every task, not just the current one, and has to run before the reset
    // because it reads the task list.
    for (dbe_task *t : dbe_state.tasks)
        for (auto &row : t->files)
            if (row.status == 'o') ::close(row.desc);
    dio_cache = dio_cache_t{};
    dbe_reset_for_tests();
    dbe_set_clock(nullptr);
    std::filesystem::remove_all(dir_);
}

void DbeTest::write_dict(const std::string &name, const char *schema) {
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(schema, s, &err)) << err;
    ASSERT_EQ(dbd_write_file(s, path(name + ".dbd"), &err), 0) << err;
}

int32_t DbeTest::open(const char *names) {
    dbe_select(DBE_DB_NONE, nullptr);
    if (int32_t st = dict_add_databases(names)) return st;
    if (int32_t st = dict_read_all()) return st;
    dbe_cur().open_state = 2;
    return dio_cache_init();
}

std::vector<uint8_t> DbeTest::read_file(const std::string &file) const {
    std::ifstream in(path(file), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int open_descriptors_below(const std::string &dir) {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent *e = readdir(d)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char buf[PATH_MAX];
        // readlink adds no terminator, so one byte of buf is held back for the zero stored below.
        ssize_t len = readlink(link.c_str(), buf, sizeof buf - 1);
        if (len <= 0) continue;
        buf[len] = 0;
        // The added slash keeps out a sibling directory: a file in /tmp/dbe_test_ab1 does not
        // count for /tmp/dbe_test_ab.
        if (std::string(buf).rfind(dir + "/", 0) == 0) ++n;
    }
    closedir(d);
    return n;
}

namespace {
std::string last_stdout;
}

void capture_engine_output() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
}

std::string engine_errors() {
    last_stdout = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return dbe_config::errors_to_stdout ? last_stdout + err : err;
}

const std::string &captured_stdout() { return last_stdout; }
