#include "lib/db/db__dl.h"

db__dl_table_t db__dl_table = {};
