// QueltOverlayChecker: checks the overlay identifiers and puts them back in order. No
// arguments; the exit code is a mask of the findings, or -1 (status 255) when a check failed.
#include "overlaychecker.h"

int main() { return overlaychecker::run(); }
