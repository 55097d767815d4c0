// The event loop: timers and descriptor handlers run on the main thread
// until rt_shutdown.  Registrations may change from any thread and from
// inside callbacks.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "lib/ks/pfm.h"  // ks_fd_set

struct imsg_msg_table_t;

// The module's message table ("rt", set 15).
const imsg_msg_table_t *_rt_ks_msg_table_adr();

typedef void (*rt_callback_t)(void *arg);
typedef void (*rt_fd_callback_t)(int fd, void *arg);
typedef void (*rt_fd_set_callback_t)(ks_fd_set *ready, void *arg);

#define RT_EVENT_SCHEDULED 0x7ACE
#define RT_EVENT_DONE 0x8531

// One scheduled timer.
struct rt_event {
    rt_event *next;
    rt_event *prev;
    struct timeval when;  // absolute due time
    rt_callback_t callback;
    void *arg;
    uint16_t state;       // RT_EVENT_SCHEDULED or RT_EVENT_DONE
    uint16_t user_memory; // 1: the caller's memory (rt_sched_int)
};

// Descriptor handler kinds: 0 readable, 1 writable, 2 exception, 3 a second
// readable list served after kind 0, 4 as 1, 5 accepted and never served.
// Set handlers take kinds 0 to 2.
rt_event *rt_sched_abs(rt_callback_t callback, void *arg, const struct timeval *when);
rt_event *rt_sched_rel(rt_callback_t callback, void *arg, const struct timeval *delay);
rt_event *rt_sched(rt_callback_t callback, void *arg, int seconds, int reserved);
rt_event *rt_sched_int(rt_callback_t callback, void *arg, int seconds, int reserved,
                       rt_event *memory, unsigned memory_size);
int rt_unsched(rt_event *event);
rt_event *rt_resched(rt_event *event, int seconds);

int rt_handle_fd(int kind, rt_fd_callback_t callback, int fd, void *arg);
int rt_unhandle_fd(int kind, int fd);
int rt_handle_fd_set(int kind, rt_fd_set_callback_t callback, const ks_fd_set *set, void *arg);
int rt_unhandle_fd_set(int kind, const ks_fd_set *set);
int rt_fd_validate_max_fd(int fd);

void rt_init();
void rt_run();
void rt_poll();
void rt_shutdown();

// Multithreaded RPC dispatch: a count other than 0 switches it on with
// that many workers and starts the pool.  Works once, before the first
// request.  0, or 1 (refused; a message says why).
int rt_set_worker_threads(int count);
// 0 with the worker count (0 when the mode is off) in *count, or 1.
int rt_get_worker_threads(int *count);

// Tests: the clock the loop reads (null restores the real one).
void rt_set_clock(void (*now)(struct timeval *));
// The time by that clock.
void rt_gettime(struct timeval *tv);
