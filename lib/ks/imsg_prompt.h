// Prompts: questions to the user on the console, through a program's own
// prompt procedures, or through the prompting tool korvask.
//
// Results: text, password and file prompts 2 with an allocated answer (the
// caller frees it with free), else 1; list prompts 2 with an allocated array
// of at most 128 chosen item numbers (1-based) ended by 0, else 1; proceed 1
// (abort) or 2 (proceed); yes/no 1 (abort), 4 (yes) or 8 (no).  The same
// values are the bits of the allowed-answer masks.  In daemon mode nothing is
// asked (1; proceed and yes/no: abort).  A prompt never raises.
#pragma once

enum : int {
    IMSG_PROMPT_NOT_ANSWERED = 1, IMSG_PROMPT_ANSWERED = 2,
    IMSG_ANSWER_ABORT = 1, IMSG_ANSWER_PROCEED = 2, IMSG_ANSWER_YES = 4, IMSG_ANSWER_NO = 8,
};
// The most item numbers a list answer holds (the array has one more for
// the final 0).
inline constexpr int IMSG_PROMPT_LIST_MAX = 128;

int imsg_prompt_text(const char *prompt, const char *dflt, int multi_line, char **answer);
int imsg_prompt_password(const char *prompt, char **answer);
int imsg_prompt_file(const char *prompt, const char *dflt, const char *dir, const char *pattern,
                     char **answer);
int imsg_prompt_list(const char *prompt, const char *const *items, void *value, int multiple,
                     int **answer);
// Only through the prompting tool: the items are read from a file.
int imsg_prompt_txt_list(const char *prompt, const char *items_file, int multiple, int **answer);
int imsg_prompt_proceed(int type, const char *prompt, int allowed, int dflt);
int imsg_prompt_yes_no(int type, const char *prompt, int allowed, int dflt);

// A program's own prompt procedures, used while its type-0 output procedure
// is not the default one; each gets the user value last.
struct imsg_prompt_procs_t {
    int (*text)(const char *prompt, const char *dflt, int multi_line, char **answer, void *value);
    int (*file)(const char *prompt, const char *dflt, const char *dir, const char *pattern,
                char **answer, void *value);
    int (*list)(const char *prompt, const char *const *items, void *list_value, int multiple,
                int **answer, void *value);
    int (*proceed)(int type, const char *prompt, int allowed, int dflt, void *value);
    int (*yes_no)(int type, const char *prompt, int allowed, int dflt, void *value);
    int (*password)(const char *prompt, char **answer, void *value);
};
// Installs the procedures, or clears them for a null record or value 0.
void imsg_use_prompt_procs(const imsg_prompt_procs_t *procs, void *value);

// A whole file as an allocated text (free with free); null when it cannot
// be opened or read.
char *imsg_read_outfile(const char *path);
