// objectd's tables of VOB handles and cursors (see vobrpc_handles.h).
#include "lib/vob/api/vobrpc_handles.h"

#include <cassert>
#include <mutex>
#include <vector>

#include "lib/ks/xdr.h"
#include "lib/vob/api/vob_ob.h"

// Turns the numbers that clients send into VOB handles and cursors, and pointers back into numbers
// for the replies. Decoding a handle fills vobrpc_current, from which the cursor encoding takes
// the handle to record beside a cursor. Decoding a cursor leaves its number in thread_cursor for
// the reply of the same call, so vobrpc_current_reset has to run before each request. At shutdown
// the open cursors are closed first, then the handles they depend on.
vobrpc_call_vobh_t vobrpc_current = {nullptr, 0};

namespace {

struct known_vobh {
    vobinfo_t *vobh;
    // Entries are marked rather than erased, because a number is an index and erasing would shift
    // the numbers that clients already hold.
    bool destroyed;
};
std::vector<known_vobh> known_vobhs;

// Room grows to the larger of twice the room and count + 1, from 4.
template <class V> void grow_for_one(V &v) {
    if (v.size() < v.capacity()) return;
    // Gives 4, 8, 16 and so on, so the push_back that follows does not reallocate.
    size_t room = v.capacity() < 4 ? 4 : v.capacity() * 2;
    v.reserve(room > v.size() + 1 ? room : v.size() + 1);
}

std::mutex cursor_mutex;
// A cursor and the handle of the call that made or last moved it.
struct known_cursor {
    ob_cursor_t *cursor;
    vobinfo_t *vobh;
};
std::vector<known_cursor> known_cursors;  // slot 0 unused once made
thread_local uint32_t thread_cursor = 0;

void cursors_make() {
    // Runs at each cursor coding, so a table emptied by a reset or the shutdown gets its unused
    // slot 0 back before a number is handed out.
    if (!known_cursors.empty()) return;
    known_cursors.reserve(4);
    known_cursors.push_back({nullptr, nullptr});
}

}  // namespace

void vobrpc_current_reset() {
    vobrpc_current = {nullptr, 0};
    thread_cursor = 0;
}

int xdr_vobrpc_vobh(ks_xdr_t *x, vobinfo_t **cell) {
    switch (x->op) {
    case XDR_DECODE: {
        uint32_t n = 0;
        int mode = 0;
        if (!xdr_u_int32_t(x, &n) || !xdr_int(x, &mode)) return 0;
        if (n >= known_vobhs.size() || known_vobhs[n].destroyed) return 0;
        *cell = known_vobhs[n].vobh;
        vobrpc_current = {*cell, mode};
        return 1;
    }
    case XDR_ENCODE: {
        uint32_t n = VOBRPC_NO_VOBH;
        if (*cell) {
            // Destroyed entries do not match, even at the same address. If entry 0 was destroyed
            // and a new handle is allocated at its address, that handle becomes number 1 and
            // number 0 stays dead.
            n = 0;
            while (n < known_vobhs.size() &&
                   (known_vobhs[n].vobh != *cell || known_vobhs[n].destroyed))
                ++n;
            if (n == known_vobhs.size()) {
                // Keeps each index below the value for none, so that value cannot name an entry.
                if (n >= VOBRPC_NO_VOBH) return 0;
                grow_for_one(known_vobhs);
                known_vobhs.push_back({*cell, false});
            }
        }
        return xdr_u_int32_t(x, &n);
    }
    // Freeing a record releases nothing here, because the handle belongs to the table.
    default:
        return 1;
    }
}

int xdr_vobrpc_cursor(ks_xdr_t *x, ob_cursor_t **cell) {
    std::lock_guard<std::mutex> hold(cursor_mutex);
    cursors_make();
    switch (x->op) {
    case XDR_DECODE: {
        uint32_t n = 0;
        if (!xdr_u_int32_t(x, &n)) return 0;
        thread_cursor = n;
        if (n == 0) {
            *cell = nullptr;
            return 1;
        }
        if (n >= known_cursors.size() || !known_cursors[n].cursor) {
            // Otherwise the next encoding on this thread would write to the slot whose number was
            // just refused.
            thread_cursor = 0;
            return 0;
        }
        *cell = known_cursors[n].cursor;
        return 1;
    }
    case XDR_ENCODE: {
        uint32_t n = thread_cursor;
        // Used once: a second cursor in the same reply counts as new.
        thread_cursor = 0;
        if (n != 0) {
            if (n >= known_cursors.size()) return 0;
            // With request number 3 and a null cell, slot 3 is emptied and 0 is sent; the next new
            // cursor takes slot 3 if 1 and 2 are in use.
            known_cursors[n] = {*cell, *cell ? vobrpc_current.vobh : nullptr};
            if (!*cell) n = 0;
        } else if (*cell) {
            n = 1;
            while (n < known_cursors.size() && known_cursors[n].cursor) ++n;
            if (n == known_cursors.size()) {
                grow_for_one(known_cursors);
                known_cursors.push_back({*cell, vobrpc_current.vobh});
            } else {
                known_cursors[n] = {*cell, vobrpc_current.vobh};
            }
        }
        return xdr_u_int32_t(x, &n);
    }
    default:
        return 1;
    }
}

uint32_t vobrpc_known_vobh_count() { return uint32_t(known_vobhs.size()); }

void vobrpc_vobh_destroyed(const vobinfo_t *vobh) {
    for (known_vobh &k : known_vobhs)
        if (k.vobh == vobh) k.destroyed = true;
}

void vobrpc_destroy_known_vobhs(void (*destroy)(vobinfo_t *),
                                void (*close)(vobinfo_t *, ob_cursor_t **)) {
    // Cursors the clients left open hold their handles.
    std::vector<known_cursor> open;
    {
        // The open cursors are copied out so that the mutex is not held while they are being
        // closed.
        std::lock_guard<std::mutex> hold(cursor_mutex);
        for (size_t i = 1; i < known_cursors.size(); ++i)
            if (known_cursors[i].cursor) open.push_back(known_cursors[i]);
        known_cursors.clear();
    }
    for (known_cursor &k : open) {
        if (!k.vobh) continue;
        if (close)
            close(k.vobh, &k.cursor);
        else
            vob_ob_cursor_close(k.vobh, &k.cursor);
    }
    // The test comes before the decrement, so entry 0 is still visited and an empty table ends the
    // loop at once.
    for (size_t i = known_vobhs.size(); i-- > 0;) {
        assert(known_vobhs[i].vobh != nullptr && "known_vobhs[i] != NULL");
        if (known_vobhs[i].destroyed) continue;
        known_vobhs[i].destroyed = true;
        vobinfo_t *h = known_vobhs[i].vobh;
        if (destroy)
            destroy(h);
        else
            vob_ob_destroy_handle(&h);
    }
    known_vobhs.clear();
    // The current handle would otherwise point at an object that was just destroyed.
    if (vobrpc_current.vobh) vobrpc_current_reset();
}

uint32_t vobrpc_cursors_in_use() {
    std::lock_guard<std::mutex> hold(cursor_mutex);
    uint32_t used = 0;
    for (size_t i = 1; i < known_cursors.size(); ++i) used += known_cursors[i].cursor != nullptr;
    return used;
}

void vobrpc_cursors_reset() {
    std::lock_guard<std::mutex> hold(cursor_mutex);
    known_cursors.clear();
    thread_cursor = 0;
}
