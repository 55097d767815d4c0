// Whole files through xferd: the object library's transfer calls and the
// file-transfer client on a VOB that vobgen made, a store killed midway,
// the limit of concurrent transfers, a stalled reader, the unshared
// server and the idle exit with the broker's reports.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/kvfs/client/kvfs_clnt.h"
#include "lib/vob/clients/kvfs_calls.h"
#include "lib/vob/names/tbs_fstat.h"
#include "lib/vob/handle/map_hooks.h"
#include "lib/vob/api/vob_ob.h"
#include "lib/vob/pools/vob_xfer.h"
#include "include/ks_errno.h"
#include "tests/common/small_fs.h"
#include "tests/xferd/support/xferd_env.h"

using namespace xferd_test;

namespace {

// 100 MiB, that is 104857600 bytes or 1600 blocks of 64 KiB.
// AStoreWhoseClientIsKilledMidwayLeavesNoFile announces this size and sends 16 such blocks, so its
// transfer cannot end by itself.
constexpr uint64_t kBig = 100ull << 20;

// size pseudo-random bytes (seeded) into path.
void write_random(const std::string &path, uint64_t size, uint32_t seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint32_t> block(1 << 16);
    // The low bit is forced on because the xorshift below would stay at zero for ever from a zero
    // state. An even seed therefore gives the same file as the odd one after it: 2 and 3 match.
    uint32_t x = seed | 1;
    for (uint64_t done = 0; done < size;) {
        for (uint32_t &w : block) {
            // x runs on from one block to the next, so the blocks differ and a repeated or swapped
            // one shows up in same_bytes.
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            w = x;
        }
        // A block is 65536 words, 256 KiB; the last write is cut to what is left. 3 MiB takes 12
        // full writes.
        const uint64_t n = std::min<uint64_t>(size - done, block.size() * 4);
        out.write(reinterpret_cast<const char *>(block.data()), std::streamsize(n));
        done += n;
    }
}

bool same_bytes(const std::string &a, const std::string &b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (;;) {
        fa.read(ba.data(), std::streamsize(ba.size()));
        fb.read(bb.data(), std::streamsize(bb.size()));
        // A short read at the end of a file still leaves its bytes in gcount(), so they are
        // compared before the end is judged. With two equal files of 5000 bytes the first pass
        // compares 5000 and the second reads 0 and returns true. A file that could not be opened
        // also reads 0 but has no eof(), so it never counts as equal.
        if (fa.gcount() != fb.gcount()) return false;
        if (std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
        if (fa.gcount() == 0) return fa.eof() && fb.eof();
    }
}

// Names in dir starting with prefix.
std::vector<std::string> named(const std::string &dir, const std::string &prefix) {
    // The prefix decides what a caller looks for: "killed." finds only temporary files, while
    // "killed" finds the finished file as well.
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path().filename());
    return out;
}

// One storage directory and one xferd on it for each test. Most tests call start(); a test that
// needs other storage or other arguments fills s and starts a server itself. vob() works from s,
// so s has to be made first.
class XferdFiles : public Xferd {
protected:
    void start(const std::string &name, const std::string &conf = "") {
        s = make_vob(name, {"s/sdft/small:5000"});
        // Written before the process starts, so the settings are in place when xferd comes up.
        if (!conf.empty()) std::ofstream(s.at("poold.conf")) << conf;
        ASSERT_TRUE(p.start({s.dir})) << p.out;
    }
    // Returns null when the lookup fails: ASSERT macros need a void function, so the failure is
    // only recorded here and callers check the pointer before using it.
    vobinfo_t *vob() {
        vobinfo_t *v = nullptr;
        EXPECT_EQ(vob_ob_stg_pname_to_vobh(s.dir.c_str(), 1, &v), 0);
        return v;
    }
    stg s;
    server p;
};

TEST_F(XferdFiles, A100MegabyteFileMovesBothWaysAndTheConnectionServesOn) {
    start("big");
    write_random(s.at("s/sdft/big"), kBig, 7);
    protect(s, "s/sdft/big", 0644);
    vobinfo_t *v = vob();
    ASSERT_NE(v, nullptr);
    char local[1024] = "";
    // The first transfer leaves its open handle here and later calls take it up again; the test
    // owns it and gives it back with kvfs_free_handle().
    kvfs_handle_t *slot = nullptr;
    ASSERT_EQ(vob_xfer_recvfile(v, "s/sdft/big", sizeof local, local, &slot), 0) << p.out;
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(fs::file_size(local), kBig);
    EXPECT_TRUE(same_bytes(local, s.at("s/sdft/big"))) << "byte-identical";
    // The same connection takes the next call.
    const int sock = slot->sock;
    tbs_fstat_db_t rec{};
    EXPECT_EQ(kvfs_clnt_get_fstat(slot, "s/sdft/small", 1, &rec), 0);
    EXPECT_EQ(rec.size, 5000u);
    EXPECT_EQ(slot->sock, sock);
    // And a store of it: the whole file under the name only at the end,
    // the server identity's, without set-id bits.
    ASSERT_EQ(vob_xfer_sendfile(v, local, "s/sdft/up", &slot), 0) << p.out;
    EXPECT_EQ(slot->sock, sock) << "the handle in the slot was used again";
    EXPECT_TRUE(same_bytes(local, s.at("s/sdft/up")));
    struct stat st {};
    ASSERT_EQ(stat(s.at("s/sdft/up").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask covers set-uid, set-gid, sticky and all access for others, and leaves the owner and
    // group bits free: 0640 passes, 0644 leaves 04 and 04750 leaves 04000, so both fail.
    EXPECT_EQ(st.st_mode & 07007, 0u) << std::oct << st.st_mode;
    EXPECT_TRUE(named(s.at("s/sdft"), "up.").empty()) << "no temporary file left";
    kvfs_free_handle(&slot);
    std::remove(local);
}

// The tag's pool maps put the source pool in a directory outside the
// storage directory: its containers are fetched and stored there byte for
// byte, and no pathname or planted link leaves the mapped root.
TEST_F(XferdFiles, AMappedSourcePoolIsServedBelowItsMappedRoot) {
    const std::string outside = hubd_env().root / ("pools/xferd" + std::to_string(g_serial));
    const std::string root = outside + "/sdft";
    fs::create_directories(root);
    // The map goes in through make_vob(), and start() has no argument for it, so this test makes
    // the storage and starts the server itself.
    s = make_vob("mapped", {}, "ro,s/sdft=" + root);
    protect_path(s, root, 0755);
    write_random(root + "/big", 3u << 20, 11);
    protect_path(s, root + "/big", 0644);
    std::ofstream(outside + "/secret") << "outside the mapped root";
    // The three links lead to /etc, to the parent of the mapped root and back into the storage
    // directory. The files later fetched through them exist, so a refusal comes from the link and
    // not from a missing file.
    fs::create_symlink("/etc", root + "/lnk");
    fs::create_symlink(outside, root + "/up");
    fs::create_symlink(s.dir, root + "/stg");
    ASSERT_TRUE(p.start({s.dir})) << p.out;
    vobinfo_t *v = vob();
    ASSERT_NE(v, nullptr);
    char local[1024] = "";
    kvfs_handle_t *slot = nullptr;
    ASSERT_EQ(vob_xfer_recvfile(v, "s/sdft/big", sizeof local, local, &slot), 0) << p.out;
    EXPECT_TRUE(same_bytes(local, root + "/big")) << "byte-identical";
    ASSERT_EQ(vob_xfer_sendfile(v, local, "s/sdft/stored", &slot), 0) << p.out;
    // The pool's name is replaced by its root: s/sdft/stored becomes stored directly below root,
    // and nothing appears under the same name in the storage directory.
    EXPECT_TRUE(same_bytes(local, root + "/stored"));
    EXPECT_FALSE(fs::exists(s.at("s/sdft/stored"))) << "not in the storage directory";
    EXPECT_TRUE(named(root, "stored.").empty()) << "no temporary file left";
    kvfs_free_handle(&slot);
    std::remove(local);
    const std::string before = text_of(outside + "/secret");
    client c(p.port);
    // Two kinds of refusal are told apart: a pathname with ".." gets 1072, with backslashes as
    // with slashes, and one that meets a link gets 1063, whether the link is in the middle or is
    // the last part. The size in the first row is 3 << 20.
    struct row {
        const char *line, *answer;
    } rows[] = {
        {"fstat 1 s/sdft/big", "status 0 type 1 size 3145728"},
        {"fstat 1 s/sdft/lnk/passwd", "status 1063"},
        {"send s/sdft/lnk/passwd", "status 1063"},
        {"send s/sdft/lnk", "status 1063"},
        {"store s/sdft/lnk/x 1 4", "status 1063"},
        {"send s/sdft/up/secret", "status 1063"},
        {"store s/sdft/up/secret 1 4", "status 1063"},
        {"send s/sdft/stg/vob_oid", "status 1063"},
        {"store s/sdft/stg/s/sdft/x 1 4", "status 1063"},
        {"send s/sdft/../secret", "status 1072"},
        {"fstat 1 s/sdft/../../secret", "status 1072"},
        {"store s\\sdft\\..\\x 1 4", "status 1072"},
    };
    for (const row &r : rows) EXPECT_EQ(c.call(r.line), r.answer) << r.line;
    EXPECT_EQ(text_of(outside + "/secret"), before);
    // These are the places where a refused store would have landed: lnk/x in /etc, stg/s/sdft/x in
    // the storage directory's own pool, and ..\x beside the mapped root.
    EXPECT_FALSE(fs::exists("/etc/x"));
    EXPECT_FALSE(fs::exists(s.at("s/sdft/x")));
    EXPECT_FALSE(fs::exists(outside + "/x"));
    EXPECT_TRUE(fs::is_symlink(root + "/lnk"));
}

// xferd's exported entries are in its dynamic symbol table.
TEST_F(Xferd, ItExportsItsTwoHandleEntries) {
    std::string out;
    ASSERT_EQ(run("nm -D --defined-only " + std::string(XFERD), &out), 0) << out;
    // In nm's output T marks a global symbol in the text section. The space before it and the
    // newline after the name make the match cover the whole name, so a longer name with the same
    // start does not count.
    for (const char *name : {" T kvfs_get_handle\n", " T kvfs_free_handle\n"})
        EXPECT_NE(out.find(name), std::string::npos) << name << out;
}

// The client sends the request, the stream's header and part of its
// blocks, and is killed.
TEST_F(XferdFiles, AStoreWhoseClientIsKilledMidwayLeavesNoFile) {
    start("killed");
    // The child writes one byte here once its data is sent, so the parent starts looking for the
    // temporary file only after that.
    int sent[2];
    ASSERT_EQ(pipe(sent), 0);
    pid_t child = fork();
    if (child == 0) {
        orvo_test::raw_tcp_peer t(p.port);
        const std::string reply = t.ask(store_call(9, "s/sdft/killed", kBig));
        // _exit() skips the exit handlers and the destructors of the fixture that fork() copied,
        // which are the parent's to run.
        if (state_of(reply, 9) != 0 || orvo_test::word_at(reply, 7) != 0) _exit(2);
        std::string stream = "KVFS";
        orvo_test::put_word(&stream, 1);
        // The size travels as two words, high then low: here 0 and 104857600. Each block after it
        // is led by its own length.
        orvo_test::put_word(&stream, uint32_t(kBig >> 32));
        orvo_test::put_word(&stream, uint32_t(kBig));
        for (int i = 0; i < 16; ++i) {
            orvo_test::put_word(&stream, 65536);
            stream += std::string(65536, char('a' + i));
        }
        if (!t.send_raw(stream)) _exit(3);
        (void)!write(sent[1], "s", 1);
        // The child stays alive with its connection open, so the kill is what breaks the transfer.
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, a child that exits early makes the read
    // below return 0 instead of blocking for ever.
    close(sent[1]);
    char c = 0;
    ASSERT_EQ(read(sent[0], &c, 1), 1) << "the child's request or stream failed";
    close(sent[0]);
    // Killed with the data arriving in a temporary file only.
    bool arriving = false;
    for (int i = 0; i < 1000 && !arriving; ++i) {
        // 16 * 65536 is all the file data the child sent, without the length words, so the kill
        // comes only when the server has written every byte of it.
        for (const std::string &n : named(s.at("s/sdft"), "killed."))
            arriving |= fs::file_size(s.at("s/sdft/" + n)) >= 16 * 65536;
        if (!arriving) pause_ms(10);
    }
    EXPECT_TRUE(arriving) << p.out;
    EXPECT_FALSE(fs::exists(s.at("s/sdft/killed")));
    kill(child, SIGKILL);
    // A death by signal is reported as the negated signal number.
    EXPECT_EQ(orvo_test::wait_child(child, 10000), -SIGKILL);
    for (int i = 0; i < 500 && !named(s.at("s/sdft"), "killed").empty(); ++i) pause_ms(10);
    EXPECT_TRUE(named(s.at("s/sdft"), "killed").empty()) << "neither the file nor a temporary";
    EXPECT_TRUE(p.saw("'s/sdft/killed' aborted")) << p.out;
    client cl(p.port);
    EXPECT_EQ(cl.call("fstat 1 s/sdft/small"), "status 0 type 1 size 5000") << "still serving";
}

// A full disk on either side of a transfer (a small tmpfs under the pool,
// or under the client's file): the side whose file fails reads the stream
// to its end and both ends know the failure by the system's status
// (1078), xferd's log says so, and no file or temporary is left; once
// space returns the same store is whole.
TEST_F(XferdFiles, AFullDiskOnEitherSideIsTheDisksStatusAtBothEnds) {
    ORVO_NEEDS_ROOT("mounts small tmpfs file systems");
    start("full");
    fs::create_directory(s.at("s/sdft/full"));
    // Only a subdirectory of the pool is on the small file system, so s/sdft/small and the rest of
    // the storage keep their space. The 4 MiB hold the 2 MiB file once the filling is removed,
    // which the last store needs.
    orvo_test::small_fs pool(s.at("s/sdft/full"), "4m");
    ORVO_NEEDS_MOUNT(pool);
    // Done after the mount, because the mounted root hides the directory made before it along with
    // its owner and mode.
    protect(s, "s/sdft/full", 0755);
    orvo_test::temp_dir tmp("xferd_full_");
    const std::string mine = tmp / "mine";
    fs::create_directory(mine);
    orvo_test::small_fs local(mine, "256k");
    ORVO_NEEDS_MOUNT(local);
    const std::string big = tmp / "big";
    write_random(big, 2 << 20, 3);
    vobinfo_t *v = vob();
    ASSERT_NE(v, nullptr);
    // The host's errno is first turned into the library's own number, and only that is mapped to a
    // status.
    const tbs_status_t full = tbs_errno2status(ks_errno_from_host(ENOSPC));
    ASSERT_TRUE(pool.fill_to(0));
    kvfs_handle_t *slot = nullptr;
    EXPECT_EQ(vob_xfer_sendfile(v, big.c_str(), "s/sdft/full/big", &slot), full) << p.out;
    // A failed transfer leaves no handle behind, so the next call begins with an empty slot.
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(p.saw("'s/sdft/full/big' aborted")) << p.out;
    EXPECT_TRUE(named(s.at("s/sdft/full"), "big").empty()) << "neither the file nor a temporary";
    // The client's own disk full: its status, and xferd's log has the same.
    ASSERT_TRUE(local.fill_to(0));
    char into[1024];
    // The buffer names a file on the full file system, so the received data has to be written
    // there.
    std::snprintf(into, sizeof into, "%s/small", mine.c_str());
    EXPECT_EQ(vob_xfer_recvfile(v, "s/sdft/small", sizeof into, into, &slot), full);
    EXPECT_TRUE(p.saw("'s/sdft/small' aborted")) << p.out;
    EXPECT_TRUE(named(mine, "small").empty());
    // p.out holds what has been read from the server so far; the saw() calls above have already
    // taken in the lines searched here.
    EXPECT_NE(p.out.find(tbs_strerror(full)), std::string::npos) << p.out;
    EXPECT_EQ(p.out.find("Unrecognized status"), std::string::npos) << p.out;
    // Space back: served whole.
    pool.unfill();
    EXPECT_EQ(vob_xfer_sendfile(v, big.c_str(), "s/sdft/full/big", &slot), 0) << p.out;
    EXPECT_TRUE(same_bytes(big, s.at("s/sdft/full/big")));
    kvfs_free_handle(&slot);
}

TEST_F(XferdFiles, AStoreOfFileTypeZeroClosesTheConnection) {
    start("type0");
    orvo_test::temp_dir tmp("xferd_type0_");
    std::ofstream(tmp / "f") << "type zero";
    kvfs_handle_t *h = nullptr;
    ASSERT_EQ(kvfs_clnt_open(nullptr, &s.replica, s.dir.c_str(), 0, &h), 0);
    // A second descriptor for the same socket lets the test watch for the server's close, whatever
    // the store does with the handle's own descriptor.
    const int watch = dup(h->sock);
    // Everything not set below stays zero, the file type included. The size matches the 9 bytes of
    // "type zero".
    tbs_fstat_db_t rec{};
    rec.words[1] = 0644;
    rec.size = 9;
    EXPECT_EQ(kvfs_clnt_store(h, (tmp / "f").c_str(), "s/sdft/t0", &rec), 0);
    EXPECT_EQ(text_of(s.at("s/sdft/t0")), "type zero");
    pollfd pf = {watch, POLLIN, 0};
    char c;
    ASSERT_EQ(poll(&pf, 1, 5000), 1);
    // 0 means an orderly end of stream; a reset would give -1.
    EXPECT_EQ(recv(watch, &c, 1, 0), 0) << "the server closed it";
    close(watch);
    EXPECT_EQ(kvfs_clnt_contact(h), 1004) << "the handle knows";
    kvfs_clnt_free(&h);
}

TEST_F(XferdFiles, WithOneTransferAllowedTheNextSendAndStoreGetBusy) {
    start("limit", "KvfsMaxConnections=1\n");
    EXPECT_TRUE(p.saw("Shared: 1 concurrent transfers will be allowed.")) << p.out;
    client a(p.port), b(p.port);
    // The transfer counts as running for as long as its client leaves the data unread, even for
    // 5000 bytes, and so holds the only place. Sends and stores share that limit; a status read
    // does not count.
    ASSERT_EQ(a.call("send s/sdft/small"), "status 0 type 1 size 5000");  // left unread
    EXPECT_EQ(b.call("send s/sdft/small"), "status 1033");
    EXPECT_EQ(b.call("store s/sdft/x 1 4"), "status 1033");
    EXPECT_EQ(b.call("fstat 1 s/sdft/small"), "status 0 type 1 size 5000") << "no transfer";
    // The library's call waits and retries while busy; the first client's
    // going ends its transfer.
    a.stop();
    std::string next;
    // The server notices the closed connection in its own time, so the send is repeated for as
    // long as it is answered busy, with 20 ms between tries.
    for (int i = 0; i < 100 && next != "status 0 type 1 size 5000"; ++i) {
        next = b.call("send s/sdft/small");
        if (next == "status 1033") pause_ms(20);
    }
    EXPECT_EQ(next, "status 0 type 1 size 5000");
}

TEST_F(XferdFiles, AStalledReaderTimesOutAndOthersAreServedMeanwhile) {
    start("slow", "KvfsDataTimeout=2\n");
    // 32 MiB is far more than default socket buffers take in, so the server's send cannot finish
    // while nobody reads.
    write_random(s.at("s/sdft/big"), 32ull << 20, 3);
    protect(s, "s/sdft/big", 0644);
    client a(p.port), b(p.port);
    // Taken before the request, so the measured time includes the whole timeout; the limit of 1.9
    // leaves a tenth of a second for timer rounding.
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(a.call("sendready s/sdft/big"), "status 0 type 1 size " + std::to_string(32ull << 20));
    // Another client while the reader is stalled.
    EXPECT_EQ(b.call("fstat 1 s/sdft/small"), "status 0 type 1 size 5000");
    EXPECT_EQ(b.call("contact 3 " + words(s.replica)), "status 0 version 3 sharing 1");
    EXPECT_TRUE(p.saw("Send timed out in 2 sec.", 10000)) << p.out;
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 1.9);
    EXPECT_TRUE(p.saw("'s/sdft/big' aborted")) << p.out;
    EXPECT_TRUE(p.saw("timed out")) << p.out;
    EXPECT_EQ(b.call("fstat 1 s/sdft/small"), "status 0 type 1 size 5000");
}

TEST_F(XferdFiles, ADataTimeOutOfZeroArmsNoTimer) {
    // With a single place, the answer to b shows whether a's transfer is still alive: had zero
    // meant an immediate timeout, the place would be free and b would get status 0.
    start("notimer", "KvfsDataTimeout=0\nKvfsMaxConnections=1\n");
    client a(p.port), b(p.port);
    ASSERT_EQ(a.call("send s/sdft/small"), "status 0 type 1 size 5000");
    pause_ms(3000);
    EXPECT_EQ(b.call("send s/sdft/small"), "status 1033") << "the stalled transfer still runs";
    // Called only to read another 200 ms of output into p.out; the next line makes the check.
    p.saw("timed out", 200);
    EXPECT_EQ(p.out.find("timed out"), std::string::npos) << p.out;
}

// The broker's report lines of pid, first words only.
std::vector<std::string> kinds_of(int pid) {
    std::vector<std::string> out;
    for (const std::string &l : reports_of(pid)) {
        std::string k = l.substr(0, l.find(' '));
        // An idle report keeps its last word, because 0 and 1 mean different steps in the expected
        // list. Repeats in a row are then folded into one: idle reports ending in 0, 0 and 1 give
        // "idle 0", "idle 1", however often the server repeats itself.
        if (k == "idle") k += l.substr(l.rfind(' '));
        if (out.empty() || out.back() != k) out.push_back(k);
    }
    return out;
}

TEST_F(XferdFiles, TheUnsharedServerTakesOneClientAndBothExitWhenIdle) {
    s = make_vob("idle", {"s/sdft/small:5000"});
    for (bool unshared : {true, false}) {
        SCOPED_TRACE(unshared ? "unshared" : "shared");
        const uint32_t program = unshared ? 390528 : 390527;
        server q;
        std::vector<std::string> args = {s.dir};
        if (unshared) args.insert(args.begin(), "-1");
        ASSERT_TRUE(q.start(args, {"XFERD_IDLE_SECONDS=2"}, program)) << q.out;
        // Taken while the process runs, since the reports are looked up by it after the exit.
        const int pid = q.pid();
        {
            // Both clients live in this block only; its end destroys them, and the idle time is
            // measured from there.
            client a(q.port, program);
            EXPECT_EQ(a.call("fstat 1 s/sdft/small"), "status 0 type 1 size 5000");
            client b(q.port, program);
            const std::string second = b.call("fstat 1 s/sdft/small");
            if (unshared) {
                // Any RPC-level failure will do for the second client; what matters is that it
                // gets no status, and that the first client is still served afterwards.
                EXPECT_EQ(second.rfind("rpc ", 0), 0u) << second;
                EXPECT_TRUE(q.saw("Unable to share a busy xferd.")) << q.out;
            } else {
                EXPECT_EQ(second, "status 0 type 1 size 5000");
            }
            EXPECT_EQ(a.call("fstat 1 s/sdft/small"), "status 0 type 1 size 5000");
        }
        const auto gone = std::chrono::steady_clock::now();
        EXPECT_EQ(q.wait(15000), 0);
        const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count();
        // The server may see the clients go slightly before the clock is read here, so somewhat
        // less than the 2 seconds is accepted.
        EXPECT_GE(idle, 1.5);
        EXPECT_LT(idle, 10.0);
        EXPECT_TRUE(q.saw("No activity for 2 seconds, going down!")) << q.out;
        // The unshared server is expected to report register, idle 0, busy, idle 0, idle 1; the
        // shared one has sched between busy and the second idle 0.
        std::vector<std::string> want = {"register", "idle 0", "busy"};
        if (!unshared) want.push_back("sched");
        want.insert(want.end(), {"idle 0", "idle 1"});
        EXPECT_EQ(kinds_of(pid), want) << testing::PrintToString(reports_of(pid));
    }
}

}  // namespace
