// Starting the commands: a pattern's command and the per-ring command, each
// through /bin/sh -c in a detached child that the daemon never waits for.
#pragma once

void launch_cmd(const char *command);
void run_per_ring();
void spawn_sh(const char *command);
