// The library's trace log: a file in the current directory that exists only
// when the marker file "TqDebug.dll" is there at start-up.
#pragma once

// Trace level ("<T>"): dropped at once unless tracing is on.
void TqTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Diagnostic level ("<D>"): always written.
void TqReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
