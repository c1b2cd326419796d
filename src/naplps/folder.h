// The folder of pictures: one numbered PNG file a picture, never one of an earlier run
// overwritten.
#pragma once

#include <string>

#include "naplps/naplps.h"

// Takes dir (made when missing) for the pictures; the numbers go on after the highest
// naplps-N.png already there. 0 on success, else 1 with the reason in error.
int folder_open(const std::string &dir, std::string &error);
bool folder_is_open();

// Writes p as the next file, through a temporary file so that no reader sees half of
// it, into path. A file once written is final: every write goes to a number of its own,
// past any that another writer took meanwhile. 0 on success, else 1 with the reason in
// error (and the number is tried again).
int folder_write(const nap_picture &p, std::string &path, std::string &error);

// The file the next write makes.
std::string folder_path();
void folder_close();
