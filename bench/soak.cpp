// soak: the servers of several hosts held under load, kills and faults.
//
//   soak [-n CLIENTS] [-t SECONDS] [-k KILLS] [--vobs V] [--hosts H]
//        [--faults F[,F...]] [--disk-mb MB] [-s SEED] [-w WORKDIR] [--keep]
//       defaults 32 clients, 600 s, no kills, 4 VOBs on 2 hosts, no
//       faults; WORKDIR a new directory in $TMPDIR, removed at the end
//       unless --keep or a check failed.
//
// Needs root (exit 77 for another user, 1 under CI=true): every host but
// the first runs its processes in a UTS and mount name space of its own.
// H host roots on one machine, each with its lock manager and its broker
// (hubd -r), host h on 127.0.0.(h+1), all on one port (a client process
// looks the broker's port up once); V VOBs made by vobgen -storage, VOB v
// on host v mod H; objectd, poold and xferd of every VOB are started by
// the brokers at their first find (hubd/servers.conf).
// Client i is a process of its own (this program again, --client) working
// on VOB i mod V until the time runs out, a mix chosen at random each turn:
//   read    (objectd) the branch's element, the element's main branch, the
//           generation number;
//   walk    (objectd) the branch's versions paged 5 at a time by cursor;
//   write   (objectd) the client's own derived object's reference count
//           moved by 2 in one update transaction (two steps);
//   pool    (poold) a temporary container made, filled by the client (its
//           own write, checked: a short one is the client's failure, row
//           "client", and the container is removed), made permanent; an
//           older one removed;
//   xfer    (xferd) a container fetched into a file of the client's host
//           root and compared, its status asked.
// A call that fails in transport (its server died) is retried as the
// clients of these servers do: the handle is dropped, a new one is found
// through the broker (which starts the server again) in at most 12
// attempts, and the operation is done again; it is counted "retried", and
// "failed" only when the retry fails too.  A write whose call got no reply
// is "unacknowledged": it may or may not have been done, never half.
//
// With -k K, objectd and poold of the first VOB are killed (SIGKILL) K times
// each at random points of the run.  With --faults, each fault named is
// made once, in the order given, on the last host, the first at 10 % of
// the run (at least 15 s in), each next 20 s after the one before ends:
//   lockmgr  its lock manager killed (SIGKILL) and started again 1 s later
//            with the same command line;
//   broker   its broker the same way (its servers end with their
//            lifelines and are started again at the next find);
//   xferd    the xferd of one of its VOBs killed while it sends a file;
//   disk     its host root, a tmpfs of --disk-mb MB (64) mounted for the
//            run, filled (and kept full) for 20 s, then freed.
// A fault's window lasts from its start until the process killed serves
// again (the lock manager or the broker listens) or the space is freed.
// A failed call that overlaps a window is an error of the outage, counted
// apart ("errors"); any other failed call fails the run.
// Afterwards (servers stopped): each derived object's count is its start
// plus 2 a write acknowledged, plus 0 or 2 an unacknowledged one (an odd
// difference: a half-done transaction); every permanent container a client
// was told of held its whole data until the client removed it; no
// container the soak made is left in any pool; dbinspect -a -k finds 0
// errors in every database.
//
// Client processes of a host run in its name space and reach its servers
// as local clients.  A busy xferd (1033) is asked again after a pause.
// Printed: per server kind and N, calls, failed, errors, retried, p50 and
// p99 (us, the upper edges of buckets 10 a decade), objectd's row with its
// reads, which have a row of their own too; each server process's VmRSS
// (kB) and open descriptors at start (10 % of the run), middle and end
// (95 %), each the median of 25 looks over 2 % of the run (at most 5 s),
// so that connections and files held for a moment count neither way; a
// database session's descriptors (its files, which a server's idle close
// shuts 60 s after its last transaction) apart, "+db", compared only when
// the session is open at both.
// The middle is taken once the caches' lifetime (the duplicate-
// request cache's 120 s) has passed since the start and since the last
// fault; a run too short for that has no middle and its RSS is not judged.
// Exit 1 when a call failed outside the faults' windows, a check failed, a
// log of the run holds a sanitizer report, an assertion, a panic or an
// internal-error report, a server retried a call though none was killed
// and no fault was made, or a server's end RSS or descriptors exceed its
// middle's by more than 10 % (a server started again in between is not
// compared).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/kvfs/client/kvfs_clnt.h"
#include "include/tbs_uuid.h"
#include "lib/hubd/client/hubd.h"
#include "lib/ks/clnt.h"
#include "lib/ks/imsg.h"
#include "lib/ks/server_id_nt.h"
#include "lib/ks/sysutl.h"
#include "lib/ks/xdr.h"
#include "lib/ks/xdr_rt.h"
#include "lib/tbs/tbs_xdr.h"
#include "lib/vob/clients/vobsvr_clnt.h"
#include "tests/common/xdr_io.h"

extern char **environ;

namespace {

using orvo_test::first_word, orvo_test::io, orvo_test::xdr_io, orvo_test::xdr_opt_word,
    orvo_test::xdr_text, orvo_test::xdr_words;

namespace fs = std::filesystem;

constexpr int kAttempts = 12, kMaxHosts = 8;
constexpr const char *UNSHARE = "/usr/bin/unshare";
constexpr uint32_t kObjProg = 390518, kObjVers = 2;
constexpr const char *kSoakDir = "s/sdft/soak";
constexpr const char *kFetched = "s/sdft/soak/x.c";
constexpr int kFetchedSize = 8192, kWalkPage = 5;
// The duplicate-request cache's lifetime, and a margin.
constexpr double kCacheLife = 120 + 10;
// A fault's timing: the first at 10 % of the run (not before 15 s), each
// next this long after the one before ended; the full disk's length.
constexpr double kFaultFirst = 15, kFaultGap = 20, kDiskFull = 20;

// Host h's address and name (host 0 is this machine).
std::string host_addr(int h) { return "127.0.0." + std::to_string(h + 1); }
std::string host_name(int h) { return std::string("orvosoak") + char('a' + h); }

double now_s() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void pause_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// ---- latencies: buckets of 10 a decade from 1 us ----
constexpr int kBuckets = 100;
struct hist {
    std::array<uint64_t, kBuckets> b{};
    void add(double us) {
        int i = us <= 1 ? 0 : int(std::log10(us) * 10);
        b[size_t(std::clamp(i, 0, kBuckets - 1))]++;
    }
    uint64_t total() const {
        uint64_t n = 0;
        for (uint64_t v : b) n += v;
        return n;
    }
    // The upper edge of the bucket holding quantile q.
    double at(double q) const {
        const uint64_t n = total();
        if (!n) return 0;
        uint64_t seen = 0;
        for (int i = 0; i < kBuckets; ++i) {
            seen += b[size_t(i)];
            if (double(seen) >= q * double(n)) return std::pow(10.0, double(i + 1) / 10);
        }
        return std::pow(10.0, 10.0);
    }
};

// What one server kind saw of one client.
struct tally {
    uint64_t calls = 0, failed = 0, retried = 0, errors = 0;
    hist lat;
};

// "client" counts the clients' own writes into the containers they fill.
constexpr const char *kKinds[] = {"objectd", "poold", "xferd", "read", "client"};
enum kind { K_OBJ, K_POOL, K_XFER, K_READ, K_OWN, K_COUNT };

// ---- the client ----

struct client_args {
    int index = 0;
    std::string host, dir, oid, out, fetched;
    uint32_t branch = 0;
    double seconds = 0;
    unsigned seed = 0;
};

// Writes all of data into the existing file path: false, with errno, when
// the file took less.
bool write_whole(const std::string &path, const std::string &data) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    const int err = done == data.size() ? 0 : errno ? errno : EIO;
    if (close(fd) != 0 && !err) return false;
    errno = err;
    return err == 0;
}

class soak_client {
public:
    explicit soak_client(const client_args &a) : a_(a), rng_(a.seed) {
        tbs_str_to_uuid(first_word(a.dir + "/replica_uuid").c_str(), &replica_);
        tbs_str_to_oid(a.oid.c_str(), &dobj_);
        hostname_ = first_word(a.dir + "/.hostname");
        server_get_ids(a.dir.c_str(), &ids_);
    }
    int run();

private:
    // ---- objectd ----
    const char *host() const { return a_.host.empty() ? nullptr : a_.host.c_str(); }
    bool obj_connect() {
        for (int i = 0; i < kAttempts; ++i) {
            hubd_rpc_trait_t trait{kObjProg, kObjVers, HUBD_PROTOCOL_TCP};
            hubd_server_conn_t conn{};
            conn.use_tcp = 1;
            if (hubd_connect_to_server(host(), &trait, &conn, &replica_, a_.dir.c_str(), "objectd") == 0 &&
                conn.client) {
                obj_ = conn.client;
                uint32_t st = 1, kind = 0;
                if (obj_call(1, [](ks_xdr_t *x) { return xdr_words(x, {0, 7}); },
                             [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &kind); }) == 0 &&
                    st == 0 &&
                    obj_call(58,
                             [&](ks_xdr_t *x) {
                                 return xdr_words(x, {0, 1}) && xdr_tbs_uuid_t(x, &replica_) && xdr_words(x, {0}) &&
                                        xdr_text(x, hostname_) && xdr_text(x, a_.dir) && xdr_words(x, {0});
                             },
                             [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &vobh_); }) == 0 &&
                    st == 0)
                    return true;
                obj_drop();
            }
            pause_ms(100);
        }
        return false;
    }
    void obj_drop() {
        if (obj_) ks_clnt_destroy(obj_);
        obj_ = nullptr;
    }
    int obj_call(uint32_t proc, std::function<int(ks_xdr_t *)> put, std::function<int(ks_xdr_t *)> get) {
        io q{std::move(put), nullptr}, r{nullptr, std::move(get)};
        const struct timeval timeout = {30, 0};
        rpcs_[K_OBJ]++;
        return ks_clnt_call(obj_, proc, ks_xdrproc<xdr_io>, &q, ks_xdrproc<xdr_io>, &r, timeout);
    }
    // One exported call with a status reply and an optional word; the RPC
    // status (0 when a reply came).
    int obj_word(uint32_t proc, uint32_t arg, uint32_t *st, uint32_t *word) {
        return obj_call(
            proc, [&](ks_xdr_t *x) { return xdr_words(x, {0, vobh_, 0, arg}); },
            [&](ks_xdr_t *x) { return xdr_u_int32_t(x, st) && xdr_opt_word(x, word); });
    }
    int obj_plain(uint32_t proc, uint32_t *st, uint32_t *word) {
        return obj_call(
            proc, [&](ks_xdr_t *x) { return xdr_words(x, {0, vobh_, 0}); },
            [&](ks_xdr_t *x) { return xdr_u_int32_t(x, st) && xdr_opt_word(x, word); });
    }
    // An objectd operation: body gives the RPC status of its calls (0: all
    // replied) and the first bad status of a reply in *bad (0: none).
    void obj_op(int k, const std::function<int(uint32_t *)> &body, bool write);

    // ---- poold ----
    bool pool_connect() {
        const char *h = a_.host.empty() ? sysutl_myhostname() : a_.host.c_str();
        return vobsvr_get_handle(h, a_.dir.c_str(), &replica_, 1, &pool_) == 0;
    }
    void pool_drop() { vobsvr_free_handle(&pool_); }
    void pool_cycle();
    bool pool_remove_oldest(bool all);

    // ---- xferd ----
    void xfer_op();

    // One operation of kind k that began at began (its first attempt), its
    // last attempt at t0; a failure is kept with its times and why.  A read
    // is an objectd operation too.
    void count(int k, double began, double t0, bool ok, const std::string &why = "") {
        const double t1 = now_s();
        for (int j : {k, k == K_READ ? int(K_OBJ) : -1}) {
            if (j < 0) continue;
            tallies_[j].calls++;
            tallies_[j].lat.add((t1 - t0) * 1e6);
            if (!ok) tallies_[j].failed++;
        }
        if (!ok) fails_.push_back({k, began, t1, why});
    }
    void retried(int k) {
        tallies_[k].retried++;
        if (k == K_READ) tallies_[K_OBJ].retried++;
    }
    void note(const std::string &n) {
        if (notes_.size() < 50) notes_.push_back(n);
    }
    std::string local(const std::string &rel) const { return a_.dir + "/" + rel; }

    struct failure {
        int kind;
        double from, to;
        std::string why;
    };

    client_args a_;
    std::mt19937 rng_;
    tbs_uuid_t replica_{};
    tbs_oid_t dobj_{};
    std::string hostname_;
    credutl_sid_credentials_t ids_{};
    ks_clnt_t *obj_ = nullptr;
    uint32_t vobh_ = 0;
    vobsvr_handle_t *pool_ = nullptr;
    kvfs_handle_t *xfer_ = nullptr;
    tally tallies_[K_COUNT];
    uint64_t rpcs_[K_COUNT] = {};  // the calls each server kind was sent
    uint64_t acked_ = 0, unacked_ = 0, seq_ = 0, half_ = 0, lost_ = 0;
    std::vector<std::pair<std::string, size_t>> live_;  // permanent containers made, with their sizes
    std::vector<failure> fails_;
    std::vector<std::string> notes_;  // what a check found, beside the failed calls
};

void soak_client::obj_op(int k, const std::function<int(uint32_t *)> &body, bool write) {
    const double began = now_s();
    for (int attempt = 0;; ++attempt) {
        const double t0 = now_s();
        if (!obj_ && !obj_connect()) {
            count(k, began, t0, false, "objectd: no connection in " + std::to_string(kAttempts) + " attempts");
            return;
        }
        uint32_t bad = 0;
        const int rpc = body(&bad);
        if (rpc == 0) {
            count(k, began, t0, bad == 0, "objectd: a reply with status " + std::to_string(bad));
            if (write && bad == 0) acked_++;
            return;
        }
        // The server went away under the call: a new connection, the
        // operation again.
        retried(k);
        if (write) unacked_++;
        obj_drop();
        if (attempt + 1 >= kAttempts) {
            count(k, began, t0, false, "objectd: RPC error " + std::to_string(rpc) + " on every attempt");
            return;
        }
    }
}

// A temporary container made, filled, made permanent; half the time (or
// past 4 kept) the oldest one removed.  A transport failure: the handle
// dropped, the call's container looked at (a permanent one must be whole)
// and removed through a new handle, the cycle begun again.  The client's
// own write that falls short (a full disk) is its failure: the temporary
// container is removed and the cycle ends.
void soak_client::pool_cycle() {
    const double began = now_s();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const double t0 = now_s();
        if (!pool_ && !pool_connect()) {
            pause_ms(100);
            continue;
        }
        const std::string base = std::string(kSoakDir) + "/c" + std::to_string(a_.index) + "_" +
                                 std::to_string(seq_++);
        const std::string tmp = base + ".tmp";
        const size_t size = 256 + (seq_ * 97) % 4096;
        char buf[1024] = "";
        rpcs_[K_POOL]++;
        tbs_status_t st = vobsvr_create_container(pool_, tmp.c_str(), 0, &ids_, 1, 0600, sizeof buf, buf);
        if (st == 0) {
            const double w0 = now_s();
            if (!write_whole(local(tmp), std::string(size, char('a' + seq_ % 26)))) {
                count(K_OWN, w0, w0, false, "client: writing " + tmp + ": " + std::strerror(errno));
                count(K_POOL, began, t0, true);
                live_.push_back({tmp, size_t(-1)});
                pool_remove_oldest(true);
                return;
            }
            count(K_OWN, w0, w0, true);
            const vob_eacl_obj_mappable_t none = vob_eacl_obj_mappable_t_NULL;
            uint64_t got = 0;
            tbs_timeval_t when{};
            rpcs_[K_POOL]++;
            st = vobsvr_make_container_permanent(pool_, tmp.c_str(), base.c_str(), 0, 0, sizeof buf, 0, &ids_,
                                                 0444, &none, buf, &got, &when);
            if (st == 0 && got != size) {
                half_++;
                note("poold: " + base + " made permanent with " + std::to_string(got) + " of " +
                     std::to_string(size) + " bytes");
            }
        }
        if (st == 0) {
            count(K_POOL, began, t0, true);
            live_.push_back({base, size});
            if (live_.size() > 4 || rng_() % 2) pool_remove_oldest(false);
            return;
        }
        // Refused, or its server died: what the call left is whole or
        // absent; both go.
        const bool refused = vobsvr_geterror(pool_) == 0;
        if (refused) {
            count(K_POOL, began, t0, false, "poold: status " + std::to_string(st) + " for " + base);
        } else {
            retried(K_POOL);
            pool_drop();
        }
        struct stat sb {};
        if (stat(local(base).c_str(), &sb) == 0 && size_t(sb.st_size) != size) {
            half_++;
            note("poold: " + base + " half made (" + std::to_string(sb.st_size) + " bytes)");
        }
        live_.push_back({base, size_t(-1)});
        live_.push_back({tmp, size_t(-1)});
        pool_remove_oldest(true);
        pool_remove_oldest(true);
        if (refused) return;
    }
    count(K_POOL, began, now_s(), false, "poold: no cycle in " + std::to_string(kAttempts) + " attempts");
}

// Removes live_'s oldest entry (newest: its newest one) through poold,
// retrying on a new handle; an entry of known size must be whole until
// then.  False when nothing was left to remove.
bool soak_client::pool_remove_oldest(bool newest) {
    if (live_.empty()) return false;
    auto it = newest ? live_.end() - 1 : live_.begin();
    const auto [name, size] = *it;
    live_.erase(it);
    struct stat sb {};
    const bool there = stat(local(name).c_str(), &sb) == 0;
    if (size != size_t(-1) && (!there || size_t(sb.st_size) != size)) {
        lost_++;
        note("poold: acknowledged " + name + " is " +
             (there ? std::to_string(sb.st_size) + " bytes" : std::string("gone")));
    }
    if (!there) return true;
    const double began = now_s();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const double t0 = now_s();
        if (!pool_ && !pool_connect()) {
            pause_ms(100);
            continue;
        }
        rpcs_[K_POOL]++;
        const tbs_status_t st = vobsvr_remove_container(pool_, name.c_str());
        if (st == 0 || vobsvr_geterror(pool_) == 0) {
            // A retried removal may find the container gone already.
            const bool ok = st == 0 || (attempt > 0 && stat(local(name).c_str(), &sb) != 0);
            count(K_POOL, began, t0, ok, "poold: removing " + name + ": status " + std::to_string(st));
            // One refused in an outage is removed later.
            if (!ok && stat(local(name).c_str(), &sb) == 0) live_.insert(live_.begin(), {name, size_t(-1)});
            return true;
        }
        retried(K_POOL);
        pool_drop();
    }
    count(K_POOL, began, now_s(), false, "poold: " + name + " not removed in " + std::to_string(kAttempts) +
                                             " attempts");
    live_.insert(live_.begin(), {name, size_t(-1)});
    return true;
}

void soak_client::xfer_op() {
    const std::string &into = a_.fetched;
    // A busy server (1033) is asked again after a pause, as the object
    // library's transfers do; a dead one (1004: no reply, or the stream
    // broke off) on a new handle.
    constexpr tbs_status_t kBusy = 1033, kNoReply = 1004;
    const double began = now_s();
    for (int attempt = 0, busy = 0; attempt < kAttempts && busy < 22;) {
        const double t0 = now_s();
        if (!xfer_) {
            const tbs_status_t st = kvfs_clnt_open(host(), &replica_, a_.dir.c_str(), 0, &xfer_);
            if (st != 0) {
                kvfs_clnt_free(&xfer_);
                st == kBusy ? ++busy : ++attempt;
                pause_ms(100 + int(rng_() % 400));
                continue;
            }
        }
        tbs_fstat_db_t rec{};
        rpcs_[K_XFER] += 2;
        tbs_status_t st = kvfs_clnt_retrieve(xfer_, kFetched, into.c_str(), &rec);
        struct stat sb {};
        bool good = st == 0 && stat(into.c_str(), &sb) == 0 && sb.st_size == kFetchedSize;
        if (st == 0) st = kvfs_clnt_get_fstat(xfer_, kFetched, 1, &rec);
        good = good && st == 0 && rec.size == uint64_t(kFetchedSize);
        std::remove(into.c_str());
        if (st == kBusy) {
            ++busy;
            pause_ms(100 + int(rng_() % 400));
            continue;
        }
        if (st != kNoReply) {
            count(K_XFER, began, t0, good,
                  "xferd: status " + std::to_string(st) + (st ? std::string(" (") + tbs_strerror(st) + ")" : ""));
            // A transfer that failed closed its connection.
            if (st) kvfs_clnt_free(&xfer_);
            return;
        }
        retried(K_XFER);
        kvfs_clnt_free(&xfer_);
        ++attempt;
    }
    count(K_XFER, began, now_s(), false,
          "xferd: no fetch in " + std::to_string(kAttempts) + " attempts (or busy 22 times)");
}

int soak_client::run() {
    server_protect_fsobj(local(kFetched).c_str(), &ids_, -1, 0644);
    const double end = now_s() + a_.seconds;
    while (now_s() < end) {
        const unsigned pick = rng_() % 100;
        if (pick < 45) {
            obj_op(K_READ, [&](uint32_t *bad) {
                uint32_t st = 0, elem = 0, main = 0, gen = 0;
                auto check = [&](bool good) {
                    if (!good && !*bad) *bad = st ? st : 1;
                };
                // Each next call only after a good reply: a failed one's
                // dbid is no argument.
                int rpc = obj_word(2, a_.branch, &st, &elem);
                check(st == 0 && elem);
                if (rpc == 0 && !*bad) rpc = obj_word(12, elem, &st, &main);
                check(st == 0 && main == a_.branch);
                if (rpc == 0 && !*bad) rpc = obj_plain(24, &st, &gen);
                check(st == 0);
                return rpc;
            }, false);
        } else if (pick < 60) {
            obj_op(K_OBJ, [&](uint32_t *bad) {
                uint32_t cursor = 0;
                int rpc = 0;
                for (int page = 0; rpc == 0 && !*bad && page < 10000; ++page) {
                    uint32_t count = 0, st = 0, max_back = 0, n = 0;
                    rpc = obj_call(
                        8, [&](ks_xdr_t *x) { return xdr_words(x, {0, vobh_, 0, a_.branch, 1, cursor, kWalkPage}); },
                        [&](ks_xdr_t *x) {
                            if (!xdr_opt_word(x, &count) || !xdr_u_int32_t(x, &st) || !xdr_opt_word(x, &cursor) ||
                                !xdr_u_int32_t(x, &max_back) || !xdr_u_int32_t(x, &n) || n > kWalkPage)
                                return 0;
                            for (uint32_t i = 0, v = 0; i < n; ++i)
                                if (!xdr_u_int32_t(x, &v)) return 0;
                            return 1;
                        });
                    *bad = st;
                    if (!cursor) break;
                }
                // A cursor that a failed page left open is closed.
                if (rpc == 0 && *bad && cursor)
                    obj_call(
                        21, [&](ks_xdr_t *x) { return xdr_words(x, {0, vobh_, 0, 1, cursor}); },
                        [&](ks_xdr_t *x) {
                            uint32_t st = 0, left = 0;
                            return xdr_u_int32_t(x, &st) && xdr_opt_word(x, &left);
                        });
                return rpc;
            }, false);
        } else if (pick < 75) {
            obj_op(K_OBJ, [&](uint32_t *bad) {
                uint32_t st = 1;
                const tbs_uuid_t view = TBS_UUID_NULL;
                const int rpc = obj_call(
                    9,
                    [&](ks_xdr_t *x) {
                        tbs_oid_t o = dobj_;
                        tbs_uuid_t v = view;
                        int32_t change = 2;
                        return xdr_words(x, {0, vobh_, 0, 1}) && xdr_tbs_oid_t(x, &o) && xdr_words(x, {1}) &&
                               xdr_tbs_uuid_t(x, &v) && xdr_int32_t(x, &change);
                    },
                    [&](ks_xdr_t *x) { return xdr_u_int32_t(x, &st); });
                *bad = st;
                return rpc;
            }, true);
        } else if (pick < 95) {
            pool_cycle();
        } else {
            xfer_op();
        }
    }
    // What an outage left behind goes now.
    for (int round = 0; round < 3 && !live_.empty(); ++round)
        for (size_t n = live_.size(); n > 0 && pool_remove_oldest(false); --n) {
        }
    obj_drop();
    pool_drop();
    kvfs_clnt_free(&xfer_);
    std::ofstream out(a_.out);
    for (int k = 0; k < K_COUNT; ++k) {
        const tally &t = tallies_[k];
        out << "tally " << kKinds[k] << " " << t.calls << " " << t.failed << " " << t.retried << " " << rpcs_[k];
        for (uint64_t v : t.lat.b) out << " " << v;
        out << "\n";
    }
    out << "writes " << a_.oid << " " << acked_ << " " << unacked_ << "\n";
    out << "pool " << half_ << " " << lost_ << "\n";
    char times[64];
    for (const failure &f : fails_) {
        std::snprintf(times, sizeof times, "%.6f %.6f", f.from, f.to);
        out << "fail " << kKinds[f.kind] << " " << times << " " << f.why << "\n";
    }
    for (const std::string &n : notes_) out << "note " << n << "\n";
    return 0;
}

// ---- the parent: hosts, VOBs, servers, clients, faults, the checks ----

struct options {
    int clients = 32, kills = 0, vobs = 4, hosts = 2, disk_mb = 64, idle_sockets = 0;
    double seconds = 600;
    unsigned seed = 1;
    std::vector<std::string> faults;
    std::string work;
    bool keep = false;
};

constexpr const char *kFaultNames[] = {"lockmgr", "broker", "xferd", "disk"};

struct vob {
    int host = 0;
    std::string dir, tag;
    uint32_t branch = 0;
    std::vector<std::string> dobjs;       // one a client, in client order
    std::map<std::string, long> refs0;    // their counts at the start
};

// A fault made: from its start until what it broke serves again.
struct window {
    std::string what;
    double from = 0, to = 0;
};

// A process started with extra environment, output to log.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (const std::string &e : env) putenv(strdup(e.c_str()));
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
    if (in >= 0) dup2(in, 0);
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    _exit(127);
}

// Runs to the end; its exit status, its output in *out.
int run_wait(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log,
             std::string *out = nullptr) {
    fs::remove(log);
    const pid_t pid = spawn(argv, env, log);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    if (out) {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        *out = ss.str();
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// How many times text occurs in the file.
size_t occurrences(const std::string &path, const std::string &text) {
    const std::string t = text_of(path);
    size_t n = 0;
    for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++n;
    return n;
}

bool wait_for(const std::function<bool()> &done, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (done()) return true;
        pause_ms(20);
    }
    return done();
}

// The server processes of the run: pid by "kind dir".
std::map<std::string, int> server_pids(const std::vector<vob> &vobs) {
    std::map<std::string, int> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    const std::pair<const char *, const char *> progs[] = {{"objectd", OBJECTD}, {"poold", POOLD}, {"xferd", XFERD}};
    while (dirent *e = readdir(d)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string cmd = text_of(std::string("/proc/") + e->d_name + "/cmdline");
        std::vector<std::string> args;
        for (size_t p = 0; p < cmd.size();) {
            const size_t z = cmd.find('\0', p);
            args.push_back(cmd.substr(p, z == std::string::npos ? std::string::npos : z - p));
            if (z == std::string::npos) break;
            p = z + 1;
        }
        if (args.size() < 2) continue;
        for (const auto &[name, path] : progs)
            if (args[0] == path)
                for (const vob &v : vobs)
                    if (std::find(args.begin(), args.end(), v.dir) != args.end()) out[std::string(name) + " " + v.tag] = pid;
    }
    closedir(d);
    return out;
}

// Whether process pid has path open.
bool holds_open(int pid, const std::string &path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    char target[4096];
    while (dirent *e = readdir(d)) {
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && path.compare(0, std::string::npos, target, size_t(n)) == 0) found = true;
    }
    closedir(d);
    return found;
}

// The CPU (user and system) process pid used since it started, in seconds.
double cpu_seconds(int pid) {
    const std::string st = text_of("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = st.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream in(st.substr(close + 2));
    std::string field;
    unsigned long long user = 0, sys = 0;
    // Fields 3 to 13, then utime and stime.
    for (int i = 3; i <= 13 && in >> field; ++i) {
    }
    in >> user >> sys;
    return double(user + sys) / double(sysconf(_SC_CLK_TCK));
}

// A process of its own holding n idle TCP sockets on loopback (connected
// pairs) until it is killed; its pid, or -1.
pid_t hold_idle_sockets(int n) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid != 0) {
        close(ready[1]);
        char c = 0;
        const bool held = pid > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        if (held) return pid;
        if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        return -1;
    }
    close(ready[0]);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(lim.rlim_max, rlim_t(n) + 64));
    setrlimit(RLIMIT_NOFILE, &lim);
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bool ok = l >= 0 && bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(l, 4096) == 0 &&
              getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) == 0;
    for (int i = 0; ok && i < n / 2; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM, 0);
        ok = c >= 0 && connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && accept(l, nullptr, nullptr) >= 0;
    }
    (void)!write(ready[1], ok ? "y" : "n", 1);
    for (;;) pause();
}

struct usage_sample {
    int pid = 0;
    long rss_kb = -1, fds = -1, db_fds = 0;
};
// Whether an open descriptor's target is a file of a database session (a
// VOB's db/ directory, the host's lock-manager file): a server's idle
// close (60 s after its last transaction) closes them, its next call
// opens them again.
bool database_file(const std::string &target) {
    return target.find("/db/") != std::string::npos || target.ends_with(".taf");
}
// Each server's VmRSS, its other open descriptors and its database
// session's, each the median of kLooks looks spread over window seconds:
// what a call in service holds for a moment (a container's directory, a
// transfer's socket and file) and what its clients let go for a moment
// count neither way.  A process that ended meanwhile is left out.
constexpr int kLooks = 25;
std::map<std::string, usage_sample> usage_of(const std::map<std::string, int> &pids, double window) {
    std::map<std::string, std::array<std::vector<long>, 3>> seen;  // rss, other fds, db fds
    for (int look = 0; look < kLooks; ++look) {
        if (look) pause_ms(int(1e3 * window / (kLooks - 1)));
        for (const auto &[name, pid] : pids) {
            long kb = -1, n = 0, db = 0;
            std::ifstream st("/proc/" + std::to_string(pid) + "/status");
            for (std::string l; std::getline(st, l);)
                if (l.rfind("VmRSS:", 0) == 0) kb = std::atol(l.c_str() + 6);
            std::error_code ec;
            for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
                 !ec && it != fs::directory_iterator(); it.increment(ec)) {
                std::error_code lec;
                if (database_file(fs::read_symlink(it->path(), lec).string())) ++db;
                else ++n;
            }
            if (kb < 0 || ec) continue;
            auto &v = seen[name];
            v[0].push_back(kb), v[1].push_back(n), v[2].push_back(db);
        }
    }
    auto median = [](std::vector<long> v) {
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    std::map<std::string, usage_sample> out;
    for (const auto &[name, pid] : pids) {
        auto it = seen.find(name);
        if (it != seen.end() && it->second[0].size() == size_t(kLooks))
            out[name] = {pid, median(it->second[0]), median(it->second[1]), median(it->second[2])};
    }
    return out;
}

// The derived objects' link counts of a database (vobfacts), by oid.
std::map<std::string, long> link_counts(const std::string &db, const std::vector<std::string> &env,
                                        const std::string &log) {
    std::map<std::string, long> out;
    std::string text;
    if (run_wait({VOBFACTS, db, "38"}, env, log, &text) != 0) return out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        const size_t tab = l.find('\t');
        if (tab == std::string::npos || l.compare(tab + 1, 13, "link counts: ") != 0) continue;
        out[l.substr(0, tab)] = std::atol(l.c_str() + tab + 14);
    }
    return out;
}

// Free bytes of the file system holding dir.
int64_t free_bytes(const std::string &dir) {
    struct statvfs v {};
    return statvfs(dir.c_str(), &v) == 0 ? int64_t(v.f_bavail) * int64_t(v.f_frsize) : -1;
}

// Takes what is free of the file system of the open file fd, 4 KiB at a time.
void take_space(int fd) {
    static const std::string block(4096, 'f');
    for (int i = 0; i < 1 << 20; ++i)
        if (write(fd, block.data(), block.size()) <= 0) break;
}

class soak_run {
public:
    explicit soak_run(const options &o) : o_(o), rng_(o.seed) {}
    ~soak_run() { unmount_disk(); }
    int run(const char *self);

private:
    std::string root(int h) const { return o_.work + "/host" + std::to_string(h); }
    // The processes of host h >= 1 run under a host name of their own that
    // names its address (a UTS and mount name space with its own hosts
    // file), so that its servers and clients find their own broker there.
    std::vector<std::string> on(int h, std::vector<std::string> argv) const {
        if (h == 0) return argv;
        std::vector<std::string> a = {UNSHARE, "--uts", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                      "mount --bind \"$0\" /etc/hosts && hostname " + host_name(h) +
                                          " && exec \"$@\"",
                                      o_.work + "/hosts" + std::to_string(h)};
        a.insert(a.end(), argv.begin(), argv.end());
        return a;
    }
    std::vector<std::string> env(int h) const {
        // A sanitized build's freed memory waits in a small quarantine, so
        // that a process's RSS shows what it holds.
        const char *asan = std::getenv("ASAN_OPTIONS");
        return {"ORVO_HOST_ROOT=" + root(h), "DBUSERID=soak", "XFERD_IDLE_SECONDS=3600",
                std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                    "quarantine_size_mb=4:thread_local_quarantine_size_kb=64"};
    }
    // The processes of a host that the faults replace.
    std::vector<std::string> warden_args() const { return {WARDEN, "-n", "warden"}; }
    std::vector<std::string> broker_args(int h) const {
        std::vector<std::string> args = {HUBD, "-r", "-a", host_addr(h)};
        if (h || port_) args.insert(args.end(), {"-p", std::to_string(port_)});
        return args;
    }
    bool setup_host(int h);
    bool make_vob(int v);
    void stop_all();
    // The faults of the run, on the last host, from start; what each made
    // goes to windows_, what went wrong to fault_errors_.
    void make_faults(double start);
    bool restart(int h, std::vector<pid_t> &procs, const std::vector<std::string> &args, const std::string &log,
                 window *w);
    bool fault_xferd(int h, window *w);
    bool fault_disk(int h, window *w);
    // When the faults are over at the latest (from the start).
    double faults_end() const;
    void mount_disk(int h);
    void unmount_disk();
    bool fail(const std::string &why) {
        std::printf("soak: %s\n", why.c_str());
        ok_ = false;
        return false;
    }
    bool fault_error(const std::string &why) {
        std::lock_guard<std::mutex> g(procs_);
        fault_errors_.push_back(why);
        return false;
    }

    options o_;
    std::mt19937 rng_;
    bool ok_ = true;
    int port_ = 0;
    std::mutex procs_;  // the pids below, which the faults replace
    std::vector<pid_t> wardens_, brokers_;
    std::vector<vob> vobs_;
    std::vector<window> windows_;
    std::vector<std::string> fault_errors_;
    int disk_host_ = -1;  // the host whose root is a tmpfs
};

bool soak_run::setup_host(int h) {
    const std::string r = root(h), home = o_.work + "/home" + std::to_string(h);
    for (const char *d : {"var/log", "var/cache", "var/config", "hubd", "tmp"}) fs::create_directories(r + "/" + d);
    fs::create_directories(home + "/bin");
    for (const char *t : {"vob_db_80.dbd", "vob_db_54.dbd"})
        fs::create_symlink(std::string(DB_DICT_DIR) + "/" + t, home + "/bin/" + t);
    fs::create_symlink(HUBD, home + "/bin/hubd_server");
    if (h) std::ofstream(o_.work + "/hosts" + std::to_string(h)) << text_of("/etc/hosts") << "\n"
                                                                 << host_addr(h) << " " << host_name(h) << "\n";
    const std::string group = [] {
        std::string g;
        FILE *p = popen("id -gn", "r");
        char b[256] = "";
        if (p && std::fgets(b, sizeof b, p)) g = b;
        if (p) pclose(p);
        while (!g.empty() && (g.back() == '\n' || g.back() == ' ')) g.pop_back();
        return g;
    }();
    const std::pair<const char *, std::string> params[] = {{"HostData", r},
                                                           {"ProductHome", home},
                                                           {"OrvoRegy", h == 0 ? "localhost" : host_name(h)},
                                                           {"Region", "soak"},
                                                           {"KorvelGroupName", group}};
    for (const auto &[name, value] : params)
        if (run_wait(on(h, {HOSTPARAM, name, value}), env(h), r + "/hostparam.log") != 0)
            return fail(std::string("hostparam ") + name + " failed: " + text_of(r + "/hostparam.log"));
    const std::string wlog = r + "/warden.log";
    wardens_.push_back(spawn(on(h, warden_args()), env(h), wlog));
    if (!wait_for([&] { return text_of(wlog).find("listening") != std::string::npos; }, 10000))
        return fail("the warden of " + r + " did not start: " + text_of(wlog));
    const std::string portfile = r + "/.hubd_well_known_port";
    brokers_.push_back(spawn(on(h, broker_args(h)), env(h), r + "/hubd.log"));
    if (!wait_for([&] { return std::atoi(text_of(portfile).c_str()) > 0; }, 10000))
        return fail("the broker of " + r + " did not start: " + text_of(r + "/hubd.log"));
    if (!h) port_ = std::atoi(text_of(portfile).c_str());
    return true;
}

bool soak_run::make_vob(int v) {
    vob b;
    b.host = v % o_.hosts;
    b.tag = "/vobs/soak" + std::to_string(v);
    b.dir = root(b.host) + "/vobs/soak" + std::to_string(v);
    fs::create_directories(root(b.host) + "/vobs");
    std::vector<std::string> args = {VOBGEN, "-elements", "40", "-versions", "40", "-seed", std::to_string(v + 1),
                                     "-storage", b.dir, "-container", std::string(kFetched) + ":" +
                                     std::to_string(kFetchedSize), "-tag", b.tag};
    int mine = 0;
    for (int i = 0; i < o_.clients; ++i) mine += i % o_.vobs == v;
    for (int i = 0; i < mine; ++i) args.insert(args.end(), {"-do", "none:1000"});
    std::string out;
    if (run_wait(on(b.host, args), env(b.host), b.dir + ".vobgen.log", &out) != 0) return fail("vobgen failed: " + out);
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        unsigned long e = 0, br = 0;
        char oid[128] = "";
        if (std::sscanf(l.c_str(), "vobgen: element %lu main branch %lu", &e, &br) == 2) b.branch = uint32_t(br);
        if (std::sscanf(l.c_str(), "vobgen: do none dbid %lu oid %127s", &e, oid) == 2) b.dobjs.push_back(oid);
    }
    if (!b.branch || int(b.dobjs.size()) != mine) return fail("vobgen named no branch or too few derived objects: " + out);
    std::ofstream(root(b.host) + "/hubd/servers.conf", std::ios::app)
        << kObjProg << " " << kObjVers << " tcp " << b.dir << " " << OBJECTD << " " << b.dir << "\n"
        << "390514 3 udp,tcp " << b.dir << " " << POOLD << " " << b.dir << "\n"
        << "390527 1 tcp " << b.dir << " " << XFERD << " " << b.dir << "\n";
    vobs_.push_back(b);
    return true;
}

void soak_run::stop_all() {
    // The servers first (while their brokers take their last reports), then
    // the brokers.
    for (const auto &[name, pid] : server_pids(vobs_)) kill(pid, name.rfind("objectd", 0) == 0 ? SIGTERM : SIGINT);
    wait_for([&] { return server_pids(vobs_).empty(); }, 15000);
    for (pid_t p : brokers_) kill(p, SIGTERM);
    for (pid_t p : brokers_) waitpid(p, nullptr, 0);
    brokers_.clear();
    // The servers go with their lifelines; any left are stopped.
    if (!wait_for([&] { return server_pids(vobs_).empty(); }, 15000)) {
        for (const auto &[name, pid] : server_pids(vobs_)) {
            fail(name + " (pid " + std::to_string(pid) + ") did not end with its broker");
            kill(pid, SIGKILL);
        }
        wait_for([&] { return server_pids(vobs_).empty(); }, 5000);
    }
}

// ---- faults ----

// Host h's lock manager or broker (its pid in procs) killed, started
// again a second later with args (the same command line); the window ends
// when the new process says it listens.  The broker's servers end with
// their lifelines.
bool soak_run::restart(int h, std::vector<pid_t> &procs, const std::vector<std::string> &args,
                       const std::string &log, window *w) {
    const size_t before = occurrences(log, "listening");
    pid_t pid;
    {
        std::lock_guard<std::mutex> g(procs_);
        pid = procs[size_t(h)];
    }
    w->from = now_s();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pause_ms(1000);
    const pid_t again = spawn(on(h, args), env(h), log);
    {
        std::lock_guard<std::mutex> g(procs_);
        procs[size_t(h)] = again;
    }
    if (!wait_for([&] { return occurrences(log, "listening") > before; }, 10000))
        return fault_error(w->what + " did not start again: " + text_of(log));
    w->to = now_s();
    return true;
}

// The xferd of the host's first VOB killed while it holds the file it
// sends open (looked for every millisecond, for at most 60 s).
bool soak_run::fault_xferd(int h, window *w) {
    const vob *b = nullptr;
    for (const vob &v : vobs_)
        if (v.host == h && !b) b = &v;
    if (!b) return fault_error("host " + std::to_string(h) + " has no VOB");
    const std::string file = b->dir + "/" + kFetched;
    const double until = now_s() + 60;
    while (now_s() < until) {
        const auto pids = server_pids(vobs_);
        auto it = pids.find("xferd " + b->tag);
        if (it != pids.end() && holds_open(it->second, file)) {
            w->from = w->to = now_s();
            kill(it->second, SIGKILL);
            return true;
        }
        pause_ms(it == pids.end() ? 20 : 1);
    }
    return fault_error("the xferd of " + b->tag + " was not seen sending in 60 s");
}

// The host root's file system filled and kept full, then freed.
bool soak_run::fault_disk(int h, window *w) {
    const std::string fill = root(h) + "/fill";
    const int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fault_error("cannot make " + fill + ": " + std::strerror(errno));
    w->from = now_s();
    const int64_t room = free_bytes(root(h));
    if (room > 0) posix_fallocate(fd, 0, room);
    // What others free meanwhile is taken again.
    while (now_s() < w->from + kDiskFull) {
        take_space(fd);
        pause_ms(100);
    }
    const int64_t left = free_bytes(root(h));
    close(fd);
    fs::remove(fill);
    w->to = now_s();
    if (left > 64 * 1024) return fault_error("the disk of host " + std::to_string(h) + " was not full: " +
                                             std::to_string(left) + " bytes free");
    return true;
}

double soak_run::faults_end() const {
    double t = std::max(0.1 * o_.seconds, kFaultFirst);
    for (const std::string &f : o_.faults) t += (f == "xferd" ? 60 : f == "disk" ? kDiskFull : 12) + kFaultGap;
    return o_.faults.empty() ? 0 : t - kFaultGap;
}

void soak_run::make_faults(double start) {
    const int h = o_.hosts - 1;
    double at = start + std::max(0.1 * o_.seconds, kFaultFirst);
    for (const std::string &f : o_.faults) {
        while (now_s() < at) pause_ms(20);
        window w;
        w.what = f + " of host " + std::to_string(h);
        const bool made = f == "lockmgr"  ? restart(h, wardens_, warden_args(), root(h) + "/warden.log", &w)
                          : f == "broker" ? restart(h, brokers_, broker_args(h), root(h) + "/hubd.log", &w)
                          : f == "xferd"  ? fault_xferd(h, &w)
                                          : fault_disk(h, &w);
        if (!made) return;
        {
            std::lock_guard<std::mutex> g(procs_);
            windows_.push_back(w);
        }
        at = w.to + kFaultGap;
    }
}

void soak_run::mount_disk(int h) {
    fs::create_directories(root(h));
    const std::string opts = "size=" + std::to_string(o_.disk_mb) + "m,mode=0755";
    if (mount("orvo_soak", root(h).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
        fail("cannot mount a tmpfs on " + root(h) + ": " + std::strerror(errno));
        return;
    }
    disk_host_ = h;
}

// The tmpfs's files are copied out first when the work directory is kept.
void soak_run::unmount_disk() {
    if (disk_host_ < 0) return;
    const std::string r = root(disk_host_);
    if (!ok_ || o_.keep) {
        std::error_code ec;
        fs::copy(r, r + ".kept", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    }
    umount2(r.c_str(), MNT_DETACH);
    disk_host_ = -1;
}

int soak_run::run(const char *self) {
    if (o_.work.empty()) {
        const char *t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/orvo_soak_XXXXXX";
        if (!mkdtemp(tmpl.data())) return std::printf("soak: no work directory\n"), 1;
        o_.work = tmpl;
    } else if (!fs::create_directory(o_.work)) {
        return std::printf("soak: %s exists already\n", o_.work.c_str()), 1;
    }
    std::string faults;
    for (const std::string &f : o_.faults) faults += (faults.empty() ? "" : ",") + f;
    std::printf("soak: %d clients, %.0f s, %d VOBs on %d hosts, %d kills each of objectd and poold of VOB 0, "
                "faults: %s, work %s\n",
                o_.clients, o_.seconds, o_.vobs, o_.hosts, o_.kills, faults.empty() ? "none" : faults.c_str(),
                o_.work.c_str());
    std::fflush(stdout);
    if (geteuid() != 0 || access(UNSHARE, X_OK) != 0) {
        // Skipped (77) for another user, failed under CI=true.
        const char *ci = std::getenv("CI");
        std::printf("soak: the hosts' name spaces need root and %s\n", UNSHARE);
        fs::remove_all(o_.work);
        return ci && std::strcmp(ci, "true") == 0 ? 1 : 77;
    }
    const double began = now_s();
    if (std::find(o_.faults.begin(), o_.faults.end(), "disk") != o_.faults.end()) mount_disk(o_.hosts - 1);
    for (int h = 0; h < o_.hosts && ok_; ++h) setup_host(h);
    for (int v = 0; v < o_.vobs && ok_; ++v) make_vob(v);
    std::vector<pid_t> clients;
    double start = now_s();
    pid_t holder = -1;
    if (ok_ && o_.idle_sockets) {
        holder = hold_idle_sockets(o_.idle_sockets);
        if (holder < 0) fail("no process holds " + std::to_string(o_.idle_sockets) + " idle TCP sockets");
        else std::printf("%d idle TCP sockets held by process %d\n", o_.idle_sockets, int(holder));
    }
    if (ok_) {
        for (vob &b : vobs_) {
            b.refs0 = link_counts(b.dir + "/db", env(b.host), b.dir + ".facts.log");
            for (const std::string &d : b.dobjs)
                if (!b.refs0.count(d)) fail("no link count of " + d + " in " + b.dir);
        }
    }
    if (ok_) {
        for (int i = 0; i < o_.clients; ++i) {
            const vob &b = vobs_[size_t(i % o_.vobs)];
            const std::string me = "client" + std::to_string(i);
            const std::vector<std::string> args = {self, "--client", std::to_string(i), "-",
                                                   b.dir, std::to_string(b.branch), b.dobjs[size_t(i / o_.vobs)],
                                                   std::to_string(o_.seconds), o_.work + "/" + me,
                                                   std::to_string(o_.seed * 1000 + unsigned(i)),
                                                   root(b.host) + "/tmp/" + me + ".fetched"};
            clients.push_back(spawn(on(b.host, args), env(b.host), o_.work + "/" + me + ".log"));
        }
        start = now_s();
    }
    std::thread faulter;
    if (ok_ && !o_.faults.empty()) faulter = std::thread([&] { make_faults(start); });
    // Kills at random points between 10 % and 90 % of the run.
    std::vector<std::pair<double, std::string>> kills;
    std::uniform_real_distribution<double> when(0.1 * o_.seconds, 0.9 * o_.seconds);
    for (int k = 0; ok_ && k < o_.kills; ++k)
        for (const char *s : {"objectd ", "poold "}) kills.push_back({when(rng_), s + vobs_[0].tag});
    std::sort(kills.begin(), kills.end());
    std::set<std::string> killed;
    // The middle sample once the caches' lifetime has passed since the
    // start and since the faults; RSS is judged only when it comes early
    // enough before the end's.
    const double middle = std::max({0.5 * o_.seconds, kCacheLife, faults_end() + kCacheLife});
    const bool judged = middle <= 0.8 * o_.seconds;
    const double marks[3] = {0.1 * o_.seconds, judged ? middle : 0.5 * o_.seconds, 0.95 * o_.seconds};
    std::map<std::string, usage_sample> seen[3];
    int killed_n = 0;
    size_t next_kill = 0;
    for (int m = 0; ok_ && m < 3;) {
        const double t = now_s() - start;
        if (next_kill < kills.size() && t >= kills[next_kill].first) {
            const auto pids = server_pids(vobs_);
            auto it = pids.find(kills[next_kill].second);
            if (it != pids.end()) {
                kill(it->second, SIGKILL);
                killed.insert(it->first);
                ++killed_n;
                ++next_kill;
            } else {
                kills[next_kill].first += 0.2;  // not started again yet
            }
            continue;
        }
        if (t >= marks[m]) {
            seen[m] = usage_of(server_pids(vobs_), std::min(5.0, 0.02 * o_.seconds));
            ++m;
            continue;
        }
        pause_ms(20);
    }
    for (pid_t p : clients) {
        int st = 0;
        waitpid(p, &st, 0);
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fail("a client ended with status " + std::to_string(st));
    }
    if (faulter.joinable()) faulter.join();
    const double ran = now_s() - start;
    // Each server kind's CPU (since each process started), before they stop.
    double cpu[K_COUNT] = {};
    for (const auto &[name, pid] : server_pids(vobs_))
        cpu[name.rfind("objectd", 0) == 0 ? K_OBJ : name.rfind("poold", 0) == 0 ? K_POOL : K_XFER] += cpu_seconds(pid);
    if (holder > 0) kill(holder, SIGKILL), waitpid(holder, nullptr, 0);
    stop_all();
    const double stopped = now_s();
    for (const std::string &e : fault_errors_) fail(e);
    if (ok_ && windows_.size() != o_.faults.size()) fail("only " + std::to_string(windows_.size()) + " faults were made");
    // A failed call that overlaps a fault's window is an error of the outage.
    auto in_outage = [&](double from, double to) {
        for (const window &w : windows_)
            if (from <= w.to && to >= w.from) return true;
        return false;
    };

    // Totals.
    tally totals[K_COUNT];
    uint64_t rpcs[K_COUNT] = {};
    std::vector<std::pair<uint64_t, uint64_t>> writes(clients.size());  // acked, unacked
    uint64_t half = 0, lost = 0;
    std::vector<std::string> notes, failures, errors;
    for (int i = 0; i < int(clients.size()); ++i) {
        std::ifstream in(o_.work + "/client" + std::to_string(i));
        for (std::string l; std::getline(in, l);) {
            std::istringstream w(l);
            std::string what, name;
            w >> what;
            const int k = [&] {
                if (what != "tally" && what != "fail") return int(K_COUNT);
                w >> name;
                return int(std::find(std::begin(kKinds), std::end(kKinds), name) - std::begin(kKinds));
            }();
            if (what == "tally" && k < K_COUNT) {
                uint64_t c = 0, f = 0, r = 0, sent = 0;
                w >> c >> f >> r >> sent;
                totals[k].calls += c, totals[k].failed += f, totals[k].retried += r, rpcs[k] += sent;
                for (uint64_t &b : totals[k].lat.b) {
                    uint64_t v = 0;
                    w >> v;
                    b += v;
                }
            } else if (what == "fail" && k < K_COUNT) {
                double from = 0, to = 0;
                w >> from >> to;
                std::string why;
                std::getline(w, why);
                char at[96];
                std::snprintf(at, sizeof at, "client %d at %.1f-%.1f s:", i, from - start, to - start);
                if (!in_outage(from, to)) {
                    if (failures.size() < 20) failures.push_back(at + why);
                    continue;
                }
                if (errors.size() < 10) errors.push_back(at + why);
                totals[k].errors++;
                if (k == K_READ) totals[K_OBJ].errors++;
            } else if (what == "writes") {
                uint64_t a = 0, u = 0;
                w >> name >> a >> u;
                writes[size_t(i)] = {a, u};
            } else if (what == "pool") {
                uint64_t h = 0, lo = 0;
                w >> h >> lo;
                half += h, lost += lo;
            } else if (what == "note") {
                notes.push_back("client " + std::to_string(i) + ": " + l.substr(5));
            }
        }
    }
    for (const window &w : windows_)
        std::printf("fault: %s from %.1f s to %.1f s\n", w.what.c_str(), w.from - start, w.to - start);
    std::printf("%-8s %4s %10s %8s %7s %7s %8s %9s %9s\n", "server", "N", "calls", "calls/s", "failed", "errors",
                "retried", "p50 us", "p99 us");
    for (int k = 0; k < K_COUNT; ++k) {
        const tally &t = totals[k];
        const uint64_t failed = t.failed - std::min(t.failed, t.errors);
        std::printf("%-8s %4d %10llu %8.0f %7llu %7llu %8llu %9.0f %9.0f\n", kKinds[k], o_.clients,
                    (unsigned long long)t.calls, double(t.calls) / ran, (unsigned long long)failed,
                    (unsigned long long)t.errors, (unsigned long long)t.retried, t.lat.at(0.5), t.lat.at(0.99));
        if (failed) fail(std::string(kKinds[k]) + ": " + std::to_string(failed) + " calls failed outside the faults");
    }
    for (const std::string &f : failures) std::printf("  failed: %s\n", f.c_str());
    for (const std::string &e : errors) std::printf("  error: %s\n", e.c_str());
    std::printf("%.0f s, %d kills, %zu faults; set-up %.1f s, stop %.1f s\n", ran, killed_n, windows_.size(),
                start - began, stopped - start - ran);
    // With every server the one that started, the CPU a call it was sent.
    if (!killed_n && windows_.empty())
        for (int k : {K_OBJ, K_POOL, K_XFER})
            std::printf("CPU a call %-8s %7.3f ms (%.1f s for %llu calls)\n", kKinds[k],
                        rpcs[k] ? 1e3 * cpu[k] / double(rpcs[k]) : 0.0, cpu[k], (unsigned long long)rpcs[k]);
    // A server that was never killed retries nothing.
    if (!o_.kills && o_.faults.empty())
        for (int k = 0; k < K_COUNT; ++k)
            if (totals[k].retried) fail(std::string(kKinds[k]) + ": calls retried though no server was killed");
    if (killed_n < 2 * o_.kills) fail("only " + std::to_string(killed_n) + " kills were made");
    if (judged)
        std::printf("RSS and descriptors judged from %.0f s to the end\n", middle);
    else
        std::printf("RSS and descriptors not judged: no middle %.0f s after the start and the faults before "
                    "80 %% of the run\n", kCacheLife);
    std::printf("%-24s %8s %16s %16s %16s\n", "process", "pid", "start rss/fds+db", "middle rss/fds+db",
                "end rss/fds+db");
    std::set<std::string> names;
    for (const auto &s : seen)
        for (const auto &[n, u] : s) names.insert(n);
    for (const std::string &n : names) {
        std::string row;
        for (const auto &s : seen) {
            auto it = s.find(n);
            char c[64], d[80];
            std::snprintf(c, sizeof c, "%ld/%ld+%ld", it == s.end() ? -1L : it->second.rss_kb,
                          it == s.end() ? -1L : it->second.fds, it == s.end() ? 0L : it->second.db_fds);
            std::snprintf(d, sizeof d, " %16s", c);
            row += d;
        }
        const auto mid = seen[1].find(n), end = seen[2].find(n);
        const bool same = mid != seen[1].end() && end != seen[2].end() && mid->second.pid == end->second.pid;
        std::printf("%-24s %8d%s%s\n", n.c_str(), end != seen[2].end() ? end->second.pid : 0, row.c_str(),
                    same ? "" : " (restarted)");
        if (judged && same &&
            (end->second.rss_kb * 10 > mid->second.rss_kb * 11 || end->second.fds * 10 > mid->second.fds * 11 ||
             (mid->second.db_fds && end->second.db_fds * 10 > mid->second.db_fds * 11)))
            fail(n + ": RSS or descriptors at the end more than 10 % over the middle's");
    }
    for (const std::string &n : notes) std::printf("  %s\n", n.c_str());

    // The checks, the servers stopped.
    uint64_t acked = 0, unacked = 0;
    bool writes_ok = true;
    for (int v = 0; v < int(vobs_.size()); ++v) {
        vob &b = vobs_[size_t(v)];
        const auto now = link_counts(b.dir + "/db", env(b.host), b.dir + ".facts2.log");
        for (size_t c = size_t(v); c < writes.size(); c += size_t(o_.vobs)) {
            const std::string &d = b.dobjs[c / size_t(o_.vobs)];
            const auto [a, u] = writes[c];
            acked += a, unacked += u;
            auto it = now.find(d);
            const long before = b.refs0[d], after = it == now.end() ? -1 : it->second;
            const long diff = after - before;
            if (diff < long(2 * a) || diff > long(2 * (a + u)) || diff % 2)
                writes_ok = false, fail(d + " in " + b.tag + ": count " + std::to_string(before) + " -> " + std::to_string(after) + " after " +
                     std::to_string(a) + " acknowledged and " + std::to_string(u) + " unacknowledged writes of 2");
        }
        std::string out;
        const int rc = run_wait({DBINSPECT, "-a", "-k", b.dir + "/db/vob_db"}, env(b.host), b.dir + ".dbinspect.log",
                                &out);
        const bool clean = rc == 0 && out.find("0 errors were encountered in 0 records/nodes") != std::string::npos;
        std::printf("dbinspect -a -k %s: %s\n", b.tag.c_str(), clean ? "0 errors" : "errors");
        if (!clean) fail("dbinspect found errors in " + b.dir + " (exit " + std::to_string(rc) + "): " + out.substr(0, 2000));
        std::vector<std::string> left;
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(b.dir + "/" + kSoakDir, ec))
            if (e.path().filename() != "x.c") left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        std::string list;
        for (const std::string &l : left) list += " " + l;
        std::printf("containers left in %s/%s:%s\n", b.tag.c_str(), kSoakDir, left.empty() ? " none" : list.c_str());
        if (!left.empty()) fail("containers no object names were left in " + b.dir);
    }
    std::printf("writes: %llu acknowledged, %llu unacknowledged, all acknowledged present, none half done: %s\n",
                (unsigned long long)acked, (unsigned long long)unacked, writes_ok ? "yes" : "no");
    std::printf("containers: %llu half made, %llu acknowledged lost\n", (unsigned long long)half,
                (unsigned long long)lost);
    if (half || lost) fail("poold lost or half made containers");
    for (pid_t p : wardens_) kill(p, SIGTERM), waitpid(p, nullptr, 0);
    // What the servers and tools wrote (every log of the run, outside the
    // databases): no sanitizer report, no crash, no internal error.
    size_t logs = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(o_.work, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename();
        if (it->is_directory() && name == "db") it.disable_recursion_pending();
        if (!it->is_regular_file() || name.size() < 3 || name.compare(name.size() - 3, 3, "log") != 0) continue;
        ++logs;
        const std::string t = text_of(it->path());
        for (const char *bad : {"Sanitizer", "runtime error:", "Assertion", "panic", "Internal Error detected",
                                "INTERNAL ERROR"})
            if (const size_t at = t.find(bad); at != std::string::npos)
                fail(it->path().string() + " holds \"" + bad + "\" (" + std::to_string(occurrences(it->path(), bad)) +
                     " times): " + t.substr(at > 300 ? at - 300 : 0, 1500));
    }
    std::printf("logs read: %zu\n", logs);
    std::printf("checks %.1f s\n", now_s() - stopped);
    unmount_disk();
    if (ok_ && !o_.keep) fs::remove_all(o_.work);
    std::printf("soak: %s%s\n", ok_ ? "passed" : "FAILED", ok_ && !o_.keep ? "" : (", kept " + o_.work).c_str());
    return ok_ ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: soak [-n CLIENTS] [-t SECONDS] [-k KILLS] [--vobs V] [--hosts H]\n"
                 "            [--faults lockmgr,broker,xferd,disk] [--disk-mb MB] [--idle-sockets N]\n"
                 "            [-s SEED] [-w WORKDIR] [--keep]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    imsg_set_app_name(argv[0]);
    if (argc == 11 && std::strcmp(argv[1], "--client") == 0) {
        client_args a;
        a.index = std::atoi(argv[2]);
        a.host = std::strcmp(argv[3], "-") == 0 ? "" : argv[3];
        a.dir = argv[4];
        a.branch = uint32_t(std::strtoul(argv[5], nullptr, 10));
        a.oid = argv[6];
        a.seconds = std::atof(argv[7]);
        a.out = argv[8];
        a.seed = unsigned(std::strtoul(argv[9], nullptr, 10));
        a.fetched = argv[10];
        return soak_client(a).run();
    }
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "-n" && more) o.clients = std::atoi(argv[++i]);
        else if (a == "-t" && more) o.seconds = std::atof(argv[++i]);
        else if (a == "-k" && more) o.kills = std::atoi(argv[++i]);
        else if (a == "--vobs" && more) o.vobs = std::atoi(argv[++i]);
        else if (a == "--hosts" && more) o.hosts = std::atoi(argv[++i]);
        else if (a == "--disk-mb" && more) o.disk_mb = std::atoi(argv[++i]);
        else if (a == "--idle-sockets" && more) o.idle_sockets = std::atoi(argv[++i]);
        else if (a == "--faults" && more) {
            std::istringstream in(argv[++i]);
            for (std::string f; std::getline(in, f, ',');) {
                if (std::find(std::begin(kFaultNames), std::end(kFaultNames), f) == std::end(kFaultNames))
                    return usage();
                o.faults.push_back(f);
            }
        } else if (a == "-s" && more) o.seed = unsigned(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "-w" && more) o.work = argv[++i];
        else if (a == "--keep") o.keep = true;
        else return usage();
    }
    if (o.clients < 1 || o.clients > 256 || o.seconds < 5 || o.kills < 0 || o.kills > 1000 || o.hosts < 1 ||
        o.hosts > kMaxHosts || o.vobs < o.hosts || o.vobs > 64 || o.disk_mb < 16 ||
        o.idle_sockets < 0 || o.idle_sockets > 100000)
        return usage();
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return usage();
    self[n] = 0;
    return soak_run(o).run(self);
}
