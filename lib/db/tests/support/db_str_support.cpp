/*
 * Drives the string file and its records for tests. attach() comes first, as it stores the handle
 * the others work through; changes then go between begin() and commit(), with run() turning raised
 * errors into results. str_child_store() stands apart: it builds its own handle in a child process
 * and leaves its transaction open on purpose.
 */
#include "lib/db/tests/support/db_str_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "lib/db/core/db__misc_common.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_task.h"

namespace db_test {

std::pair<std::string, std::string> colliding_pair(const std::string &prefix) {
    std::map<uint32_t, std::string> seen;
    std::string s = prefix + "AA";
    for (char a = 'A'; a <= 'Z'; ++a)
        for (char b = 'A'; b <= 'z'; ++b) {
            // Only the last two bytes vary, over 26 * 58 = 1508 texts, because 'A' to 'z' also
            // takes in the six characters between the cases.
            s[prefix.size()] = a;
            s[prefix.size() + 1] = b;
            auto [it, fresh] = seen.emplace(db__misc_hash(s.data(), s.size()), s);
            if (!fresh) return {it->second, s};
        }
    ADD_FAILURE() << "no collision";
    return {};
}

namespace {

std::string str_path(const db_handle_t *h) { return std::string(h->directory) + "/" + DB__STR_FILE_NAME; }

// Whether fd is the string file of h.
bool is_open(const db_handle_t *h) {
    // Device and inode are compared because an open descriptor alone does not show that it belongs
    // to this database's file.
    struct stat a {}, b {};
    return h->str_fd >= 0 && fstat(h->str_fd, &a) == 0 && stat(str_path(h).c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void str_file::attach(db_handle_t *h) {
    h_ = h;
    static_assert(S80::STRING_FREE == S54::STRING_FREE);
    if (d_first_of_type(S80::STRING_FREE, task(), -1) != 0) {
        const S80::STRING_FREE_t all{decltype(S80::STRING_FREE_t::length)(db__str_free_all<S80>), 0};
        ASSERT_EQ(d_begin_trans("str-test", task()), 0);
        ASSERT_EQ(d_create_record(S80::STRING_FREE, &all, task(), -1), 0);
        ASSERT_EQ(d_commit_trans(task()), 0);
    }
    if (!is_open(h)) {
        ASSERT_EQ(run([&] { db__str_file_open_80(h, h->directory, 1); }), 0);
    }
}

void str_file::detach() {
    if (h_) db__str_file_close_80(h_);
}

void str_file::begin() { ASSERT_EQ(d_begin_trans("str-test", task()), 0); }

void str_file::commit(bool ok) {
    if (ok) {
        // Tails are released inside the transaction, so the changed free space commits with it,
        // and the file is synced before any committed record can refer to its bytes.
        ASSERT_EQ(run([&] {
            db__str_file_really_free_80(h_, 0);
            db__str_file_fsync_80(h_, 0);
        }), 0);
        ASSERT_EQ(d_commit_trans(task()), 0);
    } else {
        ASSERT_EQ(d_abort_trans(task()), 0);
        ASSERT_EQ(run([&] { db__str_file_really_free_80(h_, 1); }), 0);
        // The engine transaction is aborted directly here, so the handle's failure mark is cleared
        // by hand for the next one.
        h_->trans_failed = 0;
    }
}

int str_file::run(const std::function<void()> &body, std::string *err) {
    int r = -1;
    // Google Test allows one stderr capture at a time, so body must not capture it again, nor may
    // run() be called inside stderr_of().
    std::string e = stderr_of([&] { r = call(body); });
    if (err) *err = e;
    return r;
}

int64_t str_file::file_size() const {
    struct stat st {};
    return stat(str_path(h_).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

bool str_file::is_string(db__str_id_t id) {
    db_address a = id;
    int32_t type = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool yes = d_set_current_address(&a, task(), -1) == 0 && d_current_record_type(&type, task(), -1) == 0 &&
               type == S80::STRING;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return yes;
}

void str_reopen(db_handle_t *h, const std::string &dir) {
    ASSERT_EQ(d_create_task(&h->task), 0);
    std::string slash = dir + "/";
    ASSERT_EQ(d_set_file_path(slash.c_str(), &h->task), 0);
    ASSERT_EQ(d_set_log_dir("logs/", &h->task), 0);
    ASSERT_EQ(d_open_db("vob_db", "o", &h->task), 0);
}

int str_child_store(const std::string &dir, int schema, int n, int length, int ready) {
    db_handle_t h{};
    h.magic = DB_HANDLE_MAGIC;
    h.schema = schema;
    h.directory = const_cast<char *>(dir.c_str());
    if (d_create_task(&h.task) != 0) return 10;
    std::string slash = dir + "/";
    if (d_set_file_path(slash.c_str(), &h.task) != 0 || d_set_log_dir("logs/", &h.task) != 0 ||
        d_open_db("vob_db", "o", &h.task) != 0)
        return 11;
    if (call([&] { db__str_file_open_80(&h, h.directory, 0); }) != 0) return 12;
    if (d_begin_trans("str-crash", &h.task) != 0) return 13;
    std::string s(size_t(length), 'c');
    for (int i = 0; i < n; ++i) {
        // Two bytes number the strings: i = 1 gives "BA", 26 gives "AB", 27 gives "BB". length
        // must therefore be at least 2.
        s[0] = char('A' + i % 26);
        s[1] = char('A' + i / 26);
        int r = call([&] {
            if (schema == 54) db__str_store_str_54(&h, s.data(), length);
            else db__str_store_str_80(&h, s.data(), length);
        });
        if (r != 0) return 14;
    }
    char c = 1;
    // Sent after the last store, so a parent that reads the byte knows all n strings are stored
    // but uncommitted.
    if (write(ready, &c, 1) != 1) return 15;
    for (;;) pause();
}

}  // namespace db_test
