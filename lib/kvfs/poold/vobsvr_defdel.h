// poold's removal of containers and the deferred deletion of replaced
// source containers.
//
// With deferred deletion on ("poold.conf"), a source container (its local
// path, after the pool maps, begins "s/") that another replaces is kept until a deadline, the
// deferral time after the replacement; one whose replacement is itself
// replaced within the deferral stays, now kept for the newest one, and the
// one in between goes at once.  Removing a container deletes every one
// kept for it, directly or through such a chain.  The periodic run (every
// 300 s) re-reads "poold.conf" when its time changed, deletes what is past
// its deadline and saves the list.
//
// List file "db/delete_list.db": one line per entry, oldest first: the
// time added and the deadline in hexadecimal, the kept pathname and the
// replacing one, with '%', blanks and control bytes written as "%xx".  It
// is written to a temporary file, flushed and renamed, so a reader finds
// the old list or the new one.  Loading skips a line it cannot read (with
// a warning) and reads on, drops one whose kept container is gone, and
// keeps one whose replacing container is gone until its deadline.  Paths
// of the list pass the pathname check of every request.
//
// Pathnames here are the request's with '/' separators.  The clock is
// injected for tests; everything runs in the event loop's thread.
// Traces (facility "vobsvr_defdel"): "<operation> called" at level 3, the
// list's changes and each restored line at level 2, the counts read,
// written and queued at level 3.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>

#include "include/tbs_status.h"

struct ks_xprt_t;

class vobsvr_defdel_t {
public:
    using clock_t_ = int64_t (*)();
    explicit vobsvr_defdel_t(int root, clock_t_ now = nullptr);

    // Reads "poold.conf" (when its time changed) and switches on or off:
    // 0, or 1055 for a file that cannot be read.
    tbs_status_t vobsvr_defdel_init();
    // The removal (replacing null or empty) or the replacement of old; 1072
    // (invalid argument), changing nothing, when replacing is old itself.
    tbs_status_t vobsvr_defdel_replace(const std::string &old, const char *replacing);
    // Deletes one container (a directory as a tree) at once.
    tbs_status_t vobsvr_defdel_remove_now(const std::string &pname);
    // The count and size in kilobytes, then every kept container deleted.
    void vobsvr_defdel_delete_preserved(int *count, uint64_t *kilobytes);
    bool vobsvr_defdel_is_preserving(const std::string &pname) const;
    // Writes the list (empty when off); before the first init nothing.
    tbs_status_t vobsvr_defdel_save();
    // The periodic run without its timer: init, expired entries, save.
    void defdel_periodic();

    bool active() const { return active_; }
    long deferral() const { return deferral_; }
    size_t count() const { return entries_.size(); }

private:
    struct entry {
        std::string preserved, replacing;
        int64_t deadline, added;
        uint64_t size;
    };
    using iter = std::list<entry>::iterator;
    void defdel_add_entry(const std::string &preserved, const std::string &replacing, int64_t added,
                   int64_t deadline);
    void defdel_remove_entry(iter e);
    void defdel_bump_entry(iter e);
    void defdel_load();
    void defdel_process_lists();
    void clear();
    iter find(const std::string &replacing);
    bool exists(const std::string &pname) const;

    int root_;
    clock_t_ now_;
    bool active_ = false, initialised_ = false, warned_missing_ = false;
    long deferral_ = 1800;
    int64_t conf_mtime_ = -1;
    uint64_t total_ = 0;
    std::list<entry> entries_;  // newest first
    std::unordered_map<std::string, iter> by_replacing_;
};

// One line of the list file: false for a line that does not read (four
// words, two hexadecimal times, two escaped pathnames that pass the
// pathname check).
bool vobsvr_defdel_parse_line(const std::string &line, int64_t *added, int64_t *deadline,
                              std::string *preserved, std::string *replacing);
// The escaped and unescaped forms of a list-file pathname.
std::string vobsvr_defdel_escape(const std::string &pname);
bool vobsvr_defdel_unescape(const std::string &text, std::string *pname);

// poold's instance (created by vobsvr_defdel_start) and its procedures.
vobsvr_defdel_t *vobsvr_defdel();
// Creates the instance, runs init and schedules the periodic run.
tbs_status_t vobsvr_defdel_start(int root);
void vobsvr_h_remove_container(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_replace_container(ks_xprt_t *, const void *req, void *reply);
void vobsvr_h_preserving_container(ks_xprt_t *, const void *req, void *reply);
