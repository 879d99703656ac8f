/* Prints the descriptors it holds open, one number a line, to standard
   output or to the file named by its first argument. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  FILE* out = argc > 1 ? fopen(argv[1], "w") : stdout;
  if (!out) return 1;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return 1;
  int own = dirfd(d);
  for (struct dirent* e; (e = readdir(d)) != NULL;) {
    if (e->d_name[0] == '.') continue;
    int fd = atoi(e->d_name);
    if (fd == own || (out != stdout && fd == fileno(out))) continue;
    fprintf(out, "%d\n", fd);
  }
  closedir(d);
  return fclose(out) == 0 ? 0 : 1;
}
