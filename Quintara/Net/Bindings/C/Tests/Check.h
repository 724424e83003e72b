#ifndef HEADER_QUINTARA_NET_BINDINGS_C_TESTS_CHECK
#define HEADER_QUINTARA_NET_BINDINGS_C_TESTS_CHECK

/* For the C test programs: a failed CHECK is reported and counted and the program
 * carries on, so that one run shows every failure. */

#include <stdio.h>

static int gFailures = 0;

#define CHECK(aCond)                                                               \
    do {                                                                           \
        if (!(aCond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #aCond); \
            gFailures++;                                                           \
        }                                                                          \
    } while (0)

/* The program's exit code: 0 when every check held. */
static int CheckExitCode(void)
{
    if (gFailures != 0) {
        fprintf(stderr, "%d check(s) failed\n", gFailures);
        return 1;
    }
    return 0;
}

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_TESTS_CHECK */
