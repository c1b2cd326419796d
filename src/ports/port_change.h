// Selecting the current port, its banner, ESC A, and the prologue and epilogue files.
#pragma once

void port_select(int n);
void port_banner();
void port_change_command();
void prologue_send(int epilogue);
