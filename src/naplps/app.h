// The decoder program: its modes around one decoder and the link's socket.
#pragma once

// The whole program; returns its exit code: 0, 1 when it could not start or a picture
// could not be written, 2 for a bad command line.
int napapp_main(int argc, char **argv);
