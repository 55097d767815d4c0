// The event step of one VOB: every walked object's events read, decided,
// counted and (the chosen ones) deleted in transactions of the run's size;
// then the statistics by meta type (and with -long by event kind and
// operation).
//
// Walk: meta types 1 to the VOB's count - 1 that are in the walked set
// (1, 2, 5, 7, 9, 10, 12 to 18, 20, 24, 25, 27 to 44; below feature level 7
// not 35 to 42, from it not 28 and 33), objects 1024 a batch; an element's
// events come with those of its branches and versions (16 a batch, newest
// first).  Only the events whose last flag is set stay in memory while an
// object is read.  A failing object listing (1001) or object ends the step
// at once and the queue is not flushed; a failing event fetch ends only
// that object's events.
//
// Deleter: ids queue up to the capacity, then go in one vob_events_delete.
// A locked VOB (1020) is waited for as the pass waits for locked VOBs; when
// it stays locked it is set aside (or given up at the time limit), its
// queue is dropped and the step ends with 1020.
//
// Classes: Scrubber (one step of a VOB: run, and execute, which records a
// failed step unless the VOB was set aside within the time limit, and
// reopens the log after a failure), EventScrubber; the retrievers wrap a
// listing of the object API as an iteration over its batches.  Each
// retriever closes a cursor it still holds when it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "etc/evtprune/evtp_rules.h"
#include "etc/evtprune/evtprune.h"
#include "lib/vob/handle/ob_frame.h"
#include "lib/vob/api/vob_ob.h"

namespace evtprune {

// One status value: 0 when made.
class Status {
public:
    void set_status(tbs_status_t st) { status_ = st; }
    tbs_status_t status() const { return status_; }
    bool ok() const { return status_ == 0; }

private:
    tbs_status_t status_ = 0;
};

// A batched iteration over one listing of the object API.
template <class Item, class Key>
class VobObjRetriever : public Status {
public:
    VobObjRetriever(vobinfo_t *vobh, int batch) : vobh_(vobh), batch_(batch), items_(static_cast<size_t>(batch)) {}
    virtual ~VobObjRetriever() {
        if (cursor_) vob_ob_cursor_close(vobh_, &cursor_);
    }
    VobObjRetriever(const VobObjRetriever &) = delete;
    VobObjRetriever &operator=(const VobObjRetriever &) = delete;
    // The next item; false at the end, at an item outside the bounds, or
    // after a failing fetch (its status kept).
    bool next(Item *out);

protected:
    virtual Key key_of(const Item &item) const = 0;
    virtual tbs_status_t fetch_next_batch() = 0;
    virtual Key no_key() const = 0;

    vobinfo_t *vobh_;
    ob_cursor_t *cursor_ = nullptr;
    int batch_;
    bool backward_ = false;
    std::vector<Item> items_;
    int count_ = 0;
    Key lower_{}, upper_{};
    bool bounded_ = false;
    bool first_fetch_ = true;

private:
    int pos_ = 0;
    int empty_ = 0;
};

// The dbids of the objects of one meta type.
class ObjDbidRetriever final : public VobObjRetriever<tbs_dbid_t, unsigned int> {
public:
    ObjDbidRetriever(vobinfo_t *vobh, vob_mtype_t mtype, int batch);
    uint64_t total() const { return total_; }

protected:
    unsigned int key_of(const tbs_dbid_t &d) const override { return d; }
    tbs_status_t fetch_next_batch() override;
    unsigned int no_key() const override { return static_cast<unsigned int>(-1); }

private:
    vob_mtype_t mtype_;
    uint64_t total_ = 0;
};

// The events of one object, newest first.
class ObjEventRetriever final : public VobObjRetriever<vob_event_long_info_t, int64_t> {
public:
    ObjEventRetriever(vobinfo_t *vobh, tbs_dbid_t obj, vob_mtype_t mtype, int batch);

protected:
    int64_t key_of(const vob_event_long_info_t &e) const override { return e.time.tv_sec; }
    tbs_status_t fetch_next_batch() override;
    int64_t no_key() const override { return 0; }

private:
    tbs_dbid_t obj_;
    vob_mtype_t mtype_;
};

// One clean-up step of a VOB.
class Scrubber {
public:
    Scrubber(evtprune_vob_ctx_t *ctx, bool enabled, const char *name);
    virtual ~Scrubber() = default;
    virtual tbs_status_t run() = 0;
    virtual tbs_status_t execute();

protected:
    evtprune_vob_ctx_t *ctx_;
    bool enabled_;
    std::string name_;
};

class EventScrubber final : public Scrubber {
public:
    explicit EventScrubber(evtprune_vob_ctx_t *ctx);
    tbs_status_t run() override;
};

template <class Item, class Key>
bool VobObjRetriever<Item, Key>::next(Item *out) {
    while (pos_ >= count_) {
        if (!first_fetch_ && !cursor_) return false;
        first_fetch_ = false;
        count_ = 0;
        pos_ = 0;
        const tbs_status_t st = fetch_next_batch();
        set_status(st);
        if (st) return false;
        if (count_ < 0 || count_ > batch_) count_ = 0;
        // A listing that keeps answering nothing without ending is ended.
        if (count_ == 0 && ++empty_ > 2) {
            set_status(TBS_ST_ERROR);
            return false;
        }
        if (count_ > 0) empty_ = 0;
    }
    const Item &item = items_[static_cast<size_t>(pos_++)];
    if (bounded_) {
        const Key k = key_of(item);
        if ((lower_ != no_key() && k < lower_) || (upper_ != no_key() && k > upper_)) {
            count_ = pos_ = 0;
            return false;
        }
    }
    *out = item;
    return true;
}

}  // namespace evtprune

struct evtprune_event_deleter_t {
    int capacity = 1;
    std::vector<tbs_dbid_t> ids;  // capacity entries
    int count = 0;
    vobinfo_t *vobh = nullptr;
    evtprune_vob_ctx_t *ctx = nullptr;
    int64_t seconds = 0;          // spent deleting
};

tbs_status_t evtprune_scrub_object(vob_mtype_t mtype, evtprune_vob_ctx_t *ctx, tbs_dbid_t dbid,
                                   evtprune_event_deleter_t *deleter);
tbs_status_t evtprune_flush_deletes(evtprune_event_deleter_t *deleter);
void evtprune_count_event(evtprune_vob_ctx_t *ctx, const evtprune_event_t &e);
void evtprune_report(evtprune_vob_ctx_t *ctx);
void evtprune_print_event(evtprune_event_t *e, evtprune_vob_ctx_t *ctx);
// Whether the event step walks the meta type at the feature level.
bool evtprune_walks(vob_mtype_t mtype, int feature_level);
