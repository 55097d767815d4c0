// Process runner and editor invocation.
//
// A child is always started from an argument vector (posix_spawn), never
// through a shell: a command line is split into words with the command-line
// parser and each word's %NAME% references are expanded; a program vector is
// passed as it is.  A program name without '/' is looked up on PATH only.
// Only the no-window runs start the shell (SHELL, else /bin/sh, with "-c").
// Runs of several threads go on side by side, each waiting for its own
// child; the sysutl mutex guards only the runner's own tables (the shell
// found once, the children of the no-wait run).  A windowed run's pipe is
// never inherited by another run's child.  The confined run alone forks: its child takes on another identity before the
// program starts, which a spawn cannot do.
#pragma once

struct imsg_list_t;

// Events of a listened run: 1 about to start the child (code 0), 2 the
// interval elapsed while the child runs (code 0), 3 the run is over (code:
// 0 when the program was found on PATH or by its path, 1 when it ran under
// the name given, else the error of a failed run).
enum : int { SYSUTL_RUN_STARTING = 1, SYSUTL_RUN_INTERVAL = 2, SYSUTL_RUN_DONE = 3 };

struct sysutl_run_listener_t {
    void (*callback)(int event, void *user, int code);  // null: no listener
    void *user;
    int interval;  // milliseconds between events 2
};

// Each returns the child's exit status (128 + the signal for a child that a
// signal ended), or -1.  The error number is 0 after a completed run, the
// error of a failed pipe, and 8 (ENOEXEC) after any other failure, which is
// reported as "Can't exec" with the command.
int sysutl_system_redirect(const char *command, int *error);
int sysutl_system_redirect_with_listener(const char *command, const sysutl_run_listener_t *listener,
                                         int *error);
// argv: null-terminated, element 0 included.
int sysutl_invokev_redirect(const char *program, char *const *argv, int *error);
// The same with the environment envp (null-terminated; null: this
// process's) and, with close_others, only descriptors 0 to 2 in the child.
int sysutl_invokev_env_redirect(const char *program, char *const *argv, char *const *envp,
                                int close_others, int *error);
// A confined run of a program vector: standard input from /dev/null,
// standard output and error on out_fd (-1: this process's), no other
// descriptor, the environment envp (null: an empty one), a process group
// of its own, every signal at its default.  uid and gid other than -1 are
// taken on by the child (real, effective and saved; no supplementary
// groups) before the program starts; a child that cannot take them runs
// nothing and the run fails.  limit_seconds above 0: when that time passes
// the child's process group is killed (SIGKILL) and *timed_out set.
struct sysutl_confined_t {
    char *const *envp;
    int out_fd;
    long uid, gid;
    int limit_seconds;
};
// The exit status (128 + the signal), or -1 with *error 8 after "Can't
// exec" (a program not found, a failed start, an identity not taken).
int sysutl_invokev_confined(const char *program, char *const *argv, const sysutl_confined_t *how,
                            int *timed_out, int *error);
// mode 0: a command line; otherwise a program and its vector.
int sysutl_invoke_general_redirect(int mode, const char *text, char *const *argv, int *error);
int sysutl_invoke_general_redirect_with_listener(int mode, const char *text, char *const *argv,
                                                 const sysutl_run_listener_t *listener, int *error);

// The shell runs a command: the exit status, or -1 with errno set.
int sysutl_system_no_window(const char *command);
// The same without waiting: 0 once started, or -1 with errno set.
int sysutl_invoke_no_window_no_wait(const char *command);
// The shell (each output may be null): path (1024 bytes) and name (256),
// and the switch "-c".  0, or 1 when SHELL was unusable and /bin/sh is
// used.  The flag has no effect on this host.
int sysutl_get_shell_info(char *path, char *name, char *shell_switch, int ignore_comspec);

// The editor command as it is shown in messages: the editor and the quoted
// file (1024 bytes).  0, or 1 when it does not fit.
int sysutl_format_edit_cmd(char *buf, const char *editor, const char *file);

typedef int (*sysutl_apply_fn_t)(void *user, const char *file);
// Edits the file with WINEDITOR, VISUAL or EDITOR (else "vi"), split into
// words and run with the file (made absolute) as its last argument in "/";
// asks the first prompt (yes/no, the answer set 13), applies, and on a
// failed apply asks the second prompt (answer set 12) to edit again.  The
// apply function's last result, or 1.
int sysutl_edit_and_apply_until_ok(const char *file, const char *subsys, const char *prompt1,
                                   int default1, const char *prompt2, int default2, void *user,
                                   sysutl_apply_fn_t apply);
// The same over a temporary file holding the message list's text.
int sysutl_edit_content_from_imsg_list_and_apply_until_ok(imsg_list_t *list, const char *subsys,
                                                          const char *prompt1, const char *prompt2,
                                                          void *user, sysutl_apply_fn_t apply);
