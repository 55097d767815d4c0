// A small tmpfs mounted on a directory for one test (root only), detached
// when the object goes: a full disk on demand.
#pragma once

#include <cstdint>
#include <string>

namespace orvo_test {

struct small_fs {
    std::string at, why;  // the mount point; why a mount failed
    bool mounted = false;
    // size as tmpfs takes it ("4m", "256k"); more: further mount options
    // ("nr_inodes=8").
    small_fs(const std::string &dir, const char *size, const std::string &more = "");
    ~small_fs();
    small_fs(const small_fs &) = delete;
    small_fs &operator=(const small_fs &) = delete;
    int64_t free_bytes() const;
    // Takes the free space but `left` bytes (into a file "fill").
    bool fill_to(int64_t left) const;
    // Gives back what fill_to took.
    void unfill() const;
};

}  // namespace orvo_test

// Inside a test body: stops the test unless the small file system s was
// mounted (skipped on a developer's machine, failed under CI=true).
#define ORVO_NEEDS_MOUNT(s)                                                              \
    do {                                                                                 \
        if (!(s).mounted) {                                                              \
            if (orvo_test::peers_required()) GTEST_FAIL() << "cannot mount a tmpfs: " << (s).why; \
            GTEST_SKIP() << "cannot mount a tmpfs: " << (s).why;                         \
        }                                                                                \
    } while (0)
