#pragma once
// "resetevents": lists the sync tasks, or deletes the stored event numbers of every task
// ("all") or of one task (its id) from the configuration database. No login.
void resetevents_procedure(int argc, char** argv);
