// Opening and closing databases, the engine environment, the settings that
// hold while nothing is open, and registered file renames.
#pragma once

#include <cstdint>

#include "lib/db/engine/dbe_task.h"

int32_t d_open_db(const char *names, const char *mode, dbe_task **task);
int32_t d_open_more_db(const char *names, dbe_task **task);
int32_t dbe_open(bool additional, const char *names, const char *mode);
int32_t dbe_read_environment();
int32_t d_close_db(dbe_task **task);
int32_t dbe_close_all(dbe_task **task, int dbn);

int32_t d_setpages(int data_pages, int log_pages);
int32_t d_set_max_files(int count, dbe_task **task);
// Asks the task's file gate about every data and key file of its open
// databases: those not open are opened (through the gate), those open are
// asked again.  DBE_OK, or the refusal of the first file refused.
int32_t d_judge_files(dbe_task **task);
int32_t d_set_taf_retries(int pause_ms, int attempts, dbe_task **task);

int32_t d_renfile(const char *db_name, int file, const char *new_name, dbe_task **task);
int32_t renfile_apply();
int32_t renfile_free_all(dbe_task **task);
