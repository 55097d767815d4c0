// poold's setup procedure as a process: poold.conf from the built-in
// default or a template, and an existing file left alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/tbs/tbs_product.h"
#include "tests/poold/support/poold_env.h"

namespace fs = std::filesystem;
using namespace poold_test;

namespace {

// Checks what the setup command leaves in poold.conf: the built-in line, the host's template or
// the product's, in that order of preference from last to first. Each test starts poold through
// PooldOnStg, places templates with put_template(), calls setup and reads the result back with
// text_of(), which gives empty text for a file that cannot be opened. The templates lie outside
// the storage directory and would be seen by later tests, so TearDown() removes both.
std::string text_of(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class PooldSetup : public PooldOnStg {
protected:
    // The template of the host's or the product's configuration directory
    // (empty text: none).
    static void put_template(bool host, const std::string &text) {
        char buf[1024];
        const std::string path = host ? tbs_product_host_config_dir(buf, "vob/poold.template")
                                      : tbs_product_config_dir(buf, "vob/poold.template");
        if (text.empty()) {
            // Removing a file that does not exist is no error for fs::remove, so TearDown() can
            // clear templates that a test never wrote.
            fs::remove(path);
            return;
        }
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    void TearDown() override {
        if (!g_broker) return;  // the host was never set up
        put_template(true, "");
        put_template(false, "");
    }
};

TEST_F(PooldSetup, WithoutATemplateTheDefaultLineIsWrittenWithMode0644) {
    start("setup");
    EXPECT_EQ(call("setup"), "status 0");
    EXPECT_EQ(text_of(at("poold.conf")), "DeferredSourceContainerDeletion=no\n");
    EXPECT_EQ(mode_of("poold.conf"), 0644u);
    EXPECT_FALSE(fs::exists(at("poold.conf.tmp")));
    EXPECT_TRUE(p.saw("Created poold.conf in vob storage directory.")) << p.out;
    // An existing file stays as it is.
    std::ofstream(at("poold.conf")) << "KvfsServer=no\n";
    EXPECT_EQ(call("setup"), "status 0");
    EXPECT_EQ(text_of(at("poold.conf")), "KvfsServer=no\n");
}

TEST_F(PooldSetup, TheHostTemplateWinsOverTheProducts) {
    start("template");
    put_template(false, "DeferredSourceContainerDeletion=product\n");
    put_template(true, "DeferredSourceContainerDeletion=yes\nKvfsMaxConnections = 4\n");
    EXPECT_EQ(call("setup"), "status 0");
    EXPECT_EQ(text_of(at("poold.conf")),
              "DeferredSourceContainerDeletion=yes\nKvfsMaxConnections = 4\n");
    put_template(true, "");
    // Setup leaves an existing poold.conf alone, so the file must go before the product's template
    // can show.
    fs::remove(at("poold.conf"));
    EXPECT_EQ(call("setup"), "status 0");
    EXPECT_EQ(text_of(at("poold.conf")), "DeferredSourceContainerDeletion=product\n");
}

TEST_F(PooldSetup, TracingShowsEachStepOfTheSetup) {
    // The child takes its environment when it is started. Setting the variables just around
    // start() traces this poold and leaves servers started later in the same test process
    // untraced.
    setenv("TRACE_VERBOSITY", "3", 1);
    setenv("TRACE_SUBSYS", "vobsvr", 1);
    start("traced");
    unsetenv("TRACE_VERBOSITY");
    unsetenv("TRACE_SUBSYS");
    EXPECT_EQ(call("setup"), "status 0");
    EXPECT_TRUE(p.saw("vobsvr_setup called")) << p.out;
    EXPECT_TRUE(p.saw("Setting up poold.conf file from internal defaults.")) << p.out;
    EXPECT_EQ(call("setup"), "status 0");
    EXPECT_TRUE(p.saw("poold.conf file already exists.  Not changing.")) << p.out;
    put_template(true, "KvfsServer=no\n");
    fs::remove(at("poold.conf"));
    EXPECT_EQ(call("setup"), "status 0");
    char buf[1024];
    EXPECT_TRUE(p.saw(std::string("Setting up poold.conf file from ") +
                      tbs_product_host_config_dir(buf, "vob/poold.template") + "."))
        << p.out;
    // Deferred deletion traces under its own facility only.
    EXPECT_EQ(p.out.find("vobsvr_defdel_init called"), std::string::npos) << p.out;
}

}  // namespace
