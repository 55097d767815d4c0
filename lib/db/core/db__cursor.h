// Cursors of the record-layer iterators.  A null cursor pointer starts an
// iteration; the iterator creates the cursor, and closes it (the pointer
// becomes null) when the iteration is exhausted.  Only db__cursor_close
// frees a cursor.
//
// A cursor is closed nested cursor first, then its callback, then the
// block.  db__cursor_state<T>(c) gives an iterator typed state in the first
// state part.  Operations that iterate themselves keep their cursors and
// dbid lists in holders (db__cursor_holder, db__dbid_list_holder), freed
// also when the call unwinds.
#pragma once

#include <cstdint>
#include <type_traits>

struct db_handle_t;
struct db__cursor_t;

// Frees what the cursor owns outside its block; the block itself is freed
// by the close afterwards.
using db__cursor_close_cb_t = void (*)(db_handle_t *h, db__cursor_t **cursor);

struct db__cursor_t {
    void *cursor_owner;  // the owner word given at creation
    db__cursor_close_cb_t cursor_close_cb;
    alignas(8) uint32_t cursor_state[34];  // not cleared at creation
    db__cursor_t *cursor_nested;           // an inner iteration's cursor
    alignas(8) uint32_t cursor_state2[9];
};

// A new cursor: the owner word, no nested cursor, no callback.  Never null.
db__cursor_t *db__cursor_create(db_handle_t *h, void *owner);
// Closes *cursor (null: nothing): the nested cursor first, then the
// callback, then the block; *cursor becomes null.
void db__cursor_close(db_handle_t *h, db__cursor_t **cursor);

// The first state part as an iterator's own typed state.
template <class T>
T *db__cursor_state(db__cursor_t *c) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= sizeof c->cursor_state &&
                  alignof(T) <= 8);
    return reinterpret_cast<T *>(c->cursor_state);
}

// A record-layer cursor an operation iterates with itself, closed with its
// holder (also when the call unwinds).
struct db__cursor_holder {
    db_handle_t *h;
    db__cursor_t *c = nullptr;
    explicit db__cursor_holder(db_handle_t *handle) : h(handle) {}
    db__cursor_holder(const db__cursor_holder &) = delete;
    db__cursor_holder &operator=(const db__cursor_holder &) = delete;
    ~db__cursor_holder() { db__cursor_close(h, &c); }
};
