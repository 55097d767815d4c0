// The engine's client of the lock manager: rendezvous, login, the open of
// database files, the senders of every message and the close.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_task.h"

int32_t lmc_login(const std::string &lockmgr, const std::string &user_id, int32_t *slot);
int32_t lmc_start_shared();
int32_t lmc_send_file_list(int db);
int32_t lmc_roll_forward_at_open();

// Senders; each returns 0 without sending when no lock manager is in use.
int32_t lmc_send_message(int32_t slot, int size, uint8_t *msg);
int32_t lmc_await_reply(uint8_t *buf, int size, int *len);
int32_t lmc_tell_open(int32_t slot, uint8_t *msg, int size, uint8_t *reply, int reply_size);
int32_t lmc_tell_lock(int32_t slot, uint8_t *msg, int size, uint8_t *reply, int reply_size);
int32_t lmc_tell_files(int32_t slot, uint8_t *msg, int size);
int32_t lmc_tell_free(int32_t slot, uint8_t *msg, int size);
int32_t lmc_tell_commit_log(int32_t slot, const char *log_name);
int32_t lmc_tell_committed(int32_t slot);
// The commit's end, held to go out in one send with the next message (the
// lock release that ends the transaction); lmc_send_held sends what is
// still held.  A failed send of held messages sets held_failed.
void lmc_tell_committed_with_next(int32_t slot);
int32_t lmc_send_held();
int32_t lmc_tell_timeout(int32_t slot, int seconds);
int32_t lmc_tell_recovered(int32_t slot);
int32_t lmc_tell_recovery_failed(int32_t slot);
int32_t lmc_tell_checkpoint(int32_t slot);

int32_t d_set_trans_timeout(int seconds, dbe_task **task);
// *lost 1 when the task has a database open in a lock-manager mode and its
// connection broke (a send or receive failed, or a reply came out of step):
// the engine does not reconnect, and every later message fails at once
// (-917) until the task's databases are closed.  Else 0.
int32_t d_lockmgr_lost(int32_t *lost, dbe_task **task);
int32_t d_send_checkpoint(dbe_task **task);

// Sends (one or more messages each) and replies awaited by this process
// since it started: what a caller's summary counts.
struct lmc_traffic_t {
    int64_t sends = 0, replies = 0;
};
lmc_traffic_t lmc_traffic();

// The lock reply buffer shared by the tasks of the process.
uint8_t *lmc_reply_buffer();
int lmc_reply_room();

// Replays a log named by the lock manager (entering it in the activity file
// first when missing); the process ends when that fails.  The name must lie
// inside the database's directories.  Another database's log
// (taf_log_is_foreign) is left as it is: TAF_LEFT_FOR_ITS_DATABASE.
inline constexpr int32_t TAF_LEFT_FOR_ITS_DATABASE = 1;
int32_t taf_recover_named(const char *name);
// Acts on a -5 reply naming a log: replays it and sends LM_RECOVERED, or
// leaves another database's log (adding it to left) and sends
// LM_RECOVERY_FAILED.  A name already in left fails -915; failures are
// reported at site.
int32_t lmc_answer_recover(const std::string &name, std::vector<std::string> &left, int site);
// True when a log or database file name lies inside a directory of the
// open databases, the log directory or the activity file's directory.
bool lmc_name_inside_databases(const std::string &normalised);
// The same without the activity file's directory, which other databases
// may share.
bool lmc_name_with_databases(const std::string &normalised);

// Test hooks: the pause between connection attempts and the login wait.
void lmc_set_timing(int connect_pause_ms, int login_wait_s);
