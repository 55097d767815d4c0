// The run state that dbinspect's modules share: settings, the tables
// derived from the dictionary, the report counters and the page maps.
// One run at a time in a process (the engine keeps one static state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbutil/dbinspect/dbinspect.h"
#include "lib/db/engine/dbe_dictnames.h"
#include "lib/db/engine/dbe_filelayout.h"

struct dbi_owned_set { int set; int owner_offset; bool stamped; };
struct dbi_member_set { int set; int owner_offset; int owner_type; int member_offset; };

struct dbi_key_info { int field; int length; };

struct dbi_file_info {
    int64_t highest = 0;    // highest slot or node number
    uint32_t stamp = 0;     // the header's timestamp word
    bool refused = false;   // the engine refused the header
    int64_t head = 0;       // delete-chain head
};

// A bit per slot or node number n >= 1.
struct dbi_page_map {
    std::vector<uint8_t> bits;
    bool present = false;
    bool test(int64_t n) const {
        return n >= 1 && size_t((n - 1) / 8) < bits.size() && (bits[size_t((n - 1) / 8)] >> ((n - 1) % 8)) & 1;
    }
    void set(int64_t n) {
        if (n >= 1 && size_t((n - 1) / 8) < bits.size()) bits[size_t((n - 1) / 8)] |= uint8_t(1u << ((n - 1) % 8));
    }
};

// Report arguments (the kinds of the error table).  Numbers are 64-bit:
// pointers, node numbers and counts of a 64-bit database print whole.
struct dbi_key_entry;
struct dbi_arg {
    int set = -1;
    db_address addr = 0;
    int64_t n1 = 0, n2 = 0;
    int field = -1;
    const dbi_key_entry *entry = nullptr;
};

struct dbi_key_entry {
    int level = 0;
    int64_t node = 0;
    const uint8_t *ptr = nullptr;
    int slot_index = 0;
    bool trailing = false;
    int64_t child = -1;
    int prefix = -1;
    int field = -1, length = 0;
    db_address record = 0;
};

struct dbi_state {
    dbi_settings opt;
    int32_t db_status = 0;
    int64_t errors = 0, faulty = 0;
    bool no_memory = false;
    std::vector<uint8_t> work;  // one page of the largest page size
    std::vector<uint8_t> member_buf;  // the same, for members and owners
    int64_t total_data_slots = 0;
    // Dictionary-derived tables.
    std::vector<std::vector<dbi_owned_set>> owned;    // by record type
    std::vector<std::vector<dbi_member_set>> member;  // by record type
    std::vector<std::vector<int>> key_fields;         // by record type
    std::vector<dbi_key_info> keys;                   // by key number
    std::vector<dbi_file_info> files;
    std::vector<char> selected;
    std::vector<char> damaged;  // by file: its dictionary entries are damaged
    int selected_count = 0;
    dict_names names;
    std::vector<int64_t> rec_counts, set_counts, key_counts;
    // Report state.
    int64_t location = 0, last_location = -1;
    bool key_file = false;
    int cur_file = -1;
    int last_percent = -1;
    int64_t chain_entries = 0;
    dbi_page_map dchain, used;
    // Key-file check state.
    int max_depth = 0;
    int leaf_level = 0;
    int last_prefix = -1;
    std::vector<uint8_t> last_value;  // zeros past last_length
    size_t last_length = 0;
    db_address last_record = 0;
    int64_t nodes_visited = 0;
    int64_t cached_node = -1;
    std::vector<uint8_t> node_buf;
    // The tree walk's copy of the node it is in at each level: a parent's
    // stays whole while its children are walked.
    std::vector<std::vector<uint8_t>> level_bufs;
    // By key prefix: its field's key file is the current one and its entry
    // fits the file's entry size.
    std::vector<uint8_t> prefix_fits;
    int lock_fd = -1;
};

extern dbi_state g_dbi;

using dbi_lay = dbe_lay;

const char *dbi_record_name(int rec);
const char *dbi_field_name(int field);
const char *dbi_set_name(int set);
const char *dbinspect_address_text(db_address a);

// Reporter and progress (dbinspect_report.cpp).
void dbinspect_report(int64_t location, int error, const dbi_arg &arg);
void dbinspect_progress(int64_t item);
void dbinspect_file_percent(int file, int64_t item, int64_t total);
void dbinspect_print_summary();
void dbinspect_print_counts();

// Data files (dbinspect_datafile.cpp).
enum dbi_spec_use { DBI_FETCH_DATA, DBI_FETCH_MEMBER, DBI_FETCH_OWNER, DBI_FETCH_KEY };
struct dbi_fetch {
    dbi_spec_use use;
    const uint8_t *slot = nullptr;
    int type = -1;
    bool deleted = false, locked = false, ok = false;
};
bool dbinspect_valid_address(db_address a);
// Reports error at location for a failed read of status st; the run's
// status, which it keeps.
int32_t dbinspect_read_failed(int64_t location, int error, const dbi_arg &a, int32_t st);
// The record at a, checked as f.use asks; at, when given, is a's slot in
// the cache page that the caller already holds (a valid address).
int32_t dbinspect_fetch_record(int64_t location, db_address a, uint8_t *copy, const dbi_arg *arg,
                               dbi_fetch &f, const uint8_t *at = nullptr);
int32_t dbinspect_check_delete_chain();
int32_t dbinspect_check_data_file(int file);
// Makes the file current and prints its header; false (reported) when its
// page 0 was refused.
bool dbinspect_begin_file(int file, bool key);
bool dbinspect_alloc_page_map(dbi_page_map &m, const char *name, const char *purpose);
bool dbinspect_test_chain_bit(int64_t n, int expected, int error);

// Key files (dbinspect_keyfile.cpp).
int32_t dbinspect_check_key_file(int file);
int32_t dbinspect_get_node(int64_t node, bool keep, const uint8_t **out);

// Parallel mode (dbinspect_parallel.cpp).
int32_t dbinspect_run_parallel();
// A checker's findings (errors, faulty records, the status, the counts)
// into the new file path, for its parent.
void dbinspect_write_tally(const std::string &path);
