// The host of sidtrek's process tests: one host root with the stand-in
// broker (its registry, and a launcher that starts poold for every storage
// made here), the stand-in lock manager, the test account directory, the
// product group, the prompting tool; and VOBs that vobgen -storage makes
// and the test then fills: element types, elements with versions and
// containers in the pools, derived objects with data containers, owners
// and groups (UNIX forms of two users, NT accounts, SIDs no account has,
// NOBODY), the storage identity.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

#include "include/tbs_types.h"
#include "tests/common/run_cmd.h"

namespace sidtrek_it {

// Starts the broker and the lock manager once per process.
void setup();
const std::string &root();
// The broker's script channel (rgy commands).
std::string broker_cmd(const std::string &line);

// The UNIX form of an account's identity (its id in the system's id space).
std::string unix_user(const char *nt);
std::string unix_group(const char *nt);

struct elem_plan {
    std::string owner, group;  // SID texts
    int mode = 0644;
    bool delta = false;        // one source container for all versions
    int versions = 1;
    std::string version_owner;  // "" : the element's owner
};

struct made_elem {
    elem_plan plan;
    tbs_dbid_t elem = 0, branch = 0;
    std::vector<tbs_dbid_t> versions;
    std::vector<std::string> sources;   // below the storage directory
    std::vector<std::string> cleartexts;
};

struct vob_plan {
    int level = 7;
    int vobgen_elements = 3;
    std::string owner, group;           // the storage identity
    std::vector<std::string> groups;    // its supplementary groups
    std::vector<elem_plan> elems;
    std::vector<std::pair<std::string, std::string>> dos;  // owner, group
    // Label types owned as given (owner, group): objects of another kind.
    std::vector<std::pair<std::string, std::string>> other_owners;
    bool preserving_replica = false;    // replicated, preserving identities
    // The tag's pool maps put the source pool s/sdft in a directory outside
    // the storage directory, where its containers are then made.
    bool map_source_pool = false;
};

struct vob {
    std::string name, dir, tag;
    vob_plan plan;
    std::vector<made_elem> elems;
    std::vector<tbs_dbid_t> dos;
    std::vector<std::string> do_files;
    std::vector<tbs_dbid_t> others;
    tbs_dbid_t pools[4] = {};  // by kind
    std::string mapped_root;   // the source pool's mapped root ("" none)
    // Where a storage-relative container pathname lives.
    std::string file(const std::string &rel) const;
};

// Makes the VOB (a test failure when a step fails).
vob make_vob(const std::string &name, const vob_plan &plan);

// sidtrek with the arguments, in the host root.
orvo_test::program_result sidtrek(const std::vector<std::string> &args,
                                  const std::vector<std::string> &env = {});
// The canonical text of the VOB database's dump (dbspill, dumpdis --canon).
std::string canon(const vob &v);
// Every file and directory of the storage (not below db/), a line each:
// "path uid gid mode".
std::string stat_list(const std::string &dir);
// The storage identity: "owner group [groups...]" as SID texts.
std::string identity(const vob &v);
// The whole text of a file ("" when missing).
std::string read_file(const std::string &path);
// The lines of text.
std::vector<std::string> lines_of(const std::string &text);

// A file's Linux owner, group and mode (lstat).
struct file_stat {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool link = false;
};
file_stat stat_of(const std::string &path);
// A storage file's owner, group and mode are as given (a container of a
// mapped pool where the map places it).
void expect_file(const vob &v, const std::string &rel, uid_t uid, gid_t gid, mode_t mode);

// The stored owner and group of an object, set behind sidtrek's back.
void set_owner(const vob &v, tbs_dbid_t obj, const std::string &owner, const std::string &group);

}  // namespace sidtrek_it
