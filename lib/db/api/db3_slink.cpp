/*
 * Sets and reads symbolic-link texts and prints the string table, each call going through db__run
 * with a row of S80 and S54 builds. A read goes from the link to a string id and then to an
 * allocated copy, which get_text must free on each way out.
 */
#include "lib/db/api/db3_slink.h"

#include <cstring>

#include "lib/db/core/db__ns.h"
#include "lib/db/core/db__str.h"
#include "lib/db/api/db_frame.h"

namespace {

template <class S>
void set_text(db_handle_t *h, tbs_dbid_t slink, const char *text) {
    DB__REQUIRE(h, text != nullptr, DB_SRC_DB3);
    db__ns_update_slink_text<S>(h, slink, text);
}

template <class S>
db_status_t get_text(db_handle_t *h, tbs_dbid_t slink, int32_t size, char *buffer) {
    const db__str_id_t id = db__ns_get_slink_text<S>(h, slink);
    char *text = nullptr;
    int32_t length = 0;
    db__str_get_str<S>(h, id, &text, &length);
    // length leaves out the NUL, so the strict comparison keeps a byte for it: a text of 5 needs a
    // size of 6.
    const bool fits = length < size;
    // The text is freed first because db__err_internal does not come back here. A null buffer with
    // too small a size just gives 1.
    if (fits && !buffer) {
        db__str_free_str<S>(&text);
        db__err_internal(h, DB_SRC_DB3, __LINE__);
    }
    if (fits) {
        std::memcpy(buffer, text, size_t(length));
        buffer[length] = 0;
    }
    db__str_free_str<S>(&text);
    return fits ? 0 : 1;
}

template <class S>
db_status_t dump_str_table(db_handle_t *h) {
    return db__str_dump_str_table<S>(h) == 0 ? 0 : 2;
}

constexpr db_call_t U(const char *name) { return {name, DB_CALL_UPDATE, 1, DB_SRC_DB3}; }
constexpr db_call_t R(const char *name) { return {name, DB_CALL_READ, 1, DB_SRC_DB3}; }

constexpr db_row_t kSetText{U("db_slink_set_text"), &set_text<S80>, &set_text<S54>};
constexpr db_row_t kGetText{R("db_slink_get_text"), &get_text<S80>, &get_text<S54>};
constexpr db_row_t kDumpStrTable{R("db_debug_dump_str_table"), &dump_str_table<S80>,
                                 &dump_str_table<S54>};

}  // namespace

db_status_t db_slink_set_text(db_handle_t *h, tbs_dbid_t slink, const char *text) {
    return db__run(kSetText, h, {slink}, slink, text);
}

db_status_t db_slink_get_text(db_handle_t *h, tbs_dbid_t slink, int32_t size, char *buffer) {
    return db__run(kGetText, h, {slink}, slink, size, buffer);
}

db_status_t db_debug_dump_str_table(db_handle_t *h) { return db__run(kDumpStrTable, h, {}); }
