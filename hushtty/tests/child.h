// Runs a piece of the program in a forked child with its own standard input
// and output, for code that ends the process or changes its ids.
#pragma once

#include <functional>
#include <string>

struct child_result {
    int status;       // as waitpid reports it
    std::string out;  // everything the child wrote on standard output
};

// Standard input holds input and then end of input; standard error is kept.
child_result run_child(const std::function<void()> &body, const std::string &input = "");

// Exit status of a child that exited, -1 otherwise.
int exit_code(const child_result &result);
