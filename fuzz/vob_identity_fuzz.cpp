// The identity files of a VOB storage directory, "vob_oid" and
// "replica_uuid": any bytes read quietly give the same result for both
// files: 0 with an identifier whose text form reads back to it, or a
// failure with the null identifier.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "include/tbs_uuid.h"
#include "lib/vob/handle/map_stg.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({
        "c989f3ba.fa6d11f1.be54.a7:2c:40:be:12:07\n",
        "c989f3bafa6d11f1be54a72c40be1207",
        "   \n\tc989f3ba.fa6d11f1.be54.a7:2c:40:be:12:07   trailing words\n",
        "c989f3ba.fa6d11f1.be54.a7:2c:40:be:12:07c989f3ba.fa6d11f1.be54.a7:2c:40:be:12:07\n",
        "", "\n", "not-an-oid\n",
    });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    fuzz_write_file("vob_oid", data, size);
    fuzz_write_file("replica_uuid", data, size);
    const char *dir = fuzz_dir().c_str();
    tbs_oid_t oid;
    tbs_uuid_t uuid;
    tbs_status_t a = map_read_vob_oid(dir, 1, &oid);
    tbs_status_t b = map_read_replica_uuid(dir, 1, &uuid);
    FUZZ_CHECK(a == b);
    char text[TBS_UUID_STR_SIZE];
    if (a == 0) {
        tbs_oid_t again;
        FUZZ_CHECK(tbs_str_to_oid(tbs_oid_to_str(&oid, text), &again) == 0 && tbs_oid_eq(&oid, &again));
    } else {
        FUZZ_CHECK(tbs_oid_eq(&oid, &TBS_OID_NULL));
    }
    if (b == 0) {
        FUZZ_CHECK(std::memcmp(&uuid, &oid, sizeof uuid) == 0);
    } else {
        FUZZ_CHECK(tbs_uuid_eq(&uuid, &TBS_UUID_NULL));
    }
    return 0;
}
