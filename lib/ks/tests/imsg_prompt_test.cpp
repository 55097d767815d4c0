/*
 * Drives each kind of prompt by its three routes: dialogue on the console, procedures supplied by
 * the program, and an external prompting tool. Console and tool cases run as named scenarios in a
 * child process, which prints result codes and answers on standard output for the parent to
 * compare. The procedure case runs in the test process and has to undo its settings. Among the
 * result codes the expectations rely on, 2 is an answer or "proceed", 1 is cancel or abort, 4 is
 * yes and 8 is no.
 */
#include "lib/ks/imsg_prompt.h"

#include "lib/ks/imsg.h"
#include "lib/ks/imsg_log.h"
#include "lib/ks/ntregy.h"
#include "lib/ks/tests/support/child_run.h"

#include "tests/common/temp_dir.h"
#include "tests/common/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The null pointer ends the list. Answers are positions counted from 1, so red is 1 and blue is 3.
const char *const kItems[] = {"red", "green", "blue", nullptr};

// Takes ownership of the array. The numbers end with a zero, and the bound still allows a look at
// index IMSG_PROMPT_LIST_MAX, where the zero of a completely full list sits. A null array prints
// just the code, as in "1:" for a cancelled prompt.
void print_list(int rc, int *a) {
    printf("%d:", rc);
    for (int i = 0; a && i <= IMSG_PROMPT_LIST_MAX && a[i]; i++) printf(" %d", a[i]);
    printf("\n");
    free(a);
}

// Takes ownership of the text. The brackets make an empty answer or a kept newline visible, and
// "(none)" tells a null answer from an empty one.
void print_text(int rc, char *t) {
    printf("%d:[%s]\n", rc, t ? t : "(none)");
    free(t);
}

// Each scenario prints the results of its prompts on standard output; the
// dialogue goes to standard error.
CHILD_SCENARIO(yes_no_12) { printf("%d\n", imsg_prompt_yes_no(0, "Continue?", 12, 8)); }
// Both prompts read the same input, so the second must go on exactly after the line the first one
// used. The mask 13 is yes (4) and no (8) plus 1.
CHILD_SCENARIO(yes_no_all) {
    printf("%d\n", imsg_prompt_yes_no(0, "Go?", 13, 4));
    printf("%d\n", imsg_prompt_yes_no(0, "Go?", 13, 4));
}
// The first prompt passes zero for both the allowed answers and the default. The expected dialogue
// shows that this accepts both answers and defaults to abort.
CHILD_SCENARIO(proceed_twice) {
    printf("%d\n", imsg_prompt_proceed(0, "Ready", 0, 0));
    printf("%d\n", imsg_prompt_proceed(0, "Ready", 3, 2));
}
// The pointer is null again at the start of each round, so a cancelled prompt can't show the
// numbers of the round before.
CHILD_SCENARIO(list_single) {
    for (int i = 0; i < 3; i++) {
        int *a = nullptr;
        int rc = imsg_prompt_list("Colour", kItems, nullptr, 0, &a);
        print_list(rc, a);
    }
}
CHILD_SCENARIO(list_multiple) {
    int *a = nullptr;
    int rc = imsg_prompt_list("Colours", kItems, nullptr, 1, &a);
    print_list(rc, a);
}
// Six prompts share one input, so a prompt that reads a line too many or too few shifts the
// results of the ones after it.
CHILD_SCENARIO(texts) {
    char *t = nullptr;
    int rc = imsg_prompt_text("Name", "anon", 0, &t);
    print_text(rc, t);
    rc = imsg_prompt_text("Name", "anon", 0, &t);
    print_text(rc, t);
    rc = imsg_prompt_text("Comment\n", "old text", 1, &t);
    print_text(rc, t);
    rc = imsg_prompt_text("Comment\n", "old text", 1, &t);
    print_text(rc, t);
    rc = imsg_prompt_file("File", "a.txt", nullptr, nullptr, &t);
    print_text(rc, t);
    // The previous text is already freed here, so the "(none)" the test expects depends on the
    // prompt storing null in t.
    rc = imsg_prompt_text("Name", nullptr, 0, &t);  // end of input, no default
    print_text(rc, t);
}
// The exit status packs the three results as decimal digits: 1, 1 and 1 give 111. An answer stored
// in spite of daemon mode gives 1 instead.
CHILD_SCENARIO(daemon_asks_nothing) {
    imsg_init_daemon(nullptr);
    char *t = nullptr;
    int *a = nullptr;
    int r1 = imsg_prompt_text("Name", "anon", 0, &t);
    int r2 = imsg_prompt_yes_no(0, "Go?", 13, 4);
    int r3 = imsg_prompt_list("Colour", kItems, nullptr, 0, &a);
    // Standard output and error feed the daemon's pipe now: the exit status
    // tells.
    _exit(t || a ? 1 : r1 * 100 + r2 * 10 + r3);
}

struct dialogue {
    const char *scenario;
    std::string input;
    std::string out;  // results
    std::string err;  // the dialogue, exactly
};

TEST(ImsgPromptConsole, DialoguesThroughPipedInput) {
    const std::string menu =
        "Colour\n\n1)\tred\n2)\tgreen\n3)\tblue\n\nEnter a value from 1-3, 0 to Cancel: \n";
    // Answers may be shortened, in either case and after blanks: "  YE" is yes and "ab" is abort.
    // An empty line or the end of input takes the default, but for a list the end of input
    // cancels. In the first list row 2 is taken, 0 cancels, and 7 is out of range, so the menu
    // appears a fourth time before 3 is taken.
    const dialogue rows[] = {
        {"yes_no_12", "a\ny\n", "4\n",
         "Continue? [no] Please answer with one of the following: yes, no\nContinue? [no] "},
        {"yes_no_12", "  YE\n", "4\n", "Continue? [no] "},
        {"yes_no_12", "\n", "8\n", "Continue? [no] "},
        {"yes_no_12", "", "8\n", "Continue? [no] "},
        {"yes_no_all", "n\n\n", "8\n4\n", "Go? [yes] Go? [yes] "},
        {"proceed_twice", "x\np\nab\n", "2\n1\n",
         "Ready [abort] Please answer with one of the following: abort, proceed\nReady [abort] "
         "Ready [proceed] "},
        {"list_single", "2\n0\n7\n3\n", "2: 2\n1:\n2: 3\n", menu + menu + menu + "\n\n" + menu},
        {"list_single", "", "1:\n1:\n1:\n", menu + menu + menu},
        {"list_multiple", "1,3 2\n", "2: 1 3 2\n",
         "Colours\n\n1)\tred\n2)\tgreen\n3)\tblue\n\nEnter a value from 1-3, 0 to Cancel: \n"},
    };
    for (const dialogue &d : rows) {
        SCOPED_TRACE(std::string(d.scenario) + " <- " + d.input);
        child_result r = child_run_input(d.scenario, {}, &d.input);
        EXPECT_EQ(r.out, d.out);
        EXPECT_EQ(r.err, d.err);
    }
}

TEST(ImsgPromptConsole, TextDefaultsAndMultipleLines) {
    // Line by line: Bob answers the first prompt, the empty line takes "anon", the lone dot
    // accepts "old text", the next dot ends the two typed lines, and the last empty line takes
    // "a.txt". Nothing is left for the sixth prompt.
    std::string input = "Bob\n\n.\nfirst\nsecond\n.\n\n";
    child_result r = child_run_input("texts", {}, &input);
    // The multi-line prompt shows the default between its two messages,
    // which are output messages.
    const std::string between = "Default:\n  (\".\" to accept default)\n";
    EXPECT_EQ(r.out, "2:[Bob]\n2:[anon]\n" + between + "2:[old text]\n" + between +
                         "2:[first\nsecond\n]\n2:[a.txt]\n2:[(none)]\n");
    // The newline that ends "Comment" in the request is not shown, and a prompt without a default
    // has neither brackets nor a blank after it.
    EXPECT_EQ(r.err, "Name [anon] Name [anon] old text\nCommentold text\nCommentFile [a.txt] Name");
}

TEST(ImsgPromptConsole, MultipleChoiceStopsAt128Numbers) {
    std::string line;
    // Builds "1,2,3,1,2,..." with 200 numbers. Repeated numbers are kept in the answer, so the
    // result can only be shortened by the limit.
    for (int i = 0; i < 200; i++) line += (i ? "," : "") + std::to_string(i % 3 + 1);
    line += "\n";
    child_result r = child_run_input("list_multiple", {}, &line);
    std::string want = "2:";
    for (int i = 0; i < 128; i++) want += " " + std::to_string(i % 3 + 1);
    EXPECT_EQ(r.out, want + "\n");
    // A number outside the list discards the line and asks again.
    std::string bad = "1,4\n1,-2\n3\n";
    // The 1 in "1,4" and "1,-2" is valid by itself, yet it must not turn up in the result: a line
    // is taken whole or not at all.
    r = child_run_input("list_multiple", {}, &bad);
    EXPECT_EQ(r.out, "2: 3\n");
}

// A line is waiting on standard input, so a prompt that did read would have an answer to return.
TEST(ImsgPromptConsole, DaemonAsksNothing) {
    std::string input = "ignored\n";
    child_result r = child_run_input("daemon_asks_nothing", {}, &input);
    EXPECT_EQ(r.status, 111);
}

// ---- prompt procedures ----

struct seen {
    std::vector<std::string> calls;
};
// The answer is allocated with strdup because whoever asked releases it with free. The last
// argument is the pointer given to imsg_use_prompt_procs.
int proc_text(const char *prompt, const char *, int, char **answer, void *v) {
    static_cast<seen *>(v)->calls.push_back(std::string("text ") + prompt);
    *answer = strdup("from window");
    return 2;
}
// The test also passes 8 as the default, so the result alone proves little; the recorded call
// shows that this procedure ran.
int proc_yes_no(int type, const char *prompt, int allowed, int dflt, void *v) {
    static_cast<seen *>(v)->calls.push_back("yes_no " + std::to_string(type) + " " + prompt + " " +
                                            std::to_string(allowed) + " " + std::to_string(dflt));
    return 8;
}
void window_out(void *, const char *) {}

TEST(ImsgPromptProcs, UsedWhileOutputGoesToAWindow) {
    seen s;
    // Zeroed first, so the procedures not set below are null, the one for proceed among them.
    imsg_prompt_procs_t p{};
    p.text = proc_text;
    p.yes_no = proc_yes_no;
    imsg_use_prompt_procs(&p, &s);
    imsg_window_t win{window_out, nullptr};
    imsg_use_window(&win);
    char *t = nullptr;
    EXPECT_EQ(imsg_prompt_text("Name", nullptr, 0, &t), 2);
    EXPECT_STREQ(t, "from window");
    free(t);
    EXPECT_EQ(imsg_prompt_yes_no(4, "Sure", 12, 8), 8);
    // The default asked for is proceed (2), but without a procedure the cautious answer 1 comes
    // back.
    EXPECT_EQ(imsg_prompt_proceed(4, "Sure", 3, 2), 1);  // no procedure: abort
    EXPECT_EQ(s.calls, (std::vector<std::string>{"text Name", "yes_no 4 Sure 12 8"}));
    // Routes and procedures outlast the test, while s is a local variable; both settings must be
    // reset before it goes out of scope.
    imsg_redirect_output(imsg_append_proc_default, nullptr, imsg_append_proc_default, nullptr);
    imsg_use_prompt_procs(nullptr, nullptr);
}

// ---- the prompting tool ----

CHILD_SCENARIO(tool_prompts) {
    // The parent chooses the prompt by name through the environment. An unset or unknown name
    // matches no branch and prints nothing.
    const char *what = getenv("TOOL_PROMPT");
    std::string w = what ? what : "";
    char *t = nullptr;
    int *a = nullptr;
    int rc = 0;
    if (w == "text") rc = imsg_prompt_text("Say \"hi\"", "d \"q\"", 1, &t);
    if (w == "password") rc = imsg_prompt_password("Password", &t);
    if (w == "file") rc = imsg_prompt_file("Pick", "a.c", "/src", "*.c", &t);
    if (w == "list") rc = imsg_prompt_list("Colour", kItems, nullptr, 1, &a);
    if (w == "txt_list") rc = imsg_prompt_txt_list("Choose", "/tmp/items", 0, &a);
    if (w == "text" || w == "password" || w == "file") print_text(rc, t);
    if (w == "list" || w == "txt_list") print_list(rc, a);
    // The allowed mask is 1, abort alone, with proceed as the default, yet the tool is expected to
    // be offered both answers.
    if (w == "proceed") printf("%d\n", imsg_prompt_proceed(6, "Go on", 1, 2));
    if (w == "yes_no") printf("%d\n", imsg_prompt_yes_no(4, "Keep?", 12, 4));
}

class ImsgPromptTool : public ::testing::Test {
protected:
    orvo_test::host_root root{"prompt_tool_"};
    // Declared after root because its initializer uses it; members are initialized in order of
    // declaration.
    std::string record = root / "argv";
    // Builds a product home in the temporary root with the tool linked in as home/bin/korvask. A
    // failed assertion here keeps the test body from running.
    void SetUp() override {
        root.make_dirs("home/bin");
        ASSERT_EQ(ntregy_set_param(NTREGY_PRODUCT_HOME, (root / "home").c_str(), nullptr), 0u);
        ASSERT_EQ(symlink(KORVASK_PATH, (root / "home/bin/korvask").c_str()), 0);
    }
    // The tool's arguments, with the answer file's name as "<out>".
    std::vector<std::string> recorded() const {
        std::vector<std::string> args;
        std::string cur;
        // A zero byte ends each argument, so empty arguments and ones with blanks or quotes come
        // through unchanged.
        for (unsigned char c : orvo_test::file_bytes(record)) {
            if (c) {
                cur += static_cast<char>(c);
                continue;
            }
            args.push_back(cur);
            cur.clear();
        }
        // The answer file's name can't be known beforehand. Writing the bound as i + 1 avoids both
        // a read past the end and unsigned wraparound when nothing was recorded.
        for (size_t i = 0; i + 1 < args.size(); i++)
            if (args[i] == "-outfile") args[i + 1] = "<out>";
        return args;
    }
    // An empty answer or a null status leaves its variable unset, which is not the same as passing
    // an empty value or "0".
    child_result ask(const char *what, const std::string &answer, const char *status) {
        std::vector<std::string> env = {"ORVO_FORCE_GUI=1", std::string("TOOL_PROMPT=") + what,
                                        "KORVASK_RECORD=" + record};
        if (!answer.empty()) env.push_back("KORVASK_ANSWER=" + answer);
        if (status) env.push_back(std::string("KORVASK_STATUS=") + status);
        return child_run("tool_prompts", env);
    }
};

TEST_F(ImsgPromptTool, ArgumentsAndAnswers) {
    using args = std::vector<std::string>;
    struct row {
        // Exit statuses map to results: for proceed 0 gives 2 and 3 gives 1, for yes_no 0, 1 and 2
        // give 4, 8 and 1. In the txt_list row just the number before each colon counts, so "3:4
        // 5" yields 3.
        const char *what, *answer, *status, *out;
        args argv;
    } rows[] = {
        {"text", "typed", nullptr, "2:[typed]\n",
         {"text", "-prompt", "Say \"hi\"", "-outfile", "<out>", "-multi_line", "-default", "d \"q\""}},
        {"text", "", "1", "1:[(none)]\n",
         {"text", "-prompt", "Say \"hi\"", "-outfile", "<out>", "-multi_line", "-default", "d \"q\""}},
        {"password", "s3cret", nullptr, "2:[s3cret]\n", {"password", "-prompt", "Password", "-outfile", "<out>"}},
        {"file", "b.c", nullptr, "2:[b.c]\n",
         {"file", "-prompt", "Pick", "-outfile", "<out>", "-pattern", "*.c", "-default", "a.c",
          "-directory", "/src"}},
        {"list", "1 3\n", nullptr, "2: 1 3\n",
         {"list", "-prompt", "Colour", "-outfile", "<out>", "-items", "1,2,3", "-choices", "-prefer_gui"}},
        {"txt_list", "2: green\n3:4 5\n", nullptr, "2: 2 3\n",
         {"list", "-prompt", "Choose", "-outfile", "<out>", "-dfile", "/tmp/items", "-prefer_gui"}},
        {"proceed", "", "0", "2\n",
         {"proceed", "-prompt", "Go on", "-type", "error", "-default", "proceed", "-mask", "abort,proceed"}},
        {"proceed", "", "3", "1\n",
         {"proceed", "-prompt", "Go on", "-type", "error", "-default", "proceed", "-mask", "abort,proceed"}},
        {"yes_no", "", "0", "4\n", {"yes_no", "-prompt", "Keep?", "-type", "warning", "-default", "yes", "-mask", "yes,no"}},
        {"yes_no", "", "1", "8\n", {"yes_no", "-prompt", "Keep?", "-type", "warning", "-default", "yes", "-mask", "yes,no"}},
        {"yes_no", "", "2", "1\n", {"yes_no", "-prompt", "Keep?", "-type", "warning", "-default", "yes", "-mask", "yes,no"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.what) + " status " + (r.status ? r.status : "-"));
        // Several rows expect the same arguments, so a record left by the row before could hide
        // that the tool never ran.
        unlink(record.c_str());
        child_result c = ask(r.what, r.answer, r.status);
        EXPECT_EQ(c.out, r.out) << c.err;
        EXPECT_EQ(recorded(), r.argv);
    }
}

// The limit also holds for numbers read from the tool's answer, here separated by blanks: 200 go
// in and the first 128 come out.
TEST_F(ImsgPromptTool, ListAnswersStopAt128Numbers) {
    std::string many;
    for (int i = 0; i < 200; i++) many += std::to_string(i % 3 + 1) + " ";
    child_result c = ask("list", many, nullptr);
    std::string want = "2:";
    for (int i = 0; i < 128; i++) want += " " + std::to_string(i % 3 + 1);
    EXPECT_EQ(c.out, want + "\n");
}

TEST(ImsgReadOutfile, WholeFileOrNull) {
    orvo_test::temp_dir dir("outfile_");
    EXPECT_EQ(imsg_read_outfile((dir / "missing").c_str()), nullptr);
    std::string big(10000, 'x');
    FILE *f = fopen((dir / "f").c_str(), "w");
    fputs(big.c_str(), f);
    // Closing flushes the buffered text; before that the file could still be incomplete when it is
    // read.
    fclose(f);
    char *t = imsg_read_outfile((dir / "f").c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t), big);
    free(t);
}

}  // namespace
