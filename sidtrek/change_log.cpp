#include "sidtrek/change_log.h"

#include <cstdio>

#include "host/vobext/vob_ext.h"

namespace {

std::string kind_word(int kind, tbs_dbid_t dbid) { return vob_utl_act_mtype_to_str(kind, dbid == 0); }

}  // namespace

void sidtrek_log_change(sidtrek_run_t &run, int kind, tbs_dbid_t dbid, const std::string &container,
                        const sidtrek_sid_entry_t &row) {
    if (!row.mapped || !run.log) return;
    std::fprintf(run.log, "%s,%lu,%s,%s,0%03lo,%s,0%03lo\n", kind_word(kind, dbid).c_str(),
                 static_cast<unsigned long>(dbid), container.c_str(), sidtrek_sid_text(row.old_sid).c_str(), 0ul,
                 sidtrek_sid_text(row.new_sid).c_str(), 0ul);
}

void sidtrek_log_failure(sidtrek_run_t &run, int kind, tbs_dbid_t dbid, const std::string &container,
                         const char *text) {
    std::fprintf(run.log ? run.log : stderr, "%s,%lu,%s,FAILED,%s\n", kind_word(kind, dbid).c_str(),
                 static_cast<unsigned long>(dbid), container.c_str(), text ? text : "");
}
