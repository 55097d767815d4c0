// The registry tests' host: the registry host and backups this host's
// properties name, names that resolve to the second broker, entries put
// into a stand-in registry through its script.  Nothing here needs the test
// framework (benchmarks link it too); the clean-up between tests is
// rgy_forget.h.
#pragma once

#include "lib/hubd/client/rgy_int.h"
#include "tests/hubd/support/broker_proc.h"

#include <string>

// Parameters 0 and 18, and the client forgets the host it read before.
void rgy_use_hosts(const char *host, const char *backup);

// Besides the names of test_names_install: "<anything>.b.test" is
// 127.0.0.2.
void rgy_names_install();

// Time-outs of the registry tests: handles 0.6 s, host information 0.4 s,
// retries 0.1 s.
void rgy_short_times();

// "rgy add DB TEXT" on the broker; the new entry's id, or 0.
unsigned rgy_add(broker_proc &b, int db, const std::string &text);
// How many entries the stand-in holds in db.
size_t rgy_count(broker_proc &b, int db);

// The registry file of `hubd -r` in this process's host root removed: the
// next broker with a registry starts with none (its entries, ids and
// backups are no earlier test's).
void rgy_forget_registry();
