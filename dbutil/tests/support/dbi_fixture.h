// Fixture of dbinspect's tests: a small database made with the engine of
// the test's build (64- or 32-bit addresses) in a temporary directory, byte
// edits of its files, and in-process runs of dbinspect with both output
// streams captured.
//
// Database "t" (files t.d01 data; t.k01 and t.k02 keys, nodes of 4 slots):
//   sys  (system)     owner of depts
//   dept (stamped)    id (unique key, in t.k02); member of depts, owner of
//                     staff (stamped)
//   emp               name (key with duplicates), code, tag, nick (optional
//                     unique key), ct (compound key: code, tag); member of staff
// dept 1 has emps 1-3, dept 2 emps 4-10; emps 1 and 4 have their nick key
// stored; an eleventh emp was deleted (the delete chain's one entry).  The
// name, nick and ct keys make a tree of three levels in t.k01.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_config.h"

struct dbi_result {
    int code = -1;
    std::string out, err;
};

// The node bytes of a key file as the test reads them.
struct dbi_node {
    int64_t number = 0;
    int count = 0;
    std::vector<int64_t> child;  // count + 1
    std::vector<int> prefix;     // count
};

class DbiTest : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // n more emps in dept 2 (they take the deleted emp's slot first).
    void add_emps(int n);

    // Runs dbinspect with these arguments (the database name is added
    // last unless one is given with "@db").
    dbi_result run(std::vector<std::string> args);
    // The same without a database name.
    dbi_result run_unnamed(std::vector<std::string> args);
    std::string db() const { return dir_ + "/t"; }
    std::string path(const std::string &f) const { return dir_ + "/" + f; }
    std::vector<uint8_t> bytes(const std::string &f) const;
    void put(const std::string &f, int64_t offset, const std::vector<uint8_t> &b);
    void put16(const std::string &f, int64_t offset, int v);
    void put32(const std::string &f, int64_t offset, uint32_t v);
    void put_word(const std::string &f, int64_t offset, int64_t v);  // address width

    // Offsets in t.d01 / t.k01.
    int64_t slot_offset(int64_t slot) const;
    int64_t node_offset(int64_t node) const { return node * kKeyPage; }
    dbi_node node(int64_t n) const;
    int64_t highest_node() const;
    // The entry offset of entry i of node n.
    int64_t entry_offset(int64_t n, int i) const { return node_offset(n) + 6 + i * kEntry; }

    // Layout of the fixture (the build's width).
    static constexpr int A = dbe_lay::addr_bytes;
    static constexpr int H = dbe_lay::slot_header_bytes;
    static constexpr int kDataPage = 1024, kDataSlots = 8, kDataSlot = 100;
    static constexpr int kKeyPage = 512, kKeySlots = 4, kEntry = 40;
    // Record offsets (from the slot's start).
    int sys_depts = 0;                          // owner block of depts in sys
    int dept_depts = 0, dept_staff = 0, dept_id = 0;
    int emp_staff = 0, emp_name = 0, emp_nick = 0, emp_bitmap = 0;
    // Slots: sys 1, depts 2 and 3, emps 4.. (10 live), the deleted emp.
    static constexpr int kEmps = 10;
    int64_t dept1 = 0, dept2 = 0, emp[kEmps + 1] = {};
    int64_t deleted = 0;
    db_address addr(int64_t slot) const;

    // A schema-80 VOB database that vobgen made (through a warden of its
    // own, stopped after) under dir_: its db directory.
    std::string make_vobgen_db();

    // The engine's verdict on the key file's tree (empty: sound).
    std::string engine_tree_check();

    std::string dir_;
};

// Lines of text from the first line that starts with `from` up to (not
// including) the next blank line.
std::string block_at(const std::string &text, const std::string &from);

// The engine's static state back to its start (between in-process runs).
void dbi_reset_engine();

// A second process holding a dictionary's open-lock byte (F_RDLCK, as every
// engine open does, or F_WRLCK, as dbinspect and keyforge do) until stop().
class dbi_lock_holder {
public:
    ~dbi_lock_holder() { stop(); }
    // True once the child holds the byte.
    bool start(const std::string &dbd_path, short type);
    void stop();

private:
    int pid_ = -1, release_ = -1;
};

// Writes the dictionary of `schema` (dbdgen's text) to dir/name.dbd and
// creates the database's files empty.
void dbi_make_database(const std::string &dir, const std::string &name, const std::string &schema);
