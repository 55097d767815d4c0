// The prefix map's sub-area as tests see it: mapped, with the map set up
// afresh and emptied.
#pragma once

#include "lib/ks/shmem.h"
#include "nt/lib/ntpfxmap.h"

#include <cstdint>
#include <cstring>

struct pfxmap_view {
    shmem_subarea_t *sub = nullptr;
    unsigned char *map = nullptr;

    // False when the area or the sub-area cannot be had, or the map not
    // emptied.
    bool open() {
        shmem_area_t *a = nullptr;
        if (!shmem_create_area(nullptr, 1, &a) ||
            !shmem_create_subarea(a, NTPFXMAP_SIZE, ntpfxmap_subarea_id, &sub))
            return false;
        map = static_cast<unsigned char *>(shmem_get_subarea_addr(sub));
        ntpfxmap_forget_setup();
        return map && ntpfxmap_flush() == 0;
    }
    ~pfxmap_view() {
        ntpfxmap_forget_setup();
        if (sub) shmem_free_subarea(sub);
    }
    uint32_t u32(size_t off) const {
        uint32_t v;
        memcpy(&v, map + off, 4);
        return v;
    }
};
