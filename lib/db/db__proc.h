// Process variables of objects (PROC_VAR records, key (object, name id)):
// so far their removal with the object, db__process_delete_var_all
// (declared in db__fwd.h).
#pragma once

#include "lib/db/db__fwd.h"
