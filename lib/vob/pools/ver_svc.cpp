#include "lib/vob/pools/ver_svc.h"

const char *tbs_text_mode_to_str(tbs_text_mode_t mode) {
    switch (mode) {
    case 1: return "crlf";
    case 2: return "cr";
    case 3: return "lf";
    default: return "";
    }
}
