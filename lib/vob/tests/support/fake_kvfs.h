// A scripted file-transfer client for tests (the kvfs_* doubles): handles
// are counted; store and retrieve take their answers from a queue (then
// 0) and, on 0, copy the file between the local path and root/<remote>
// (a stand-in for the server's storage directory); contact, the status
// call and the credentials answer their fields.
#pragma once

#include <deque>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/tests/support/vob_doubles.h"
#include "lib/vob/handle/map_hooks.h"

namespace vob_test {

// The plain fields come before the doubles on purpose: members are built in order and destroyed in
// reverse, so the answers and counters exist for as long as a double can use them.
class fake_kvfs {
public:
    explicit fake_kvfs(std::string root = "") : root(std::move(root)) {}

    std::string root;
    // One queue serves both calls, so a test must queue the answers in the order in which its
    // stores and retrieves will happen, mixed together.
    std::deque<int> answers;  // store and retrieve, in order
    // Unlike the queue, these answers are not used up; each holds until the test changes it.
    int contact = 0, fstat_answer = 0, open_answer = 0, creds_answer = 0;
    // Failed contacts, stores, retrieves and credential calls are counted too, but only successful
    // opens add to opened.
    int opened = 0, freed = 0, stores = 0, retrieves = 0, contacts = 0, creds_set = 0;
    int live() const { return opened - freed; }

private:
    // A file that cannot be opened reads as empty, so copying it makes an empty destination and
    // the call still answers 0.
    static std::string read(const std::string &p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces what was there. The stream is a temporary, so the file is flushed and closed before
    // this returns. Missing directories are not created, so the test must prepare them under root.
    static void write(const std::string &p, const std::string &bytes) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    }
    int next() {
        if (answers.empty()) return 0;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    // Supplies addresses to use as handles; nothing is read or written through them. Handles are
    // distinct for 4096 opens, after which the addresses repeat.
    char cells_[4096] = {};
    using open_sig = tbs_status_t(const char *, const tbs_uuid_t *, const char *, int, int,
                                  kvfs_handle_t **);
    using file_sig = tbs_status_t(kvfs_handle_t *, const char *, const char *, tbs_fstat_db_t *);
    scoped_double<open_sig> open_{"kvfs_get_handle_flags",
                                  [this](const char *, const tbs_uuid_t *, const char *, int, int,
                                         kvfs_handle_t **h) -> tbs_status_t {
                                      // A failed open leaves *h untouched and adds nothing to
                                      // live().
                                      if (open_answer) return open_answer;
                                      *h = reinterpret_cast<kvfs_handle_t *>(&cells_[opened++ % 4096]);
                                      return 0;
                                  }};
    scoped_double<tbs_status_t(kvfs_handle_t **)> free_{"kvfs_free_handle",
                                                        [this](kvfs_handle_t **h) {
                                                            // A null handle is not counted. *h keeps its value,
                                                            // so freeing the same variable twice counts twice
                                                            // and lowers live() again.
                                                            if (*h) ++freed;
                                                            return 0;
                                                        }};
    scoped_double<tbs_status_t(kvfs_handle_t *, int)> contact_{
        "kvfs_contact", [this](kvfs_handle_t *, int) {
            ++contacts;
            return contact;
        }};
    scoped_double<file_sig> store_{"kvfs_store_file",
                                   [this](kvfs_handle_t *, const char *local, const char *remote,
                                          tbs_fstat_db_t *) -> tbs_status_t {
                                       ++stores;
                                       int a = next();
                                       // A nonzero answer copies nothing, so the old remote file,
                                       // if there is one, survives. The tbs_fstat_db_t argument is
                                       // left unfilled either way.
                                       if (!a) write(root + "/" + remote, read(local));
                                       return a;
                                   }};
    // The remote path comes first here and the local one second, the reverse of store. Both share
    // file_sig, so the compiler would not notice a swap.
    scoped_double<file_sig> retrieve_{"kvfs_retrieve_file",
                                      [this](kvfs_handle_t *, const char *remote, const char *local,
                                             tbs_fstat_db_t *) -> tbs_status_t {
                                          ++retrieves;
                                          int a = next();
                                          if (!a) write(local, read(root + "/" + remote));
                                          return a;
                                      }};
    // Answers a status only; the record is not filled, even for 0.
    scoped_double<tbs_status_t(kvfs_handle_t *, const char *, int, tbs_fstat_db_t *)> fstat_{
        "kvfs_get_fstat",
        [this](kvfs_handle_t *, const char *, int, tbs_fstat_db_t *) { return fstat_answer; }};
    // Its handles keep no address and have no attributes.
    scoped_double<tbs_status_t(const uint8_t *, const char *, const tbs_uuid_t *, int, kvfs_handle_t **)>
        addr_open_{"kvfs_get_handle_addr",
                   [](const uint8_t *, const char *, const tbs_uuid_t *, int, kvfs_handle_t **) {
                       // Opening by address always fails, so handles come only from
                       // kvfs_get_handle_flags and opened needs no count here.
                       return TBS_ST_NOT_FOUND;
                   }};
    scoped_double<tbs_status_t(kvfs_handle_t *, uint32_t *)> attrs_{
        "kvfs_get_attribute", [](kvfs_handle_t *, uint32_t *a) {
            *a = 0;
            return 0;
        }};
    scoped_double<tbs_status_t(kvfs_handle_t *, uint8_t *)> addr_{
        "kvfs_get_addr", [](kvfs_handle_t *, uint8_t *) { return TBS_ST_NOT_FOUND; }};
    scoped_double<tbs_status_t(kvfs_handle_t *, void *)> creds_{
        "kvfs_handle_set_credentials", [this](kvfs_handle_t *, void *) {
            ++creds_set;
            return creds_answer;
        }};
};

}  // namespace vob_test
