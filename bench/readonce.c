/* The floor of a whole-process run: reads each named file once through a
 * 128 KiB buffer and does nothing else. A program that must look at every
 * byte of its inputs cannot take less.
 *
 *   symbridge-readonce FILE...
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char buffer[128 * 1024];
    unsigned long long total = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            perror(argv[i]);
            return 1;
        }
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            total += (unsigned long long)n;
        close(fd);
        if (n < 0) {
            perror(argv[i]);
            return 1;
        }
    }
    /* Read bytes must not be an effect the compiler may drop. */
    return total == 0 && argc > 1 && buffer[0] == 1 ? 1 : 0;
}
