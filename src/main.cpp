/*
 * Hands the process arguments to cli::run_front and returns its exit status.
 */
#include "cli/command_dispatch.h"

int main(int argc, char** argv) { return cli::run_front(argc, argv); }
