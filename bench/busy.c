/* busy: one process of CPU load, like one worker of stress --cpu. It spins
 * on a counter in memory until it is ended, never sleeping and never
 * making a system call, so the scheduler sees a process that always wants
 * its CPU. The benchmark starts as many as it wants busy CPUs. */

#define _GNU_SOURCE
#include <stdio.h>

int main(int argc, char **argv)
{
    (void)argv;
    if (argc > 1) {
        fputs("usage: busy (no arguments: it spins until it is ended)\n", stderr);
        return 1;
    }
    volatile unsigned long spins = 0;
    for (;;)
        ++spins;
}
