/* Stands in for a library planted in the working directory: its constructor leaves a file named
 * "constructor-ran" in the working directory, so a test sees whether the library was ever
 * mapped. It has none of the exports of a real library. */
#include <stdio.h>

__attribute__((constructor)) static void leaveMark(void)
{
    FILE *mark = fopen("constructor-ran", "w");
    if (mark)
        fclose(mark);
}
