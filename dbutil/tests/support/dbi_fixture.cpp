#include "dbutil/tests/support/dbi_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dbutil/dbinspect/dbinspect.h"
#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_single_user.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"
#include "lib/db/engine/tests/support/dbe_keycheck.h"
#include "tests/common/vob_storage.h"
#include "tests/common/warden_proc.h"

namespace {

constexpr int LINK = dbe_lay::link_bytes;

struct emp_t {
    char name[12];
    int16_t code;
    char tag[6];
    char nick[8];
};

void reset_engine() { dbi_reset_engine(); }

}  // namespace

void dbi_reset_engine() {
    dbe_reset_for_tests();
    dio_cache = dio_cache_t{};
    dbe_services_reset();
    dbe_keys_reset();
    btree_reset_for_tests();
}

db_address DbiTest::addr(int64_t slot) const { return lay_make_addr<dbe_lay>(0, slot); }

void DbiTest::SetUp() {
    char tmpl[] = "/tmp/dbi_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    reset_engine();
    // Offsets at the build's width.
    sys_depts = H;
    int sys_data = sys_depts + LINK + 2 * A;
    int dept_h = H + 8;  // stamped
    dept_depts = dept_h;
    dept_staff = dept_depts + 3 * A;
    dept_id = dept_staff + LINK + 2 * A + 4;
    emp_bitmap = H;
    emp_staff = H + 2;
    emp_name = emp_staff + 3 * A;
    emp_nick = emp_name + 20;
    std::string schema =
        "file t.d01 d 1024 8 100\n"
        "file t.k01 k 512 4 40\n"
        "file t.k02 k 512 4 40\n"
        "record sys t.d01 " + std::to_string(sys_data + 4) + " " + std::to_string(sys_data) + " system\n"
        "record dept t.d01 " + std::to_string(dept_id + 4) + " " + std::to_string(dept_id) + " timestamped\n"
        "field id l 4 " + std::to_string(dept_id) + " key=u:t.k02\n"
        "record emp t.d01 " + std::to_string(emp_name + 28) + " " + std::to_string(emp_name) + "\n"
        "field name c 12 " + std::to_string(emp_name) + " key=d:t.k01 dims=12\n"
        "field code s 2 " + std::to_string(emp_name + 12) + "\n"
        "field tag c 6 " + std::to_string(emp_name + 14) + " dims=6\n"
        "field nick c 8 " + std::to_string(emp_nick) + " key=u:t.k01 dims=8 optkey=1\n"
        "compound ct d t.k01 8 code:0 tag:2\n"
        "set depts l sys " + std::to_string(sys_depts) + "\n"
        "member dept " + std::to_string(dept_depts) + "\n"
        "set staff l dept " + std::to_string(dept_staff) + " timestamped\n"
        "member emp " + std::to_string(emp_staff) + "\n";
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(schema, s, &err)) << err;
    ASSERT_EQ(dbd_write_file(s, path("t.dbd"), &err), 0) << err;
    ASSERT_EQ(d_open_db(db().c_str(), "o"), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
    ASSERT_EQ(d_close_db(), 0);
    ASSERT_EQ(d_open_db(db().c_str(), "o"), 0);
    auto here = [] {
        db_address a = 0;
        d_get_current_address(&a, nullptr, 0);
        return lay_addr_slot<dbe_lay>(a);
    };
    int64_t depts[2];
    for (int d = 0; d < 2; ++d) {
        int32_t id = d + 1;
        ASSERT_EQ(d_create_record(10001, &id, nullptr, 0), 0);
        ASSERT_EQ(d_connect_member(20000, 0), 0);
        depts[d] = here();
    }
    dept1 = depts[0];
    dept2 = depts[1];
    for (int e = 0; e < kEmps + 1; ++e) {
        db_address owner = addr(e < 3 ? dept1 : dept2);
        ASSERT_EQ(d_set_current_address(&owner, nullptr, 0), 0);
        ASSERT_EQ(d_current_to_owner(20001, nullptr, 0), 0);
        emp_t r{};
        std::snprintf(r.name, sizeof r.name, "emp%d", e + 1);
        r.code = int16_t(10 + e);
        std::memcpy(r.tag, "tagxy", 5);
        std::snprintf(r.nick, sizeof r.nick, "n%d", e + 1);
        ASSERT_EQ(d_create_record(10002, &r, nullptr, 0), 0);
        emp[e] = here();
        if (e == kEmps) {
            ASSERT_EQ(d_delete_record(nullptr, 0), 0);
            deleted = emp[e];
            continue;
        }
        ASSERT_EQ(d_connect_member(20001, 0), 0);
        if (e == 0 || e == 3) {
            ASSERT_EQ(d_store_optional_key(2003, nullptr, 0), 0);
        }
    }
    ASSERT_EQ(d_close_db(), 0);
    reset_engine();
}

void DbiTest::add_emps(int n) {
    reset_engine();
    ASSERT_EQ(d_open_db(db().c_str(), "o"), 0);
    for (int e = 0; e < n; ++e) {
        db_address owner = addr(dept2);
        ASSERT_EQ(d_set_current_address(&owner, nullptr, 0), 0);
        ASSERT_EQ(d_current_to_owner(20001, nullptr, 0), 0);
        emp_t r{};
        std::snprintf(r.name, sizeof r.name, "more%d", e);
        r.code = int16_t(100 + e);
        std::memcpy(r.tag, "more", 4);
        ASSERT_EQ(d_create_record(10002, &r, nullptr, 0), 0);
        ASSERT_EQ(d_connect_member(20001, 0), 0);
    }
    ASSERT_EQ(d_close_db(), 0);
    reset_engine();
}

void DbiTest::TearDown() {
    reset_engine();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

dbi_result DbiTest::run(std::vector<std::string> args) {
    bool named = false;
    for (std::string &a : args)
        if (a == "@db") { a = db(); named = true; }
    if (!named) args.push_back(db());
    return run_unnamed(args);
}

dbi_result DbiTest::run_unnamed(std::vector<std::string> args) {
    std::vector<char *> argv{const_cast<char *>("dbinspect")};
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    dbi_result r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.code = dbinspect_main(int(argv.size()) - 1, argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    reset_engine();
    return r;
}

std::vector<uint8_t> DbiTest::bytes(const std::string &f) const {
    std::ifstream in(path(f), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void DbiTest::put(const std::string &f, int64_t offset, const std::vector<uint8_t> &b) {
    int fd = ::open(path(f).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, b.data(), b.size(), offset), ssize_t(b.size()));
    ::close(fd);
}
void DbiTest::put16(const std::string &f, int64_t offset, int v) {
    put(f, offset, {uint8_t(v), uint8_t(v >> 8)});
}
void DbiTest::put32(const std::string &f, int64_t offset, uint32_t v) {
    put(f, offset, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
}
void DbiTest::put_word(const std::string &f, int64_t offset, int64_t v) {
    std::vector<uint8_t> b(static_cast<size_t>(A), 0);
    for (int i = 0; i < A; ++i) b[size_t(i)] = uint8_t(uint64_t(v) >> (8 * i));
    put(f, offset, b);
}

int64_t DbiTest::slot_offset(int64_t slot) const {
    dbe_slot_pos p = dbe_slot_position(slot, kDataSlots, kDataSlot);
    return p.page * kDataPage + p.offset_in_page;
}

dbi_node DbiTest::node(int64_t n) const {
    std::vector<uint8_t> k = bytes("t.k01");
    dbi_node out;
    out.number = n;
    const uint8_t *p = k.data() + node_offset(n);
    out.count = le_get_i16(p + 4);
    for (int i = 0; i <= out.count && i < kKeySlots; ++i) {
        out.child.push_back(lay_get_link<dbe_lay>(p + 6 + i * kEntry));
        if (i < out.count) out.prefix.push_back(le_get_i16(p + 6 + i * kEntry + LINK));
    }
    return out;
}

int64_t DbiTest::highest_node() const {
    std::vector<uint8_t> k = bytes("t.k01");
    return lay_get_link<dbe_lay>(k.data() + dbe_lay::hdr_next) - 1;
}

std::string DbiTest::engine_tree_check() {
    reset_engine();
    d_set_options(DBE_OPT_READ_ONLY);
    if (d_open_db(db().c_str(), "o") != 0) return "open failed";
    std::string verdict = btree_check_file(1, nullptr);
    d_close_db();
    reset_engine();
    return verdict;
}

std::string DbiTest::make_vobgen_db() {
    std::string bin = ORVO_VOBGEN;
    bin.resize(bin.rfind('/') + 1);
    std::string host = dir_ + "/host", home = dir_ + "/home";
    EXPECT_EQ(::mkdir(host.c_str(), 0700), 0);
    EXPECT_EQ(::system(("mkdir -p " + host + "/var/log " + home + "/bin").c_str()), 0);
    for (const char *d : {"vob_db_80.dbd", "vob_db_54.dbd"})
        EXPECT_EQ(::symlink((bin + d).c_str(), (home + "/bin/" + d).c_str()), 0);
    setenv("ORVO_HOST_ROOT", host.c_str(), 1);
    setenv("DBUSERID", "run", 1);
    for (const std::string &set : std::vector<std::string>{"HostData " + host, "ProductHome " + home, "OrvoRegy localhost"})
        EXPECT_EQ(::system((std::string(ORVO_HOSTPARAM) + " " + set + " >/dev/null").c_str()), 0) << set;
    warden_proc w;
    EXPECT_TRUE(w.start("warden"));
    std::string db = orvo_test::make_storage_dir(dir_ + "/vob", "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(::system((std::string(ORVO_VOBGEN) + " -schema 80 -level 6 -elements 20 " + db + " >" + dir_ +
                        "/vobgen.log 2>&1")
                           .c_str()),
              0);
    w.stop();
    return db;
}

std::string block_at(const std::string &text, const std::string &from) {
    size_t at = text.find(from);
    if (at == std::string::npos) return "<" + from + " not found>";
    size_t end = text.find("\n\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

bool dbi_lock_holder::start(const std::string &dbd_path, short type) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) return false;
    if (::pipe(release) != 0) return false;
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(release[1]);
        ::close(ready[0]);
        int fd = ::open(dbd_path.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = type;
        l.l_whence = SEEK_SET;
        l.l_start = DBD_OPEN_LOCK_BYTE;
        l.l_len = 1;
        char c = ::fcntl(fd, F_OFD_SETLK, &l) == 0 ? 'y' : 'n';
        if (::write(ready[1], &c, 1) != 1) _exit(2);
        if (::read(release[0], &c, 1) < 0) _exit(2);
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    pid_ = pid;
    release_ = release[1];
    char c = 0;
    bool held = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
    return held;
}

void dbi_lock_holder::stop() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) {
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    pid_ = -1;
}

void dbi_make_database(const std::string &dir, const std::string &name, const std::string &schema) {
    dbd_schema s;
    std::string err;
    ASSERT_TRUE(dbd_parse_text(schema, s, &err)) << err;
    ASSERT_EQ(dbd_write_file(s, dir + "/" + name + ".dbd", &err), 0) << err;
    ASSERT_EQ(d_open_db((dir + "/" + name).c_str(), "o"), 0);
    ASSERT_EQ(d_init_database(nullptr, 0), 0);
}
