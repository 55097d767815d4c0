// Test fixtures of the engine: dictionaries written with the dictionary
// writer into a temporary directory, and a minimal exclusive open.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/db/engine/dbe_cache.h"
#include "lib/db/engine/dbe_dict.h"
#include "lib/db/engine/dbe_dictgen.h"
#include "lib/db/engine/dbe_task.h"

// Captures both standard streams around engine calls.  The engine prints its
// error lines on standard output in the single-user build and on standard
// error otherwise; engine_errors() stops the capture and returns that stream
// together with standard error (where the other engine texts always go).
void capture_engine_output();
std::string engine_errors();
// Standard output of the capture engine_errors() last stopped.
const std::string &captured_stdout();

extern const char *const kSchemaA;
extern const char *const kSchemaB;

class DbeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Writes NAME.dbd from the text form.
    void write_dict(const std::string &name, const char *schema);
    // Reads the dictionaries of names (';'-separated) and opens exclusively.
    int32_t open(const char *names);
    std::string path(const std::string &file) const { return dir_ + "/" + file; }
    std::vector<uint8_t> read_file(const std::string &file) const;
    std::string dir_;
};

// Descriptors of this process that name a file below dir.
int open_descriptors_below(const std::string &dir);
