// The program's entry: its composition root does the rest.
#include "programroot.h"

int main(int argc, char** argv) { return program_main(argc, argv); }
