// objectd's tables of VOB handles and cursors, and their XDR routines.
//
// A VOB handle crosses the object protocol as its index in known_vobhs; a
// cursor as its number in the cursor table.  Both tables live until objectd
// exits.
// - known_vobhs: entries are only appended (room 4, growing to the larger of
//   twice the room and count + 1).  A handle destroyed by procedure 20 is
//   marked: its number no longer decodes and the shutdown skips it.
// - Request form of a handle: u_int number, then int operation-group mode;
//   a number at or above the count (0x7fffffff is "none") fails the decode.
//   Reply form: the number only; a handle not yet known is appended, none
//   is written as 0x7fffffff.  A decode sets the current call's handle and
//   mode (read by the stub hooks).
// - Cursor table: slot 0 is never used, so number 0 means no cursor.  One
//   process-wide mutex guards it.  Decoding a number keeps it in the
//   thread's cursor cell; the encoding of the same call's reply stores the
//   cursor cell's value back in that slot (a replaced cursor keeps its
//   number), empties it when the cursor ended (number 0), or, when the
//   request carried no cursor, puts a new cursor in the first empty slot
//   from 1 up.  An emptied slot is reused.
// - Cursor objects belong to the operation that made them; the tables never
//   free one.
#pragma once

#include <cstdint>

struct ks_xdr_t;
struct ob_cursor_t;
struct vobinfo_t;

inline constexpr uint32_t VOBRPC_NO_VOBH = 0x7fffffff;

// The current call's values, set when a request's VOB handle decodes.
struct vobrpc_call_vobh_t {
    vobinfo_t *vobh;  // null: the request decoded no handle
    int mode;         // operation-group mode
};
extern vobrpc_call_vobh_t vobrpc_current;
// Clears the current call's handle, mode and the thread's cursor number
// (each call starts so: a request that failed to decode after its cursor
// leaves no number for the next reply).
void vobrpc_current_reset();

int xdr_vobrpc_vobh(ks_xdr_t *x, vobinfo_t **cell);
int xdr_vobrpc_cursor(ks_xdr_t *x, ob_cursor_t **cell);

// Number of entries of known_vobhs (destroyed ones included).
uint32_t vobrpc_known_vobh_count();
// Marks every entry holding vobh as destroyed.
void vobrpc_vobh_destroyed(const vobinfo_t *vobh);
// Shutdown: closes the cursors clients left open, each with the handle of
// the call that last sent it (close; vob_ob_cursor_close when null), then
// destroys every live handle from the last index down to 0 (destroy;
// vob_ob_destroy_handle when null) and empties both tables.
void vobrpc_destroy_known_vobhs(void (*destroy)(vobinfo_t *) = nullptr,
                                void (*close)(vobinfo_t *, ob_cursor_t **) = nullptr);

// Number of cursor slots in use.
uint32_t vobrpc_cursors_in_use();
// Empties the cursor table and the thread's cursor cell (tests).
void vobrpc_cursors_reset();
