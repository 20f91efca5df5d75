/* A program built against the installed library: finds the simulated scanner and scans a strip. */
#include <norvex40.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    if (IO_HasScanner("RX410U") != 1) {
        fprintf(stderr, "no scanner\n");
        return 1;
    }
    PageRequest r;
    memset(&r, 0, sizeof r);
    r.imageType = 1;
    r.resolution = 300;
    r.gamma = 10;
    r.highlight = 255;
    r.threshold = 128;
    r.monoChannel = 2;
    r.right = 200;
    r.bottom = 100;
    int width = 0, height = 0;
    if (IO_GetPageDimension(&r, &width, &height) != 1 || width <= 0 || height <= 0) {
        fprintf(stderr, "no page dimension\n");
        return 1;
    }
    printf("scanner found, page %d x %d\n", width, height);
    IO_HasScanner(NULL);
    return 0;
}
