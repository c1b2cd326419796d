// A quick look into a file from the directory browser: its name, its size and its first
// eight lines in a pop-up, closed by any key.
#pragma once

void file_viewer(const char *name);
