#pragma once
// "pathprecomposition": the items below a local folder whose names are not in Unicode
// normalization form C are reported and, with a fourth argument, renamed to their form C in
// the same folder, never over an existing item. Local disk only: no login, no settings.
void pathprecomposition_procedure(int argc, char** argv);
