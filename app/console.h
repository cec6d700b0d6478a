#pragma once

// Gives the process's texts on standard output and standard error somewhere
// to go, before anything is written. A Windows GUI program has no console of
// its own: standard handles that were handed over (a pipe, a file) are kept;
// missing ones are taken from the console of the parent process, when there
// is one. Both streams are switched to binary, so every text leaves with the
// same bytes as elsewhere (a line feed stays one byte). A no-op elsewhere.
void attachStandardStreams();
