// Attribute value texts from users: the first byte picks the value type
// (and a type name is read from the rest), the rest is the text.  A parsed
// value prints back and copies equal; integer and opaque texts read again
// give an equal value; area values are freed with their area.
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "lib/ks/stg.h"
#include "lib/vob/model/val.h"

std::vector<fuzz_bytes> fuzz_seeds() {
    return fuzz_texts({"\x01" "0x1F", "\x01" "010", "\x01" "12abc", "\x02" "2.5e3", "\x03" "today",
                       "\x04\"a\\tb\"", "\x04" "abc", "\x05" "0A1b\n2C", "\x05" "ABC", "\x05",
                       "\x06" "integer", "\x09" "x"});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = (fuzz_product_host(), fuzz_quiet_messages(), true);
    (void)once;
    if (size == 0) return 0;
    std::string text = fuzz_text(data + 1, size - 1);
    vob_vtype_t vtype = data[0] % 8;
    vob_vtype_t named = 0;
    if (val_str_to_vtype(text.c_str(), &named) == 0) FUZZ_CHECK(named >= 1 && named <= 5);

    stg_area_t *area = (data[0] & 8) ? stg_create_area(64) : STG_AREA_HEAP;
    vob_value_t v{};
    if (val_str_to_value(vtype, text.c_str(), area, &v) == 0) {
        FUZZ_CHECK(vtype >= 1 && vtype <= 5);
        char *printed = nullptr;
        FUZZ_CHECK(val_value_to_str(&v, 1, STG_AREA_HEAP, &printed) == 0);
        if (vtype == VOB_VTYPE_INTEGER || vtype == VOB_VTYPE_OPAQUE) {
            vob_value_t again{};
            FUZZ_CHECK(val_str_to_value(vtype, printed, STG_AREA_HEAP, &again) == 0 ||
                       (vtype == VOB_VTYPE_OPAQUE && v.u.opaque.count == 0));
            if (again.vtype) {
                FUZZ_CHECK(val_quickcmp_value(&v, &again) == 1);
                val_free_value(&again);
            }
        }
        stg_free(printed);
        vob_value_t copy{};
        FUZZ_CHECK(val_copy_value(&v, STG_AREA_HEAP, &copy) == 0);
        FUZZ_CHECK(vtype == VOB_VTYPE_REAL || val_quickcmp_value(&v, &copy) == 1);
        val_free_value(&copy);
        if (area == STG_AREA_HEAP) val_free_value(&v);
    }
    if (area != STG_AREA_HEAP) stg_delete_area(&area);
    return 0;
}
