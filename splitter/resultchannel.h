#pragma once

// The six result channels; the first five have a row in the window.
enum ResultChannel : int {
    RIO = 0, // testing results
    TPF = 1, // memory profiling
    TQF = 2, // performance profiling
    TIO = 3, // code coverage
    TDF = 4, // runtime tracing
    SPT = 5, // lines to be split later
};

constexpr int ChannelCount = 6;
constexpr int RowCount = 5;
constexpr int NoChannel = -1;
