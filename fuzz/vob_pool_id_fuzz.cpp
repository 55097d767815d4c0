// A pool's "pool_id" file: any bytes give 0 with a record of a known pool
// kind whose fields print back into a line that reads the same record, or
// a failure with a zero record.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "include/tbs_uuid.h"
#include "lib/vob/handle/map_stg.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    const std::string id = "c989f3ba.fa6d11f1.be54.a7:2c:40:be:12:07";
    // Besides complete records, the seeds hold a last line without a newline, a kind letter
    // outside s, d and c, missing fields, and a comment of 601 characters before the record.
    return fuzz_texts({
        "# pool identity\npoolkind=s pool_oid=" + id + " replica_uuid=" + id + " vob_oid=" + id + "\n",
        "poolkind=d pool_oid=" + id + " replica_uuid=" + id + " vob_oid=" + id,
        "poolkind=x pool_oid=" + id + " replica_uuid=" + id + " vob_oid=" + id + "\n",
        "# only a comment\n", "poolkind=c pool_oid=" + id + "\n",
        "#" + std::string(600, 'c') + "\npoolkind=s\n",
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    std::string path = fuzz_write_file("pool_id", data, size);
    // Not initialised, so the zero check after a failure depends on the reader clearing the record
    // itself.
    map_pool_id_t id;
    tbs_status_t st;
    {
        FILE *f = std::fopen(path.c_str(), "r");
        if (!f) return 0;
        st = map__read_pool_id(f, path.c_str(), &id);
        std::fclose(f);
    }
    const map_pool_id_t zero{};
    if (st != 0) {
        FUZZ_CHECK(std::memcmp(&id, &zero, sizeof id) == 0);
        return 0;
    }
    FUZZ_CHECK(id.poolkind >= 1 && id.poolkind <= 3);
    // One buffer for each identifier, because all three texts are operands of a single expression
    // and would overwrite each other in a shared one.
    char a[TBS_UUID_STR_SIZE], b[TBS_UUID_STR_SIZE], c[TBS_UUID_STR_SIZE];
    // The kind indexes " sdc", so 1 gives s, 2 gives d and 3 gives c. The range check above keeps
    // the index off the leading space and inside the string.
    std::string line = std::string("poolkind=") + " sdc"[id.poolkind] +
                       " pool_oid=" + tbs_oid_to_str(&id.pool_oid, a) +
                       " replica_uuid=" + tbs_uuid_to_str(&id.replica_uuid, b) +
                       " vob_oid=" + tbs_oid_to_str(&id.vob_oid, c) + "\n";
    // The stream reads straight from line, which must stay unchanged until the stream is closed.
    FILE *g = fmemopen(line.data(), line.size(), "r");
    map_pool_id_t again;
    FUZZ_CHECK(map__read_pool_id(g, "again", &again) == 0);
    std::fclose(g);
    FUZZ_CHECK(std::memcmp(&id, &again, sizeof id) == 0);
    return 0;
}
