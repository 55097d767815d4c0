/*
 * Builds one small database through the engine's own calls and holds the bytes of its dictionary,
 * data and key files in memory. The first call of fuzz_engine_db does the building;
 * fuzz_engine_restore goes through it, resets the engine and writes the held bytes to disk.
 * fuzz_engine_patch changes only the vectors it is given, and fuzz_engine_put carries such a
 * buffer to disk, so the held images stay as built. fuzz_engine_walk then reads an opened database
 * without judging any result. All of it shares one static object and the engine's global state.
 */
#include "fuzz/support/fuzz_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_fileio.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_open.h"
#include "lib/db/engine/dbe_record.h"
#include "lib/db/engine/dbe_services.h"
#include "lib/db/engine/dbe_set.h"
#include "lib/db/engine/dbe_slots.h"
#include "lib/db/engine/dbe_task.h"

namespace {

// Row order and offsets must agree with the header. Its ids follow the rows, so code takes 1004
// between when and nk. Data of obj starts at 70, so size at 86 is byte 16 of fz_obj.
const char *const kSchema = R"(
file f.d01 d 1024 8 120
file f.k01 k 1024 16 40
record fsys f.d01 40 40 system
record obj f.d01 110 70 timestamped
field name c 16 70 key=u:f.k01 dims=16
field size l 4 86 key=d:f.k01
field tag c 8 90 key=d:f.k01 dims=8 optkey=1
field when l 4 98
field code s 2 102
compound nk d f.k01 20 name:0 size:16:d
record sub f.d01 60 34
field stag c 8 34 dims=8
field n l 4 42
set objs a fsys 10
member obj 20 name
set subs a obj 44
member sub 10 stag
)";

fuzz_db db;

void build() {
    // Set before the rest because the reset and the file writes below take their directory from
    // db.dir.
    db.dir = fuzz_dir() + "/db";
    mkdir(db.dir.c_str(), 0700);
    dbd_schema s;
    std::string err;
    if (!dbd_parse_text(kSchema, s, &err)) fuzz_fault(err.c_str());
    db.dict = dbd_encode(s);
    fuzz_engine_reset();
    fuzz_engine_put("f.dbd", db.dict.data(), db.dict.size());
    if (d_open_db("f", "o", nullptr) != 0 || d_init_database(nullptr, 0) != 0)
        fuzz_fault("cannot create the database");
    for (int i = 0; i < 40; ++i) {
        fz_obj o{};
        std::snprintf(o.name, sizeof o.name, "obj%02d", i);
        // Evaluated left to right: i = 1 gives 37 % 11 = 4 and i = 12 gives 4 again, so this key
        // gets duplicates while the names stay unique.
        o.size = i * 37 % 11;
        std::snprintf(o.tag, sizeof o.tag, "t%d", i % 5);
        o.code = int16_t(i);
        if (d_create_record(FZ_REC_OBJ, &o, nullptr, 0) != 0) fuzz_fault("cannot create a record");
        d_connect_member(FZ_SET_OBJS, nullptr, 0);
        // Only every third object has its optional key stored, so the walk's test meets both
        // states.
        if (i % 3 == 0) d_store_optional_key(FZ_FLD_TAG, nullptr, 0);
        // Creating the subs moves the current record, so the object's address is kept for coming
        // back to it.
        db_address obj;
        d_get_current_address(&obj, nullptr, 0);
        d_current_to_owner(FZ_SET_SUBS, nullptr, 0);
        for (int k = 0; k < 2; ++k) {
            fz_sub sub{};
            // For i = 6 the tags are s6, then s0, so members also arrive out of tag order.
            std::snprintf(sub.tag, sizeof sub.tag, "s%d", (i + k) % 7);
            sub.n = k;
            d_create_record(FZ_REC_SUB, &sub, nullptr, 0);
            d_connect_member(FZ_SET_SUBS, nullptr, 0);
        }
        // Every seventh goes again, leaving deleted slots and free nodes.
        if (i % 7 == 6) {
            d_set_current_address(&obj, nullptr, 0);
            // Asks for the first member again each time, since the one just found is deleted, and
            // makes the object current again before asking.
            for (int32_t st = d_first_member(FZ_SET_SUBS, nullptr, 0); st == 0;
                 st = d_first_member(FZ_SET_SUBS, nullptr, 0)) {
                d_disconnect_member(FZ_SET_SUBS, nullptr, 0);
                d_delete_record(nullptr, 0);
                d_set_current_address(&obj, nullptr, 0);
            }
            d_set_current_address(&obj, nullptr, 0);
            d_disconnect_member(FZ_SET_OBJS, nullptr, 0);
            d_delete_record(nullptr, 0);
        }
    }
    // The images are read from disk, so the database is closed first.
    d_close_db(nullptr);
    db.data = fuzz_read_file(db.dir + "/f.d01");
    db.keys = fuzz_read_file(db.dir + "/f.k01");
}

}  // namespace

// An empty dir is the mark of a database not yet built.
const fuzz_db &fuzz_engine_db() {
    if (db.dir.empty()) build();
    return db;
}

void fuzz_engine_reset() {
    if (dbe_state.used) {
        dbe_task &t = dbe_cur();
        for (size_t f = 0; f < t.files.size(); ++f) dio_close(int(f));
        t.open_state = 0;
    }
    // Takes the rows of every task still marked open after the pass above. All closing comes
    // before the state is cleared, because the descriptors are known only from that state.
    for (dbe_task *t : dbe_state.tasks)
        for (auto &row : t->files)
            if (row.status == 'o') ::close(row.desc);
    if (dbe_state.used) {
        dbe_task &t = dbe_cur();
        if (t.taf_fd >= 0) ::close(t.taf_fd);
        if (t.tjf_fd >= 0) ::close(t.tjf_fd);
        if (t.tcf_fd >= 0) ::close(t.tcf_fd);
    }
    dio_cache = dio_cache_t{};
    dbe_reset_for_tests();
    dbe_services_reset();
    dbe_set_clock(nullptr);
    // Must follow the clearing above, which would otherwise discard the path.
    d_set_file_path(db.dir.c_str(), nullptr);
    for (const char *v : {"DBUSERID", "DBTAF", "DBLOG", "DBDPATH", "DBFPATH", "LOCKMGR"}) unsetenv(v);
}

void fuzz_engine_patch(std::vector<uint8_t> &dfile, std::vector<uint8_t> &kfile, const uint8_t *data,
                       size_t size) {
    auto patch = [](std::vector<uint8_t> &f, size_t off, const uint8_t *b, size_t n) {
        // Patches never lengthen a file: one starting past the end is ignored, and one running
        // over it is cut.
        if (off >= f.size()) return;
        std::memcpy(f.data() + off, b, std::min(n, f.size() - off));
    };
    for (size_t at = 0; at + 4 <= size;) {
        int which = data[at] % 3;
        // The offset is low byte first: 0x10, 0x01 is 272.
        size_t off = size_t(data[at + 1] | data[at + 2] << 8), n = data[at + 3];
        // A length beyond the input is cut to what is left, which also makes this the last patch.
        n = std::min(n, size - at - 4);
        const uint8_t *b = data + at + 4;
        // For both headers the start is taken modulo 28, so offset 30 becomes 2, and the same
        // bytes go into each file.
        if (which == 0 || which == 2) patch(dfile, which == 2 ? off % 28 : off, b, n);
        if (which == 1 || which == 2) patch(kfile, which == 2 ? off % 28 : off, b, n);
        at += 4 + n;
    }
}

void fuzz_engine_put(const std::string &name, const void *data, size_t size) {
    std::string path = db.dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) fuzz_fault("cannot write a database file");
    // Empty content still leaves an empty file, as opening has already truncated it, and data is
    // not touched.
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void fuzz_engine_restore() {
    const fuzz_db &d = fuzz_engine_db();
    // Comes before the writes so that no file is replaced while the engine holds it open.
    fuzz_engine_reset();
    fuzz_engine_put("f.dbd", d.dict.data(), d.dict.size());
    fuzz_engine_put("f.d01", d.data.data(), d.data.size());
    fuzz_engine_put("f.k01", d.keys.data(), d.keys.size());
    for (const char *gone : {"kestrel.taf", "kestrel.tjf", "kestrel.tcf", "kestrel.log"})
        unlink((d.dir + "/" + gone).c_str());
}

void fuzz_engine_walk() {
    // This count spans both record types. The database as built has 35 objects and 70 subs, well
    // under 400; the bound matters when damaged links form a loop.
    int steps = 0;
    for (int32_t rec : {FZ_REC_OBJ, FZ_REC_SUB})
        for (int32_t st = d_first_of_type(rec, nullptr, 0); st == 0 && steps < 400;
             st = d_next_of_type(nullptr, 0), ++steps) {
            uint8_t buf[128];
            d_read_record(buf, nullptr, 0);
            d_read_field(FZ_FLD_NK, buf, nullptr, 0);
            d_test_optional_key(FZ_FLD_TAG, nullptr, 0);
        }
    for (int32_t f : {FZ_FLD_NAME, FZ_FLD_SIZE, FZ_FLD_TAG, FZ_FLD_NK}) {
        steps = 0;
        for (int32_t st = d_first_key(f, nullptr, 0); st == 0 && steps < 200;
             st = d_next_key(f, nullptr, 0), ++steps) {
            // The longest key is the compound one, 20 bytes of name and size.
            uint8_t key[64];
            d_read_key(key, nullptr);
        }
        steps = 0;
        for (int32_t st = d_last_key(f, nullptr, 0); st == 0 && steps < 200;
             st = d_prev_key(f, nullptr, 0), ++steps) {}
    }
    // build deletes obj20, since 20 % 7 is 6, so an undamaged database takes the path of a key
    // that is not found.
    char name[16] = "obj20";
    d_lookup_key(FZ_FLD_NAME, name, nullptr, 0);
    steps = 0;
    db_address sys = dbe_make_addr(0, 1);
    d_set_current_address(&sys, nullptr, 0);
    for (int32_t st = d_first_member(FZ_SET_OBJS, nullptr, 0); st == 0 && steps < 200;
         st = d_next_member(FZ_SET_OBJS, nullptr, 0), ++steps) {
        int32_t n = 0;
        d_current_to_owner(FZ_SET_SUBS, nullptr, 0);
        d_member_count(FZ_SET_SUBS, &n, nullptr, 0);
        // Puts the set position back on this object before d_next_member goes on from it.
        d_current_to_member(FZ_SET_OBJS, nullptr, 0);
    }
}

void fuzz_engine_confine(uint8_t *name, size_t size) {
    // Replaces in place, so the length is kept and a/b\c becomes a_b_c. A name without a NUL ends
    // at size.
    for (size_t i = 0; i < size && name[i]; ++i)
        if (name[i] == '/' || name[i] == '\\') name[i] = '_';
}
