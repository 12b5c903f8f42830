// The "Timeserver Options" dialog: edits the time-server settings in memory.
#pragma once

// Shows the dialog once; on "Ok" stores the settings. Always returns 0.
int configureTimeServer();
