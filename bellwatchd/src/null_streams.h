// Standard streams pointed at /dev/null, for the detached daemon and for
// each command it starts.
#pragma once

// Closes descriptors 0 to 2, and also_close when it is not -1, then opens
// /dev/null as 0, 1 and 2. When /dev/null cannot be opened the three stay
// closed.
void null_standard_streams(int also_close);
