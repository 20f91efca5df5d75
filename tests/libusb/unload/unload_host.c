/* A plug-in host's life with the driver: the library loaded, a scanner searched for among the real
 * devices, the library unloaded; three times in one process. It links nothing of the driver's, so
 * the library and what it loaded go away with each unload. Prints one line a round; exit 0 when
 * every round went through and no thread was left running after an unload. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>

/* The threads of this process. */
static int Threads(void) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    int n = 0;
    for (struct dirent* e; (e = readdir(tasks)) != NULL;) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(tasks);
    return n;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: unload_host LIBRARY MODEL\n");
        return 1;
    }
    const int threads = Threads();
    for (int round = 1; round <= 3; ++round) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            fprintf(stderr, "round %d: %s\n", round, dlerror());
            return 2;
        }
        int (*hasScanner)(const char*) = (int (*)(const char*))dlsym(library, "IO_HasScanner");
        if (!hasScanner) {
            fprintf(stderr, "round %d: no IO_HasScanner\n", round);
            return 3;
        }
        printf("round %d: IO_HasScanner %d\n", round, hasScanner(argv[2]));
        fflush(stdout);
        if (dlclose(library) != 0) {
            fprintf(stderr, "round %d: %s\n", round, dlerror());
            return 4;
        }
        const int left = Threads() - threads;
        if (left != 0) {
            fprintf(stderr, "round %d: %d thread(s) left running after the unload\n", round, left);
            return 5;
        }
    }
    return 0;
}
