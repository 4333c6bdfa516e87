/*
 * Hands the command line to run_elvan and returns its result as the exit status.
 */
#include "app/start.h"

int main(int argc, char** argv) { return elvan::app::run_elvan(argc, argv); }
