/*
 * Allocates and frees iterator cursors, holding off error handling through db__err_inhibit while a
 * block is half built or half torn down.
 */
#include "lib/db/core/db__cursor.h"

#include "lib/db/core/db__err.h"
#include "lib/db/core/db__src.h"
#include "lib/ks/stg.h"

db__cursor_t *db__cursor_create(db_handle_t *, void *owner) {
    db__err_inhibit();
    auto *c = static_cast<db__cursor_t *>(stg_malloc(sizeof(db__cursor_t)));
    if (!c) db__err_fatal(DB__SRC_CURSOR, __LINE__);
    c->cursor_owner = owner;
    c->cursor_close_cb = nullptr;
    c->cursor_nested = nullptr;
    db__err_enable();
    return c;
}

void db__cursor_close(db_handle_t *h, db__cursor_t **cursor) {
    if (!*cursor) return;
    db__err_inhibit();
    // Recurses until a null nested pointer; the inner call nulls cursor_nested, so the callback
    // meets no freed cursor.
    db__cursor_close(h, &(*cursor)->cursor_nested);
    if ((*cursor)->cursor_close_cb) (*cursor)->cursor_close_cb(h, cursor);
    stg_free(*cursor);
    *cursor = nullptr;
    db__err_enable();
}
