// The loader over damaged dump directories: the input's pass files and
// string file are opened as a load session into a schema-80 database open
// without transactions, driven slice by slice to its end or its first
// failure and closed; a few string and byte fields are then read at
// offsets the input names.  Seeds name strings of the string file (object
// names, directory entries), so that its bytes reach the field readers.
// Every failure is a reported raise: nothing the dump holds ends the
// process, and the session frees all it holds.
//
// Input: a byte (bit 0: requested schema 54, else 80; bit 1: object types
// kept in memory), then pass1_dump_file, pass2_dump_file, pass3_dump_file
// and string_dump_file, separated by the byte 0x1e (the string file is the
// rest; a missing part is a missing file).
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "lib/db/dump/db__load.h"
#include "lib/db/dump/db__load_field.h"

namespace {

struct state {
    db_handle_t h{};
    std::string dir, error_log;
};

state &db() {
    static state s;
    if (s.dir.empty()) {
        fuzz_db_open(s.h, &s.dir, &s.error_log);
        if (fuzz_db_call([&] { db__str_file_open_80(&s.h, s.h.directory, 1); }) != 0)
            fuzz_fault("cannot open the string file");
    }
    return s;
}

const char *const kNames[] = {"pass1_dump_file", "pass2_dump_file", "pass3_dump_file", "string_dump_file"};

fuzz_bytes input(uint8_t flags, const std::vector<std::string> &parts) {
    fuzz_bytes b{flags};
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) b.push_back(0x1e);
        b.insert(b.end(), parts[i].begin(), parts[i].end());
    }
    return b;
}

}  // namespace

std::vector<fuzz_bytes> fuzz_seeds() {
    const std::string nul2(2, '\0'), vob = "1.0.0.00000000000000aa", rep = "2.0.0.00000000000000aa",
                      el = "3.0.0.00000000000000aa", br = "4.0.0.00000000000000aa", ver = "5.0.0.00000000000000aa",
                      null = "0.0.0.0000000000000000";
    std::string types;
    const std::string strings = nul2 + "rep" + std::string(1, '\0') + "vob" + std::string(1, '\0') + "x" +
                                std::string(1, '\0') + "file.c" + std::string(1, '\0') + ".." + std::string(1, '\0');
    for (int i = 1; i < 40; ++i) types += "[ 1a " + std::to_string(i) + ".0.0.0000000000000001 2.0.0.0000000000000002 ]\n";
    return {
        input(0, {"[ 1 27 50 ]\n[ 2 ]\n", "[ 2 ]\n", "[ 2 ]\n", nul2}),
        input(1, {"[ 1 23 36 ]\n[ 2 ]\n", "[ 2 ]\r\n[ 2 ]\n", "", nul2}),
        input(0, {"[ 1 23 36 ]\n[ f 0 0 ]\n[ 4 1 " + vob + " 1 0 100000 ]\n[ e 1 " + vob + " ]\n[ 2 ]\n",
                  types + "[ 2 ]\n", "", nul2 + "abc" + std::string(1, '\0')}),
        input(2, {"[ 1 23 36 ]\n[ 4 1 " + vob + " 1 0 20000 ]\n[ e 1 " + vob + " ]\n[ 2 ]\n", types + "[ 2 ]\n",
                  "", nul2}),
        input(0, {"[ 1 26 50 ]\n[ 9 ]\n[ 2 x ]\n", "[ 50 ]\n", "", nul2}),
        // Records the readers apply: objects, an element's version and
        // branch, its element information, mastership and an oplog entry.
        input(1, {"[ 1 23 36 ]\n[ 4 1 " + rep + " 18 0 0 ]\n[ e 15 " + rep + " ]\n[ 4 2 " + vob +
                      " 1 0 0 ]\n[ e 1 " + vob + " ]\n[ 4 3 " + el + " 2 0 44 ]\n[ 4 4 " + br +
                      " b 0 0 ]\n[ 4 5 " + ver + " 8 0 0 ]\n[ 6 " + br + " 1 " + el + " " + ver +
                      " 1 ]\n[ 7 " + ver + " " + br + " 0 2 0 100 5 ]\n[ 50 0 " + vob + " " + null +
                      " 1 2 3 4 5 100 6 0 " + null + " 0 ]\n[ 2 ]\n",
                  "[ 26 " + el + " 1 " + null + " ]\n[ 2e " + br + " 1 ]\n[ 32 " + el + " " + rep + " ]\n[ 31 " +
                      rep + " 7 ffffffff 10 3 2 " + null + " 1 0 ]\n[ 2 ]\n",
                  "", nul2 + "a/b" + std::string(1, '\0') + "abc" + std::string(1, '\0')}),
        // Derived objects without names (one with a container), then link
        // counts: one the dump's bytes allow, one beyond them.
        input(0, {"[ 1 26 50 ]\n[ 4 1 " + rep + " 18 0 0 ]\n[ e 15 " + rep + " ]\n[ 4 2 " + el + " 9 0 0 ]\n[ 4 3 " +
                      ver + " 6 0 0 ]\n[ 2 ]\n",
                  "[ 12 " + ver + " 0 0 " + null + " 0 ]\n[ 12 " + el + " 1 1 2 " + null + " 0 ]\n[ 2c " + el +
                      " ]\n[ 1b " + el + " " + null + " 3 ]\n[ 1b " + el + " " + vob + " 7fffffff ]\n[ 2 ]\n",
                  "", nul2 + "a/b" + std::string(1, '\0')}),
        // Names read from the string file: two versions of one name, a
        // directory's entries (the second of a name it holds, ".."); the
        // string file's bytes are what the fuzzer changes.
        input(1, {"[ 1 23 36 ]\n[ 4 1 " + rep + " 18 2 0 ]\n[ e 15 " + rep + " ]\n[ 4 2 " + vob +
                      " 1 6 0 ]\n[ e 1 " + vob + " ]\n[ 4 3 " + el + " 8 a 0 ]\n[ 4 4 " + br +
                      " 8 a 0 ]\n[ 2 ]\n",
                  "[ 2 ]\n", "", strings}),
        input(1, {"[ 1 23 36 ]\n[ 4 1 " + rep + " 18 2 0 ]\n[ e 15 " + rep + " ]\n[ 4 2 " + vob +
                      " 1 6 0 ]\n[ e 1 " + vob + " ]\n[ 4 3 " + el + " 2 c 0 ]\n[ 4 4 " + br +
                      " b 0 0 ]\n[ 4 5 " + ver + " 3 0 0 ]\n[ 6 " + br + " 1 " + el + " " + ver +
                      " 1 ]\n[ 7 " + ver + " " + br + " 0 0 0 100 5 ]\n[ 2 ]\n",
                  "[ 9 " + ver + " c " + el + " ]\n[ 9 " + ver + " c " + el + " ]\n[ 9 " + ver + " 13 " + el +
                      " ]\n[ 2 ]\n",
                  "", strings}),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    state &s = db();
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0x1e && parts.size() < 4) parts.emplace_back();
        else parts.back().push_back(char(data[i]));
    }
    fuzz_clear_files("dump/");
    const std::string dump = fuzz_dir() + "/dump";
    mkdir(dump.c_str(), 0700);
    for (const char *name : kNames) std::remove((dump + "/" + name).c_str());
    for (size_t i = 0; i < parts.size(); ++i)
        fuzz_write_file(std::string("dump/") + kNames[i], parts[i].data(), parts[i].size());
    if (data[0] & 2) setenv("ZEPH_LOADER_OBJ_TYPE_IN_MEMORY", "1", 1);
    else unsetenv("ZEPH_LOADER_OBJ_TYPE_IN_MEMORY");
    db__load_t *session = nullptr;
    int32_t dumped = 0;
    const int32_t schema = (data[0] & 1) ? 54 : 80;
    s.h.trans_kind = 0;
    if (fuzz_db_call([&] { session = db__load_open(&s.h, dump.c_str(), schema, &dumped); }) == 0) {
        FUZZ_CHECK(session != nullptr);
        char text[64];
        int32_t done = 0;
        for (int slice = 0; slice < 64 && !done; ++slice) {
            if (fuzz_db_call([&] { db__load_more(&s.h, session, sizeof text, text, &done); }) != 0) break;
            FUZZ_CHECK(std::strlen(text) < sizeof text);
        }
        // Fields at offsets the input's first bytes name.
        for (size_t i = 0; i + 8 <= size && i < 32; i += 8) {
            uint64_t offset = 0;
            std::memcpy(&offset, data + i, sizeof offset);
            offset %= 1u << 20;
            fuzz_db_call([&] { db__load_get_str(session, offset); });
            uint32_t n = 0;
            fuzz_db_call([&] { db__load_get_bytes(session, offset, uint32_t(data[i] % 8), &n); });
            FUZZ_CHECK(session->str_buf_size >= 0x4000);
        }
        FUZZ_CHECK(fuzz_db_call([&] { db__load_close(&s.h, &session); }) == 0);
        FUZZ_CHECK(session == nullptr);
    } else {
        FUZZ_CHECK(session == nullptr);
    }
    FUZZ_CHECK(s.h.trans_kind == 0 || s.h.trans_kind == 2);
    s.h.trans_kind = 0;
    s.h.trans_area = 0;
    return 0;
}
