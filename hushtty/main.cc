/*
 * Program entry: all arguments go to hushtty_main.
 */
#include "session.h"

int main(int argc, char **argv) { hushtty_main(argc, argv); }
