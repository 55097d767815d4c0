// Dictionary files (.dbd), the joined schema tables of a task and their
// loading, rebasing and release.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_config.h"

// Sizes of the stored dictionary.
inline constexpr int DBD_HEADER_BYTES = 22;
inline constexpr int DBD_FILE_ROW = 1038, DBD_RECORD_ROW = 12,
                     DBD_FIELD_ROW = 20, DBD_SET_ROW = 12, DBD_MEMBER_ROW = 8,
                     DBD_SORT_ROW = 4, DBD_KEY_ROW = 8;
inline constexpr int DBD_FILE_NAME_BYTES = 1026, DBD_FILE_PAGE_SIZE_AT = 1034;
inline constexpr char DBD_VERSION[6] = {'V', '3', '.', '0', '0', 0x1A};
// Key values are assembled and carried in buffers of this size.
inline constexpr int DBD_KEY_MAX = 256;

// File row flags.
enum : int16_t { DBE_FILE_WRITTEN = 0x1, DBE_FILE_STATIC = 0x2 };
// Record flags.
enum : int16_t { DBE_REC_TIMESTAMPED = 0x1, DBE_REC_COMPOUND = 0x10 };
// Field flags.
enum : int16_t {
    DBE_FLD_SORT = 0x1, DBE_FLD_GROUP_MEMBER = 0x2, DBE_FLD_UNSIGNED = 0x4,
    DBE_FLD_COMPONENT = 0x10,
};
// Set flags.
enum : int16_t { DBE_SET_TIMESTAMPED = 0x1 };

struct dbe_file_row {
    std::string name;      // at most 1025 characters
    int32_t desc = -1;     // descriptor while open (run time; stored as int16)
    char status = 'c';     // 'c' closed, 'o' open
    char type = 'd';       // 'd' data, 'k' key
    int16_t slots = 0;     // slots per page / entries per node
    int16_t slot_size = 0;
    int16_t page_size = 0;
    int16_t flags = 0;
    // Run time, exclusive opens: the pages the file holds (-1 unknown);
    // a page at or past it reads as zeros without a read.
    int64_t end_pages = -1;
};

struct dbe_record_row {
    int16_t file = 0, length = 0, data_offset = 0, first_field = 0,
            field_count = 0, flags = 0;
};

struct dbe_field_row {
    char key_kind = 'n', type = 'c';
    int16_t length = 0;
    int16_t dims[3] = {0, 0, 0};
    int16_t key_file = 0, key_number = 0, offset = 0, record = 0, flags = 0;
};

struct dbe_set_row {
    int16_t order = 'n', owner = 0, owner_offset = 0, first_member = 0,
            member_count = 0, flags = 0;
};

struct dbe_member_row {
    int16_t record = 0, offset = 0, first_sort = 0, sort_count = 0;
};

struct dbe_sort_row { int16_t field = 0, set = 0; };

struct dbe_key_row {
    int16_t compound_field = 0, component_field = 0, offset = 0, order = 0;
};

// Counts of the seven tables, in file order.
enum dbe_table : int {
    DBT_FILE, DBT_RECORD, DBT_FIELD, DBT_SET, DBT_MEMBER, DBT_SORT, DBT_KEY,
    DBT_COUNT
};

struct dbe_db_entry {
    std::string name;       // at most 11 characters
    std::string directory;  // ends in '/', or empty
    db_address system_record = 0;
    db_address saved_current = 0;
    int16_t page_size = 0;
    int16_t count[DBT_COUNT] = {};
    int16_t first[DBT_COUNT] = {};
    int16_t first_key_field = 0;
    int32_t open_lock_fd = -1;  // holds the open's shared lock on the dictionary
};

struct dbe_scan { int16_t record_type = -1; int64_t position = 0; };

// A decoded dictionary (also what the dictionary writer encodes).
struct dbe_dictionary {
    int16_t page_size = 0;
    std::vector<dbe_file_row> files;
    std::vector<dbe_record_row> records;
    std::vector<dbe_field_row> fields;
    std::vector<dbe_set_row> sets;
    std::vector<dbe_member_row> members;
    std::vector<dbe_sort_row> sorts;
    std::vector<dbe_key_row> keys;
};

// Offset of the trailing name section of a dictionary with these counts.
int64_t dbd_names_offset(const int16_t counts[DBT_COUNT]);
// Bytes of one element of a field type (0 for groups and compound keys).
int dbd_element_size(char type);
// Checks every count, size and index of a decoded dictionary; an empty text
// when sound, else what is wrong.
std::string dbd_check(const dbe_dictionary &d);
// Single-user builds: a reader that takes a damaged dictionary (dbinspect,
// which reports damage rather than refuse it).  The open calls it with the
// dictionary's path, its tables and what dbd_check found; it may mend the
// tables and answers true to open with them (they must then pass
// dbd_check), false to refuse the open.  Null (the default): refused.
using dict_damage_fn = bool (*)(const std::string &path, dbe_dictionary *d, const std::string &problem);
void dict_set_damage_reader(dict_damage_fn reader);

// Every open of the shared and one-user builds holds a shared lock (an
// open-file-description lock) on this byte of each dictionary file for the
// life of the open; the single-user builds take none.  A tool that must
// have the database to itself locks the byte exclusively.
inline constexpr int64_t DBD_OPEN_LOCK_BYTE = int64_t(1) << 30;
// Takes the lock for database e (its dictionary at path): 0 (also on a
// file system without such locks), or -905 when the byte is locked
// exclusively elsewhere or the file cannot be opened.
int32_t dict_hold_open_lock(dbe_db_entry &e, const std::string &path);
void dict_drop_open_lock(dbe_db_entry &e);

// Engine calls on the current task (the image).
int32_t dict_add_databases(const char *names);
int32_t dict_read_all();
int32_t dict_alloc_tables();
int32_t dict_reset_currency();
int32_t dict_release_tables(int db);
