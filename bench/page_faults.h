// Where an engine run's page reads go: the fault hook logs every page read
// into the main pool; afterwards the log is sorted out per file into data
// pages, key leaves and inner key nodes (from the node's first child link,
// read again from the file), and re-reads (a page the same run had read
// before, dropped by the cache since).  The hook only appends to a vector,
// so the timed run pays one call a fault.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_filelayout.h"
#include "lib/db/engine/dbe_key.h"
#include "lib/db/engine/dbe_task.h"

namespace bench_faults {

struct per_file {
    char name[24] = {};
    double reads = 0, leaves = 0, inner = 0, again = 0;  // per operation
};
constexpr int kMaxFiles = 8;

// Trivially copyable: a child process hands it to its parent.
struct summary {
    int files = 0;
    double total = 0, again = 0;  // per operation
    per_file f[kMaxFiles];
};

struct recorder {
    std::vector<std::pair<int16_t, int64_t>> log;
    static void hook(void *arg, int event, int file, int64_t page) {
        if (event == 0) static_cast<recorder *>(arg)->log.emplace_back(int16_t(file), page);
    }
    void start() {
        log.clear();
        log.reserve(1 << 20);
        d_set_fault_hook(&recorder::hook, this);
    }
    // Stops logging and sorts out the reads of ops operations; the current
    // task's files name the pages.
    summary stop(double ops) {
        d_set_fault_hook(nullptr, nullptr);
        summary s;
        const auto &files = dbe_cur().files;
        std::vector<per_file> all(files.size());
        std::vector<int> fds(files.size(), -2);
        std::unordered_set<uint64_t> seen;
        std::vector<uint8_t> node;
        for (auto [file, page] : log) {
            if (file < 0 || size_t(file) >= files.size()) continue;
            per_file &p = all[size_t(file)];
            p.reads += 1;
            s.total += 1;
            if (!seen.insert(uint64_t(file) << 48 | uint64_t(page)).second) {
                p.again += 1;
                s.again += 1;
            }
            const dbe_file_row &row = files[size_t(file)];
            if (row.type != 'k' || row.page_size < BT_ENTRIES + BT_CHILD_BYTES) continue;
            if (fds[size_t(file)] == -2) fds[size_t(file)] = ::open(row.name.c_str(), O_RDONLY | O_CLOEXEC);
            node.assign(size_t(row.page_size), 0);
            if (fds[size_t(file)] < 0 ||
                pread(fds[size_t(file)], node.data(), node.size(), page * row.page_size) != row.page_size)
                continue;
            (lay_get_link<dbe_lay>(node.data() + BT_ENTRIES) == -1 ? p.leaves : p.inner) += 1;
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        s.total /= ops;
        s.again /= ops;
        // The files read most, at most kMaxFiles of them.
        for (int k = 0; k < kMaxFiles; ++k) {
            size_t best = all.size();
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i].reads > 0 && (best == all.size() || all[i].reads > all[best].reads)) best = i;
            if (best == all.size()) break;
            per_file &o = s.f[s.files++];
            o = all[best];
            std::string n = files[best].name;
            if (size_t sl = n.rfind('/'); sl != std::string::npos) n = n.substr(sl + 1);
            std::snprintf(o.name, sizeof o.name, "%s", n.c_str());
            o.reads /= ops, o.leaves /= ops, o.inner /= ops, o.again /= ops;
            all[best].reads = 0;
        }
        return s;
    }
};

// One line: total reads an operation, re-reads, then per file its reads
// (key files: leaves / inner nodes).
inline std::string describe(const summary &s) {
    char b[160];
    std::snprintf(b, sizeof b, "%.2f reads/op (re-reads %.2f):", s.total, s.again);
    std::string out = b;
    for (int i = 0; i < s.files; ++i) {
        const per_file &p = s.f[i];
        if (p.leaves + p.inner > 0)
            std::snprintf(b, sizeof b, " %s %.2f (leaf %.2f, inner %.2f)", p.name, p.reads, p.leaves, p.inner);
        else
            std::snprintf(b, sizeof b, " %s %.2f", p.name, p.reads);
        out += b;
    }
    return out;
}

}  // namespace bench_faults
