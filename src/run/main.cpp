/*
 * Passes the command line to run_main and returns its exit status.
 */
#include "run/driver.h"

int main(int argc, char** argv) { return tamble::run_main(argc, argv); }
