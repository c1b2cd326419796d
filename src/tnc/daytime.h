// Setting the TNC's clock with DAYTIME (ESC Y), and ESC T: DAYTIME, then the TNC
// parameter file.
#pragma once

void daytime_send();      // the DAYTIME command from the local clock, echoed
void daytime_command();   // ESC Y: a break, then DAYTIME
void tnc_setup_command(); // ESC T: DAYTIME, then the PARAM file or its missing-file box
