// korvask: the stand-in prompting tool.  The runtime starts it once per
// question with the question's arguments (a kind such as "text" or "yes_no",
// then "-prompt" TEXT, "-outfile" FILE and the kind's options).  It shows
// nothing: it records its arguments and answers as its environment says.
//
//   KORVASK_RECORD  file that gets the arguments after the program name,
//                   each ended by a NUL byte (replaced at every start)
//   KORVASK_ANSWER  text written into the -outfile file (unset: none)
//   KORVASK_STATUS  exit status (default 0 with an answer, 2 without)
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (const char *rec = getenv("KORVASK_RECORD")) {
        if (FILE *f = fopen(rec, "wb")) {
            for (int i = 1; i < argc; i++) fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
            fclose(f);
        }
    }
    const char *answer = getenv("KORVASK_ANSWER");
    for (int i = 1; answer && i + 1 < argc; i++) {
        if (strcmp(argv[i], "-outfile") != 0) continue;
        FILE *f = fopen(argv[i + 1], "wb");
        if (!f) return 3;
        fputs(answer, f);
        fclose(f);
        break;
    }
    const char *status = getenv("KORVASK_STATUS");
    return status ? atoi(status) : answer ? 0 : 2;
}
