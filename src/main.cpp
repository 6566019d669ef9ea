/*
 * Passes the command line to kelvo::run, whose result becomes the exit status.
 */
#include "shell/run.h"

int main(int argc, char** argv) { return kelvo::run(argc, argv); }
