/* Peak resident set of one run of a program, as the kernel counts it for
 * that child alone (ru_maxrss from wait4), in KiB on standard output; the
 * program's own standard output goes to /dev/null.
 *
 * Why not from the bench's Python: on exec Linux carries the peak of the
 * address space the child leaves into the child's count, and a child
 * spawned by Python leaves Python's (about 20 MB). Spawned from this small
 * program (posix_spawn shares its address space until the exec), what is
 * carried is this program's own peak, about 1 MB, which `peak_rss
 * /bin/true` shows.
 *
 * Usage: peak_rss PROGRAM [ARGUMENT...]   exit status: the program's
 * Built by the bench scripts: cc -O2 -o peak_rss bench/peak_rss.c
 */
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv) {
    if (argc < 2) {
        fputs("usage: peak_rss PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child;
    if (posix_spawn(&child, argv[1], &actions, NULL, argv + 1, environ) != 0) {
        perror(argv[1]);
        return 2;
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        return 2;
    }
    printf("%ld\n", usage.ru_maxrss);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
