// Starting the commands: a pattern's command and the per-ring command, each
// through /bin/sh -c in a detached child that the daemon never waits for.
#pragma once

// Commands started and not yet collected. Changed only inside the handlers,
// which never overlap.
extern int running_commands;

// The state machine's launch callback: seq is the pattern's place in the
// table, counted from 0 as in the debug lines.
void launch_cmd(int seq, const char *command);
void run_per_ring();
void spawn_sh(const char *command);
// The child handler's count of a command that has ended.
void command_ended();
