// Containers: one CONTAINER record per storage container (its pathname as
// a shared string) with the count of the versions and derived objects that
// use it.  A new container has count 0; the drop that brings it to 0
// deletes the record and its pathname's use.
#pragma once

#include <cstdint>

#include "include/tbs_types.h"
#include "lib/db/core/db__build.h"

// The new container's dbid.
template <class S>
tbs_dbid_t db__container_store_container(db_handle_t *h, const char *pathname);
DB__BUILDS(db__container_store_container);
// The pathname's string id.
template <class S>
uint64_t db__container_get_pname(db_handle_t *h, tbs_dbid_t container);
DB__BUILDS(db__container_get_pname);
// The new pathname is stored before the old one loses its use.
template <class S>
void db__container_update_pname(db_handle_t *h, tbs_dbid_t container, const char *pathname);
DB__BUILDS(db__container_update_pname);
// The container of the pathname, or 0; stores nothing.
template <class S>
tbs_dbid_t db__container_lookup_container(db_handle_t *h, const char *pathname);
DB__BUILDS(db__container_lookup_container);
template <class S>
void db__container_add_ref(db_handle_t *h, tbs_dbid_t container);
DB__BUILDS(db__container_add_ref);
// Below 0 is refused.
template <class S>
void db__container_drop_ref(db_handle_t *h, tbs_dbid_t container);
DB__BUILDS(db__container_drop_ref);
