// Connect assistance: ESC C, ESC V and ESC S send a line picked from a numbered list read
// from the station, route or string list file.
#pragma once

void station_command();   // ESC C: "C <station>\r" from CLIST
void route_command();     // ESC V: "C <typed station> VIA <route>\r" from DLIST
void string_command();    // ESC S: a user string, possibly of several lines, from SLIST
void list_file_missing(); // the message for a list file that cannot be opened
