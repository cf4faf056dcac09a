// Runs a command and reports its peak resident memory, so that the memory
// budget of a conversion can be checked on the real program.
//
//   symbridge-peak-rss COMMAND [ARGS...]
// prints "peak_rss_kb <n>" on standard error and exits with the command's
// exit code.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: symbridge-peak-rss COMMAND [ARGS...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("symbridge-peak-rss: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        perror("symbridge-peak-rss: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("symbridge-peak-rss: wait");
        return 2;
    }
    fprintf(stderr, "peak_rss_kb %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
