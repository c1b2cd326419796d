// The folder of pictures: one numbered PNG file a picture, never one of an earlier run
// overwritten.
#pragma once

#include <string>

#include "naplps/naplps.h"

// Takes dir (made when missing) for the pictures; the numbers go on after the highest
// naplps-N.png already there. 0 on success, else 1 with the reason in error.
int folder_open(const std::string &dir, std::string &error);
bool folder_is_open();

// Writes p as the current picture's file, replacing what an earlier write of the same
// picture left, through a temporary file so that no reader sees half of it. 0 on
// success, else 1 with the reason in error.
int folder_write(const nap_picture &p, std::string &error);

// The current picture is done: the next write goes to the next number. Nothing changes
// when nothing was written for it.
void folder_next();

// The current picture's file.
std::string folder_path();
void folder_close();
