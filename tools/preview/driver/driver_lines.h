// The driver's side of its conversation with `pocketsfx preview`: the lines it writes on standard
// output (one UTF-8 line per fact, fields separated by tabs, backslashes, tabs and line breaks
// escaped; preview_driver.cpp lists them), the line it waits for on standard input, and the HEX
// arguments (UTF-8 bytes as hexadecimal digits) that carry its texts.
#ifndef POCKETSFX_TOOLS_PREVIEW_DRIVER_DRIVER_LINES_H
#define POCKETSFX_TOOLS_PREVIEW_DRIVER_DRIVER_LINES_H

#include <string>

namespace previewdriver {

// `text` in UTF-8 with backslashes, tabs and line breaks escaped, as one field of a line.
std::string Field(const std::wstring& text);

// Writes one line to standard output at once (no buffering: the caller reacts to each line).
void Say(const std::string& line);

// Reports that the driver cannot go on ("error" and `what`); returns the exit status for it.
int Fail(const std::string& what);

// Waits for one line (or the end) on standard input.
void WaitForLine();

// A HEX argument: UTF-8 bytes as hexadecimal digits; false when it is not one.
bool DecodeHex(const std::wstring& hex, std::wstring* out);

}  // namespace previewdriver

#endif
