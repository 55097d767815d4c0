// dbinspect: the consistency check of an engine database's files.
//
// Built once per address width (against orvodbe_su and orvodbe32_su); the
// program picks the build from page 0 of the database's first file.  The
// run opens the database read-only, holds its dictionary's open-lock byte
// exclusively (a database in use is refused), derives set and key tables
// from the dictionary, checks every selected key file and then every
// selected data file, and reports each problem under the record or node
// where it was found, by error number (the table in dbinspect_report.cpp).
// It writes nothing to the database.  Every count, offset and pointer read
// from a file is bounded by the file before use; walks are bounded by the
// file's slot count, a visited map and the tree's maximum depth.
//
// Output: reports, summary, warnings and the interrupt prompt on standard
// output, progress and the refusals on standard error.  dbinspect_main returns the
// exit status; the engine's state is released before it returns, so it
// can run again in the same process.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/db/engine/dbe_config.h"

struct dbi_settings {
    bool sets = false, key_structure = false, keys_from_data = false, data_from_keys = false,
         timestamps = false;
    int report_interval = -1;
    int cache_pages = 64;
    int open_files = 0;
    bool traceback = false, counts = false, read_only = false;
    int processes = 1;
    bool file_percent = false;
    int file_percent_interval = 1;
    std::string db_name;
    std::vector<std::string> file_names;
    // pagescan: the one dictionary file to check (-1: by name), and where
    // a checker of the parallel mode writes its tally instead of the
    // summary ("": print the summary).
    int file_number = -1;
    std::string tally_path;
};

// Parses the arguments after the program name.  Prints the warnings;
// false when no database name was given (the caller prints the usage).
bool dbinspect_parse_args(int argc, char **argv, dbi_settings &s);
void dbinspect_usage();

// The whole run: 0 or 1.
int dbinspect_main(int argc, char **argv);
// The run with settings already parsed (pagescan enters here).
int dbinspect_run(const dbi_settings &s);
// The SIGINT prompt and the SIGTERM stop (on the runtime's interrupt
// thread): the programs ask for them; runs then install them after
// parsing.  SIGTERM prints "dbinspect: terminated" and exits 1 at once.
void dbinspect_use_interrupt_prompt();
void dbinspect_install_interrupt();
void dbinspect_on_interrupt(int sig);
void dbinspect_on_terminate(int sig);

// The per-file checker's argument vector for file k (the program name
// first); the parallel mode runs it from PATH.
std::vector<std::string> dbinspect_pagescan_argv(const dbi_settings &s, int file);
// A checker of the parallel mode: the run's check options from its
// environment (DBINSPECT_CHECKS; unset: as given), and with
// DBINSPECT_REPORT=PREFIX its standard output into the new file PREFIX.out
// and its tally for PREFIX.tally.  False when the report cannot be made.
bool dbinspect_checker_settings(dbi_settings &s);
// A checker's tally as its text holds it ("dbinspect tally 1", then
// "errors E", "faulty F", "status S" and, with counts, the rows "records",
// "sets" and "keys", each its count and values): false unless every field
// reads, no count is negative and each row has the table's size.
struct dbi_tally {
    int64_t errors = 0, faulty = 0;
    int32_t status = 0;
    std::vector<int64_t> recs, sets, keys;
};
bool dbinspect_parse_tally(const std::string &text, bool counts, size_t nrec, size_t nset, size_t nkey,
                           dbi_tally *t);

// After an open that failed with the engine's -35: "PROGRAM: the database
// name or a path of its files is too long: NAME" on standard error (the
// name cut to 80 characters and "...").  Nothing for other statuses.
void dbinspect_say_name_too_long(const char *program, const std::string &name, int32_t status);

// When the database's files have the other width, runs the sibling build
// (program, or program + "32") beside this one with the same arguments;
// returns when there is nothing to do or it cannot be run.
void dbinspect_exec_width(char **argv, const char *program);

// The address width of a database's files, from page 0 of the first file
// of its dictionary: 32, 64, or 0 when it cannot be told.
int dbinspect_layout_of(const std::string &db_name);
// The name of the first file of a dictionary's bytes (empty: none).
std::string dbinspect_first_file(const uint8_t *dict, size_t n);
// The width a page 0 shows by where its version text stands (0: neither).
int dbinspect_page0_width(const uint8_t *page0, size_t n);
